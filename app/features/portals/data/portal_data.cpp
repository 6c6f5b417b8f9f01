/*
 * Computes what the portals show and send apart from any widget: the students linked to a parent
 * account, the student search query, and a teacher's leave request with its texts. The parent
 * lookup reads the document store; the other functions work from their arguments, with the current
 * time passed in as now. For leave, the employee found by resolveTeacherEmployee or built by
 * teacherEmployeeRecord goes into teacherLeaveRequest, which takes its day count from
 * teacherLeaveDays, and teacherLeaveNotice words the finished request.
 */
#include "features/portals/data/portal_data.h"
#include "veltra/foundation/safe_date.h"

#include "core/session/app_user.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/document_store.h"

#include <QLocale>

#include <nlohmann/json.hpp>

namespace veltra::portals {

namespace {

// A missing key and a value that is not text both read as empty, so the caller has one case to
// test.
QString portalText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}

// A path segment the caller may not steer elsewhere.
bool portalSafeSegment(const QString &id)
{
    // A slash would split the id into further path segments, and an empty id would leave a
    // collection path without a document.
    return !id.isEmpty() && !id.contains(QLatin1Char('/'));
}

} // namespace

QCoro::Task<Result<QStringList>> loadParentLinkedStudentIds(std::shared_ptr<platform::DocumentStore> store, QString uid)
{
    if (!store || !portalSafeSegment(uid)) {
        co_return QStringList {};
    }
    QString parentId = uid;
    auto user = co_await store->get(QStringLiteral("users/") + uid);
    if (!user) {
        co_return std::unexpected(ServerFailure(QStringLiteral("Failed to load the parent account: ") + user.error().toString()));
    }
    if (user->exists) {
        const QString named = portalText(user->data, "parentRecordId");
        if (!named.isEmpty()) {
            // A named record whose id cannot be a path segment ends the lookup with no children;
            // it does not fall back to the record under the uid.
            if (!portalSafeSegment(named)) {
                co_return QStringList {};
            }
            parentId = named;
        }
    }
    auto parent = co_await store->get(QStringLiteral("parents/") + parentId);
    if (!parent) {
        co_return std::unexpected(ServerFailure(QStringLiteral("Failed to load the parent record: ") + parent.error().toString()));
    }
    QStringList ids;
    if (!parent->exists) {
        co_return ids;
    }
    const auto linked = parent->data.find("linkedStudentIds");
    if (linked == parent->data.end() || !linked->is_array()) {
        co_return ids;
    }
    // For example 42 becomes "42" and an object becomes its JSON text, while null leaves the id
    // empty and is dropped below.
    for (const Json &entry : *linked) {
        QString id;
        if (entry.is_string()) {
            id = QString::fromStdString(entry.get<std::string>());
        } else if (entry.is_number_integer()) {
            id = QString::number(entry.get<qint64>());
        } else if (entry.is_number()) {
            id = doubleToText(entry.get<double>());
        } else if (!entry.is_null()) {
            id = QString::fromStdString(entry.dump());
        }
        if (!id.isEmpty()) {
            ids << id;
        }
    }
    co_return ids;
}

platform::Query globalStudentSearchQuery(const QString &schoolId, const QString &text)
{
    // U+F8FF sorts after ordinary letters, so the two bounds enclose the names with this
    // beginning: for "Am" the range holds "Amir" and "Amy" but not "An".
    const QString upper = text + QChar(0xF8FF);
    return platform::Query(QStringLiteral("students"))
        .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
        .where(QStringLiteral("firstName"), platform::FilterOp::GreaterOrEqual, text.toStdString())
        .where(QStringLiteral("firstName"), platform::FilterOp::LessOrEqual, upper.toStdString())
        .orderBy(QStringLiteral("firstName"))
        .limit(10);
}

StudentSearchRow studentSearchRow(const QString &documentId, const QString &firstName, const QString &lastName,
                                  const QString &classId, const QString &sectionId)
{
    return {documentId, (firstName + QLatin1Char(' ') + lastName).trimmed(),
            QStringLiteral("Admissions > Grade ") + classId + QStringLiteral(" - ") + sectionId};
}

std::optional<hr::HrEmployee> resolveTeacherEmployee(const std::vector<hr::HrEmployee> &employees,
                                                     const auth::AppUser &user)
{
    // The whole list is searched by uid before any e-mail is compared, so a linked record wins
    // over an earlier one that merely shares the address.
    for (const auto &employee : employees) {
        if (employee.userId && *employee.userId == user.uid) {
            return employee;
        }
    }
    // Without this check a user who has no e-mail would match the first employee who has none
    // either.
    if (!user.email.isEmpty()) {
        for (const auto &employee : employees) {
            if (employee.email.compare(user.email, Qt::CaseInsensitive) == 0) {
                return employee;
            }
        }
    }
    return std::nullopt;
}

hr::HrEmployee teacherEmployeeRecord(const auth::AppUser &user, const QDateTime &now)
{
    hr::HrEmployee e;
    // The uid serves as the record's id as well as its userId, so resolveTeacherEmployee finds
    // this record in its first pass. The code of uid "ab12cdef" is "T-AB12CD".
    e.id = user.uid;
    e.schoolId = user.schoolId.value_or(QString());
    e.employeeCode = QStringLiteral("T-") + user.uid.left(6).toUpper();
    e.firstName = user.firstName;
    e.lastName = user.lastName;
    e.email = user.email;
    e.phone = QString();
    e.department = QStringLiteral("Academics");
    e.designation = QStringLiteral("Teacher");
    e.joiningDate = now;
    e.status = hr::EmployeeStatus::active;
    e.experienceYears = 0.0;
    e.education = {};
    e.documentUrls = {};
    e.contractType = QStringLiteral("permanent");
    e.employmentType = hr::EmploymentType::permanent;
    e.customEmploymentLabel = QString();
    e.userId = user.uid;
    e.joiningVerified = false;
    return e;
}

std::optional<double> teacherLeaveDays(const QDateTime &from, const QDateTime &to, bool halfDay)
{
    // Calendar days are compared, not instants, so an end earlier on the same day still counts as
    // a valid range.
    if (to.date() < from.date()) {
        return std::nullopt;
    }
    if (halfDay) {
        return 0.5;
    }
    // From 10 March 09:00 to 12 March 09:00 are 48 hours, so 2 periods and 3 days. An end earlier
    // on the same day gives a negative span, which is raised to 0 and counts as 1 day.
    const qint64 periods = from.msecsTo(to) / (24LL * 3600 * 1000);
    return double(std::max<qint64>(periods, 0) + 1);
}

hr::LeaveRequest teacherLeaveRequest(const hr::HrEmployee &employee, const auth::AppUser &user, hr::LeaveType type,
                                     const QDateTime &from, const QDateTime &to, bool halfDay, const QString &reason,
                                     const QDateTime &now)
{
    hr::LeaveRequest r;
    r.id = QString();
    // The employee record's school goes first; the user's is used when the record names none.
    r.schoolId = !employee.schoolId.isEmpty() ? employee.schoolId : user.schoolId.value_or(QString());
    r.employeeId = employee.id;
    r.employeeName = (employee.firstName + QLatin1Char(' ') + employee.lastName).trimmed();
    r.type = type;
    r.fromDate = from;
    r.toDate = to;
    // A range that teacherLeaveDays refuses is stored here as 0 days, so the caller has to check
    // the range before building the request.
    r.days = teacherLeaveDays(from, to, halfDay).value_or(0.0);
    r.status = hr::LeaveRequestStatus::pending;
    const QString trimmed = reason.trimmed();
    r.reason = trimmed.isEmpty() ? QStringLiteral("Leave request") : trimmed;
    r.createdAt = now;
    r.isHalfDay = halfDay;
    r.userId = user.uid;
    return r;
}

QString portalShortDate(const QDateTime &date)
{
    return SafeDate::shownDate(date.toLocalTime().date());
}

QString teacherLeaveNotice(const hr::LeaveRequest &request)
{
    // "Medical Leave", but "Comp Off leave": the word is said once.
    const QString type = hr::LeaveTypeX::label(request.type);
    const bool named = type.endsWith(QLatin1String(" Leave"));
    return request.employeeName + QStringLiteral(" requested ") + type + (named ? QString() : QStringLiteral(" leave"))
        + QStringLiteral(" (") + portalShortDate(request.fromDate) + QStringLiteral(" → ") + portalShortDate(request.toDate)
        + QStringLiteral(").");
}


LeaveErrorView classifyLeaveError(const QString &error)
{
    // Tested before the network words, so a text that holds both kinds is shown as a permission
    // problem and not as offline.
    if (error.contains(QLatin1String("permission-denied")) || error.contains(QLatin1String("PERMISSION_DENIED"))
        || error.contains(QLatin1String("insufficient permissions"))) {
        return {QStringLiteral("Unable to load leave requests"),
                QStringLiteral("You can only view your own leave. Pull to retry or contact admin if this persists."),
                false};
    }
    if (error.contains(QLatin1String("unavailable")) || error.contains(QLatin1String("network"))
        || error.contains(QLatin1String("SocketException")) || error.contains(QLatin1String("Failed host lookup"))) {
        return {QStringLiteral("Network error"), QStringLiteral("Check your connection and try again."), true};
    }
    return {QStringLiteral("Something went wrong"), error, false};
}

QString payslipMonthTitle(int month, int year)
{
    static const char *const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // The check also keeps the index into the twelve names within 0 to 11.
    if (month < 1 || month > 12) {
        return QStringLiteral("Invalid month (") + QString::number(month) + QLatin1Char(')');
    }
    return QString::fromLatin1(kMonths[month - 1]) + QLatin1Char(' ') + QString::number(year);
}

} // namespace veltra::portals
