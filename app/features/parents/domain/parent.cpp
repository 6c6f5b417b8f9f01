/*
 * Turns parent records and list queries into readable text and picks one page of a parent list in
 * memory. The parentTextOf overloads render single values, and ParentFieldText joins them into
 * "name: value" pairs that both toString methods wrap in a type name. The list function filters
 * first and pages afterwards, so offset and limit count matching parents, not loaded ones. Nothing
 * here keeps state between calls.
 */
#include "features/parents/domain/parent.h"

#include "features/people/domain/record_page.h"

#include <algorithm>

namespace veltra::parents {

namespace {

QString parentTextOf(const QString &value)
{
    return value;
}

QString parentTextOf(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

// An absent date and an invalid one both read as "null"; the text does not tell them apart.
QString parentTextOf(const std::optional<QDateTime> &value)
{
    return value && value->isValid() ? value->toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

QString parentTextOf(const QStringList &value)
{
    return QLatin1Char('[') + value.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Without this overload a bool would be promoted to int and print as 1 or 0.
QString parentTextOf(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString parentTextOf(int value)
{
    return QString::number(value);
}

QString parentTextOf(const std::optional<bool> &value)
{
    return value ? parentTextOf(*value) : QStringLiteral("null");
}

QString parentTextOf(const std::optional<int> &value)
{
    return value ? parentTextOf(*value) : QStringLiteral("null");
}

// The type of the passed field picks the parentTextOf overload, and add returns the object itself
// so that calls can be chained.
class ParentFieldText
{
public:
    template<typename T> ParentFieldText &add(const char *name, const T &value)
    {
        // The separator goes in front of every pair but the first: id "7" and parentId "a1" give
        // "id: 7, parentId: a1".
        if (!m_text.isEmpty()) {
            m_text += QStringLiteral(", ");
        }
        m_text += QString::fromLatin1(name) + QStringLiteral(": ") + parentTextOf(value);
        return *this;
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

} // namespace

QString Parent::namesText() const
{
    QStringList names;
    // Names are trimmed before the empty check, so "  " and "Asha" give "Asha" without a stray
    // ampersand; two blank names give an empty text.
    for (const QString &name : {fatherName.trimmed(), motherName.trimmed()}) {
        if (!name.isEmpty()) {
            names << name;
        }
    }
    return names.join(QStringLiteral(" & "));
}

QString Parent::toString() const
{
    ParentFieldText t;
    t.add("id", id).add("parentId", parentId).add("fatherName", fatherName);
    t.add("fatherOccupation", fatherOccupation).add("fatherMobile", fatherMobile).add("fatherEmail", fatherEmail);
    t.add("motherName", motherName).add("motherOccupation", motherOccupation).add("motherMobile", motherMobile);
    t.add("motherEmail", motherEmail).add("primaryContactName", primaryContactName);
    t.add("primaryContactNumber", primaryContactNumber).add("address", address).add("city", city);
    t.add("state", state).add("country", country).add("pincode", pincode).add("linkedStudentIds", linkedStudentIds);
    t.add("active", active).add("archived", archived).add("createdAt", createdAt).add("updatedAt", updatedAt);
    return QStringLiteral("Parent(") + t.text() + QLatin1Char(')');
}

QString ParentQueryParams::toString() const
{
    ParentFieldText t;
    t.add("searchQuery", searchQuery).add("studentId", studentId).add("active", active).add("archived", archived);
    t.add("offset", offset).add("limit", limit).add("sortBy", sortBy).add("sortAscending", sortAscending);
    return QStringLiteral("ParentQueryParams(") + t.text() + QLatin1Char(')');
}

std::vector<Parent> parentQueryPage(std::vector<Parent> parents, const ParentQueryParams &params)
{
    // An absent search text becomes an empty needle.
    const QString needle = params.searchQuery.value_or(QString()).toLower();
    return people::recordPage(people::recordsMatching(std::move(parents), params.archived, needle,
                                                      [](const Parent &p) {
                                                          return QStringList {p.fatherName, p.motherName, p.parentId};
                                                      }),
                              params.offset, params.limit);
}

} // namespace veltra::parents
