/*
 * Joins the name parts of a student and leaves the unknown-date marker to SafeDate.
 */
#include "features/students/domain/student.h"

#include "veltra/foundation/safe_date.h"


namespace veltra::students {

QString Student::fullName() const
{
    QString name = firstName;
    // An empty middle name would otherwise leave two blanks in a row.
    if (middleName && !middleName->isEmpty()) {
        name += QLatin1Char(' ') + *middleName;
    }
    return name + QLatin1Char(' ') + lastName;
}

QDateTime unknownStudentDate()
{
    return SafeDate::unknown();
}

bool isUnknownStudentDate(const QDateTime &date)
{
    return SafeDate::isUnknown(date);
}

} // namespace veltra::students
