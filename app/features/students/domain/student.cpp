#include "features/students/domain/student.h"


namespace veltra::students {

QString Student::fullName() const
{
    QString name = firstName;
    if (middleName && !middleName->isEmpty()) {
        name += QLatin1Char(' ') + *middleName;
    }
    return name + QLatin1Char(' ') + lastName;
}

QDateTime unknownStudentDate()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
}

bool isUnknownStudentDate(const QDateTime &date)
{
    return !date.isValid() || date.toMSecsSinceEpoch() == 0;
}

} // namespace veltra::students
