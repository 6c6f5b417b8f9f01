/*
 * Renders the structure records as one-line text and picks the academic year that applies on a
 * given day. Each toString chains add calls on a temporary builder, whose overloads turn a value
 * into text and hand it to the string overload; text() then joins the parts. The year choice works
 * on calendar dates in local time and falls back step by step, so a non-empty list gives a result
 * even if no year covers the day.
 */
#include "features/structure/domain/structure_records.h"

#include <QStringList>

namespace veltra::structure {

namespace {

// Builds "Name(field: value, ...)".
class StructureRecordText
{
public:
    explicit StructureRecordText(const char *name)
        : m_name(QString::fromLatin1(name))
    {
    }
    // The other overloads end here. Returning the builder itself allows chaining, and the call
    // order is the field order in the text.
    StructureRecordText &add(const char *field, const QString &value)
    {
        m_parts << QString::fromLatin1(field) + QStringLiteral(": ") + value;
        return *this;
    }
    StructureRecordText &add(const char *field, const std::optional<QString> &value)
    {
        // An absent value reads "null", whereas a present but empty one leaves nothing after the
        // colon.
        return add(field, value ? *value : QStringLiteral("null"));
    }
    StructureRecordText &add(const char *field, bool value)
    {
        // QStringLiteral is essential: a plain "true" is a char pointer, which converts to bool
        // before QString, so the call would pick this same overload and recurse without end.
        return add(field, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    StructureRecordText &add(const char *field, int value) { return add(field, QString::number(value)); }
    StructureRecordText &add(const char *field, const QDateTime &value)
    {
        return add(field, value.isValid() ? value.toString(Qt::ISODateWithMs) : QStringLiteral("null"));
    }
    // Gives for instance "Section(id: s1, classId: c1, name: A, active: true)". Values are not
    // escaped, so the text is for reading and cannot be parsed back reliably.
    QString text() const { return m_name + QLatin1Char('(') + m_parts.join(QStringLiteral(", ")) + QLatin1Char(')'); }

private:
    QString m_name;
    QStringList m_parts;
};

} // namespace

QString School::toString() const
{
    return StructureRecordText("School")
        .add("id", id)
        .add("schoolCode", schoolCode)
        .add("schoolName", schoolName)
        .add("board", board)
        .add("address", address)
        .add("city", city)
        .add("state", state)
        .add("country", country)
        .add("pincode", pincode)
        .add("phone", phone)
        .add("email", email)
        .add("principalName", principalName)
        .add("logoUrl", logoUrl)
        .add("active", active)
        .text();
}

QString AcademicYear::toString() const
{
    return StructureRecordText("AcademicYear")
        .add("id", id)
        .add("schoolId", schoolId)
        .add("name", name)
        .add("startDate", startDate)
        .add("endDate", endDate)
        .add("active", active)
        .text();
}

QString ClassEntity::toString() const
{
    return StructureRecordText("ClassEntity")
        .add("id", id)
        .add("schoolId", schoolId)
        .add("academicYearId", academicYearId)
        .add("name", name)
        .add("displayOrder", displayOrder)
        .add("active", active)
        .text();
}

QString Section::toString() const
{
    return StructureRecordText("Section")
        .add("id", id)
        .add("classId", classId)
        .add("name", name)
        .add("active", active)
        .text();
}

QString Subject::toString() const
{
    return StructureRecordText("Subject")
        .add("id", id)
        .add("schoolId", schoolId)
        .add("name", name)
        .add("code", code)
        .add("displayOrder", displayOrder)
        .add("optional", optional)
        .add("active", active)
        .text();
}

// Returns a copy; the pointers used inside refer to elements of the caller's list and do not
// outlive the call.
std::optional<AcademicYear> currentAcademicYear(const std::vector<AcademicYear> &years, const QDate &today)
{
    std::vector<const AcademicYear *> inUse;
    for (const AcademicYear &year : years) {
        if (year.active) {
            inUse.push_back(&year);
        }
    }
    // With no active year, inactive ones are considered too.
    if (inUse.empty()) {
        for (const AcademicYear &year : years) {
            inUse.push_back(&year);
        }
    }
    // The date is taken in local time because an instant stored in UTC can fall on the day before:
    // at UTC+5:30, midnight of 1 April is 18:30 on 31 March in UTC.
    auto startOf = [](const AcademicYear *year) {
        return year->startDate.isValid() ? year->startDate.toLocalTime().date() : QDate();
    };
    auto endOf = [](const AcademicYear *year) {
        return year->endDate.isValid() ? year->endDate.toLocalTime().date() : QDate();
    };
    const AcademicYear *holding = nullptr;
    const AcademicYear *begun = nullptr;
    const AcademicYear *earliest = nullptr;
    for (const AcademicYear *year : inUse) {
        const QDate start = startOf(year);
        const QDate end = endOf(year);
        // Both ends are inclusive, and a year without an end date counts as still running. If
        // several cover the day, the latest start wins; on equal starts the first in the list
        // stays.
        if (start.isValid() && start <= today && (!end.isValid() || today <= end)
            && (!holding || start > startOf(holding))) {
            holding = year;
        }
        // Same test without the end date, for days that fall in a gap after a finished year.
        if (start.isValid() && start <= today && (!begun || start > startOf(begun))) {
            begun = year;
        }
        // The first entry is taken even without a start date, then gives way to any dated one;
        // after that only an earlier start replaces it.
        if (!earliest || (start.isValid() && (!startOf(earliest).isValid() || start < startOf(earliest)))) {
            earliest = year;
        }
    }
    // On 10 May 2026, with one year ending 31 March 2026 and the next starting in 2027, nothing
    // covers the day and the finished year is chosen. If every start lies ahead, the earliest is.
    const AcademicYear *chosen = holding ? holding : begun ? begun : earliest;
    // Reached only for an empty list.
    if (!chosen) {
        return std::nullopt;
    }
    return *chosen;
}

} // namespace veltra::structure
