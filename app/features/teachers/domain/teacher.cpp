/*
 * Turns teacher records and list queries into readable text, and cuts a list of teachers down to
 * the page a query asks for. Both toString methods feed their fields to one text builder, which
 * picks a teacherTextOf overload by the type of the field. The page function filters by archived
 * flag and search text, then pages in one of two ways: the cloud search hands its matches on
 * unsorted, the local one orders them by first name.
 */
#include "features/teachers/domain/teacher.h"

#include "core/database/sorted_page.h"
#include "features/people/domain/record_page.h"
#include "features/teachers/domain/teacher_repository.h"

#include <algorithm>
#include <limits>

namespace veltra::teachers {

namespace {

// The plain overloads stand before the optional ones that call them, and the whole set before
// TeacherFieldText: add finds them by ordinary lookup, so one declared further down would not be
// considered for QString, int or bool.
QString teacherTextOf(const QString &value)
{
    return value;
}

QString teacherTextOf(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

QString teacherTextOf(const QDateTime &value)
{
    return value.isValid() ? value.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

QString teacherTextOf(const std::optional<QDateTime> &value)
{
    return value ? teacherTextOf(*value) : QStringLiteral("null");
}

QString teacherTextOf(const QStringList &value)
{
    return QLatin1Char('[') + value.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A string literal would land here and read "true", since a pointer converts to bool before it
// converts to QString; pass a QString.
QString teacherTextOf(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString teacherTextOf(int value)
{
    return QString::number(value);
}

QString teacherTextOf(const std::optional<bool> &value)
{
    return value ? teacherTextOf(*value) : QStringLiteral("null");
}

QString teacherTextOf(const std::optional<int> &value)
{
    return value ? teacherTextOf(*value) : QStringLiteral("null");
}

// "name: value" pairs joined by ", ".
class TeacherFieldText
{
public:
    // The separator depends on m_text being empty, so the first pair gets none: offset 0 and then
    // an empty limit give "offset: 0, limit: null".
    template<typename T> TeacherFieldText &add(const char *name, const T &value)
    {
        if (!m_text.isEmpty()) {
            m_text += QStringLiteral(", ");
        }
        m_text += QString::fromLatin1(name) + QStringLiteral(": ") + teacherTextOf(value);
        return *this;
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

} // namespace

QString Teacher::fullName() const
{
    // Without the emptiness check an empty middle name would leave two blanks between first and
    // last name.
    QStringList parts {firstName};
    if (middleName && !middleName->isEmpty()) {
        parts << *middleName;
    }
    parts << lastName;
    return parts.join(QLatin1Char(' '));
}

QString Teacher::toString() const
{
    TeacherFieldText t;
    t.add("id", id).add("employeeId", employeeId).add("firstName", firstName).add("middleName", middleName);
    t.add("lastName", lastName).add("gender", gender).add("dateOfBirth", dateOfBirth).add("email", email);
    t.add("mobile", mobile).add("alternateMobile", alternateMobile).add("address", address).add("city", city);
    t.add("state", state).add("country", country).add("pincode", pincode).add("photoUrl", photoUrl);
    t.add("department", department).add("designation", designation).add("qualification", qualification);
    t.add("experienceYears", experienceYears).add("joiningDate", joiningDate);
    t.add("employmentStatus", employmentStatus).add("emergencyContactName", emergencyContactName);
    t.add("emergencyContactNumber", emergencyContactNumber);
    t.add("emergencyContactRelation", emergencyContactRelation);
    t.add("assignedSubjectIds", assignedSubjectIds).add("assignedClassIds", assignedClassIds);
    t.add("active", active).add("archived", archived).add("createdAt", createdAt).add("updatedAt", updatedAt);
    return QStringLiteral("Teacher(") + t.text() + QLatin1Char(')');
}

QString TeacherQueryParams::toString() const
{
    TeacherFieldText t;
    t.add("searchQuery", searchQuery).add("department", department).add("designation", designation);
    t.add("employmentStatus", employmentStatus).add("active", active).add("archived", archived);
    t.add("offset", offset).add("limit", limit).add("sortBy", sortBy).add("sortAscending", sortAscending);
    return QStringLiteral("TeacherQueryParams(") + t.text() + QLatin1Char(')');
}

std::vector<Teacher> teacherQueryPage(std::vector<Teacher> teachers, const TeacherQueryParams &params,
                                      TeacherSearchFields fields)
{
    const bool cloud = fields == TeacherSearchFields::cloud;
    QString needle = params.searchQuery.value_or(QString()).toLower();
    if (cloud) {
        // Only the cloud search drops blanks around the text: " rao " becomes "rao" there, while
        // the local search keeps both blanks.
        needle = needle.trimmed();
    }
    std::vector<Teacher> kept = people::recordsMatching(std::move(teachers), params.archived, needle, [cloud](const Teacher &t) {
        QStringList haystack {t.fullName(), t.employeeId};
        if (cloud) {
            haystack << t.mobile << t.email << t.department << t.designation << t.id;
        }
        return haystack;
    });
    if (cloud) {
        return people::recordPage(std::move(kept), params.offset, params.limit);
    }
    // Sorted by first name (ties in list order); only the page is ordered and moved out.
    std::vector<QString> names;
    // names[i] belongs to kept[i], so positions computed from the names also index the teachers.
    names.reserve(kept.size());
    for (const Teacher &t : kept) {
        names.push_back(t.firstName);
    }
    // No limit becomes the largest int, a bound no real list reaches.
    const auto positions = database::sortedPagePositions(names, params.offset,
                                                         params.limit.value_or(std::numeric_limits<int>::max()), true);
    std::vector<Teacher> page;
    page.reserve(positions.size());
    for (const size_t position : positions) {
        // Moving out of kept relies on each position coming once; a repeated one would hand out a
        // teacher already moved from.
        page.push_back(std::move(kept[position]));
    }
    return page;
}

} // namespace veltra::teachers
