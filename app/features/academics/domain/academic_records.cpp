#include "features/academics/domain/academic_records.h"

namespace veltra::academics {

namespace {

QString academicRecordDate(const QDateTime &value)
{
    return value.isValid() ? value.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

QString academicRecordOptionalDate(const std::optional<QDateTime> &value)
{
    return value ? academicRecordDate(*value) : QStringLiteral("null");
}

QString academicRecordFlag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString Term::toString() const
{
    return QStringLiteral("Term(id: %1, academicYearId: %2, name: %3, startDate: %4, endDate: %5, active: %6, "
                          "archived: %7, createdAt: %8, updatedAt: %9)")
        .arg(id, academicYearId, name, academicRecordDate(startDate), academicRecordDate(endDate),
             academicRecordFlag(active), academicRecordFlag(archived), academicRecordOptionalDate(createdAt),
             academicRecordOptionalDate(updatedAt));
}

QString Exam::toString() const
{
    return QStringLiteral("Exam(id: %1, termId: %2, name: %3, startDate: %4, endDate: %5, description: %6, "
                          "active: %7, archived: %8, createdAt: %9, updatedAt: %10)")
        .arg(id, termId, name, academicRecordDate(startDate), academicRecordDate(endDate), description,
             academicRecordFlag(active), academicRecordFlag(archived), academicRecordOptionalDate(createdAt))
        .arg(academicRecordOptionalDate(updatedAt));
}

} // namespace veltra::academics
