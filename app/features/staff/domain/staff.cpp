/*
 * Supplies the full name of a staff member, the text form of records and queries, and the filtered
 * page behind the staff lists. Both toString methods pass their fields to a StaffFieldText, which
 * picks a staffTextOf overload by the type of each field. The list function prepares the search
 * text and the searchable fields, and leaves matching and paging to the shared people helpers.
 * Everything works on values, with no state kept between calls.
 */
#include "features/staff/domain/staff.h"

#include "features/people/domain/record_page.h"

#include <algorithm>

namespace veltra::staff {

namespace {

// Text is printed without quotes, so an absent value and the literal text "null" look the same in
// the output.
QString staffTextOf(const QString &value)
{
    return value;
}

QString staffTextOf(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

QString staffTextOf(const QDateTime &value)
{
    return value.isValid() ? value.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

QString staffTextOf(const std::optional<QDateTime> &value)
{
    return value ? staffTextOf(*value) : QStringLiteral("null");
}

// A string literal passed as a value would land here, since a pointer converts to bool ahead of
// any conversion to QString. Pass a QString instead.
QString staffTextOf(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString staffTextOf(int value)
{
    return QString::number(value);
}

QString staffTextOf(const std::optional<bool> &value)
{
    return value ? staffTextOf(*value) : QStringLiteral("null");
}

QString staffTextOf(const std::optional<int> &value)
{
    return value ? staffTextOf(*value) : QStringLiteral("null");
}

// "name: value" pairs joined by ", ".
class StaffFieldText
{
public:
    // A new staffTextOf overload must be declared above this class: the call is resolved among the
    // overloads visible here, and argument-dependent lookup does not reach into the unnamed
    // namespace.
    template<typename T> StaffFieldText &add(const char *name, const T &value)
    {
        // Emptiness marks the first pair, which works because each pair adds at least its name and
        // colon, even for an empty value. An id of 7 and an empty role give "id: 7, role: ".
        if (!m_text.isEmpty()) {
            m_text += QStringLiteral(", ");
        }
        m_text += QString::fromLatin1(name) + QStringLiteral(": ") + staffTextOf(value);
        return *this;
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

} // namespace

QString Staff::fullName() const
{
    QStringList parts {firstName};
    // An empty middle name is skipped because joining it would leave two blanks in a row: "Ann",
    // "" and "Lee" give "Ann Lee". The first and last names are joined even when empty.
    if (middleName && !middleName->isEmpty()) {
        parts << *middleName;
    }
    parts << lastName;
    return parts.join(QLatin1Char(' '));
}

QString Staff::toString() const
{
    StaffFieldText t;
    // The fields are listed by hand in declaration order, so a field added to Staff must be added
    // here too.
    t.add("id", id).add("employeeId", employeeId).add("firstName", firstName).add("middleName", middleName);
    t.add("lastName", lastName).add("gender", gender).add("dateOfBirth", dateOfBirth).add("email", email);
    t.add("mobile", mobile).add("alternateMobile", alternateMobile).add("address", address).add("city", city);
    t.add("state", state).add("country", country).add("pincode", pincode).add("photoUrl", photoUrl);
    t.add("qualification", qualification);
    t.add("experienceYears", experienceYears).add("joiningDate", joiningDate);
    t.add("employmentStatus", employmentStatus).add("emergencyContactName", emergencyContactName);
    t.add("emergencyContactNumber", emergencyContactNumber);
    t.add("emergencyContactRelation", emergencyContactRelation).add("role", role);
    t.add("active", active).add("archived", archived).add("createdAt", createdAt).add("updatedAt", updatedAt);
    return QStringLiteral("Staff(") + t.text() + QLatin1Char(')');
}

QString StaffQueryParams::toString() const
{
    StaffFieldText t;
    t.add("searchQuery", searchQuery).add("role", role);
    t.add("employmentStatus", employmentStatus).add("active", active).add("archived", archived);
    t.add("offset", offset).add("limit", limit).add("sortBy", sortBy).add("sortAscending", sortAscending);
    return QStringLiteral("StaffQueryParams(") + t.text() + QLatin1Char(')');
}

std::vector<Staff> staffQueryPage(std::vector<Staff> staff, const StaffQueryParams &params)
{
    // An absent search text becomes an empty needle, just as one made only of blanks does.
    const QString needle = params.searchQuery.value_or(QString()).toLower().trimmed();
    // Filtering runs before paging, so the offset counts matching records: with five matches,
    // offset 2 and limit 2 give the third and fourth. The full name is searched as one text, which
    // lets a search span first and last name.
    return people::recordPage(people::recordsMatching(std::move(staff), params.archived, needle,
                                                      [](const Staff &m) {
                                                          return QStringList {m.fullName(), m.employeeId, m.mobile,
                                                                              m.email,      m.role,       m.id};
                                                      }),
                              params.offset, params.limit);
}

} // namespace veltra::staff
