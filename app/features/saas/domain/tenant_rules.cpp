/*
 * Turns a school code into the names a new tenant needs, makes temporary passwords and supplies
 * the role templates. Code, slug and account addresses are each worked out from the code by
 * keeping only ASCII letters and digits, so spellings that differ just in case or punctuation give
 * the same normalized code and the same addresses. The addresses also end in the school mail
 * domain of TenancyConfig, which therefore has to be set before they are built. The role catalogue
 * is constant and built on its first use.
 */
#include "features/saas/domain/tenant_rules.h"

#include "features/saas/domain/tenancy_config.h"

#include <sodium.h>

namespace veltra::saas {

namespace {

// Compares against ASCII ranges instead of asking QChar for its category, so accented letters and
// digits of other scripts are rejected. Callers lower-case the text first; an upper-case letter
// would be dropped.
bool isLowerAlnum(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The code is cleaned here once more, so callers may pass it raw or normalized. For the local part
// "admin", both "GV-01" and "gv01" give "admin@gv01." followed by the mail domain.
QString accountEmail(const char *localPart, const QString &code)
{
    QString cleaned;
    for (const QChar c : code.toLower()) {
        if (isLowerAlnum(c)) {
            cleaned.append(c);
        }
    }
    return QString::fromLatin1(localPart) + QLatin1Char('@') + cleaned + QLatin1Char('.')
        + TenancyConfig::current().schoolMailDomain;
}

} // namespace

// A code such as " gv-01 " becomes "GV01". The result is empty when the code holds no ASCII letter
// or digit.
QString TenantProvisionRequest::normalizedCode() const
{
    QString out;
    for (const QChar c : schoolCode.trimmed().toUpper()) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            out.append(c);
        }
    }
    return out;
}

// A separator is only remembered when it is met and is written just before the next kept
// character. "  Green -- Valley! " becomes "green-valley": the run between the words yields one
// hyphen, and the one left pending by "!" is never written.
QString TenantProvisionRequest::slug() const
{
    QString out;
    bool pendingHyphen = false;
    for (const QChar c : schoolCode.trimmed().toLower()) {
        if (isLowerAlnum(c)) {
            // The check for an empty result drops separators that come before the first kept
            // character.
            if (pendingHyphen && !out.isEmpty()) {
                out.append(QLatin1Char('-'));
            }
            pendingHyphen = false;
            out.append(c);
        } else {
            pendingHyphen = true;
        }
    }
    return out;
}

QString TenantCredentialFactory::adminEmail(const QString &code) const
{
    return accountEmail("admin", code);
}

QString TenantCredentialFactory::principalEmail(const QString &code) const
{
    return accountEmail("principal", code);
}

QString TenantCredentialFactory::temporaryPassword(PasswordTag tag) const
{
    // Look-alike characters are left out (l, o, I, O, 0 and 1), because these passwords are read
    // and typed by people. That leaves 24 + 24 + 8 = 56 characters.
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Subtracts the terminating null character, which must never be drawn as part of a password.
    constexpr uint32_t kAlphabetSize = sizeof(kAlphabet) - 1;
    constexpr int kRandomLength = 10;
    // sodium_init may be called repeatedly: it returns 1 when the library is already set up and a
    // negative value on failure. An empty string then tells the caller that no password was made.
    if (sodium_init() < 0) {
        return {};
    }
    QString tagText;
    switch (tag) {
    case PasswordTag::admin:
        tagText = QStringLiteral("Admin");
        break;
    case PasswordTag::principal:
        tagText = QStringLiteral("Prin");
        break;
    case PasswordTag::reset:
        tagText = QStringLiteral("Reset");
        break;
    }
    QString random;
    for (int i = 0; i < kRandomLength; ++i) {
        // randombytes_uniform draws each index below 56 with equal probability, which a plain
        // remainder of a random number would not do.
        random.append(QLatin1Char(kAlphabet[randombytes_uniform(kAlphabetSize)]));
    }
    // For the admin tag this gives "Admin@", ten random characters and "#V7", 19 characters in
    // all. The fixed ends guarantee upper case, lower case, a digit and a symbol whatever the
    // random part holds.
    return tagText + QLatin1Char('@') + random + QStringLiteral("#V7");
}

const std::vector<TenantRoleTemplate> &TenantRoleTemplate::catalogue()
{
    // Built once, and callers share the same vector by reference. Three roles carry the "*" entry;
    // the other ten list their permissions by name, and each of those includes settingsView. The
    // order here is the catalogue order that callers see.
    static const std::vector<TenantRoleTemplate> templates = {
        {QStringLiteral("schooladmin"),
         QStringLiteral("School Admin"),
         {QStringLiteral("*")},
         QStringLiteral("Full school operations except platform manage")},
        {QStringLiteral("campusadmin"), QStringLiteral("Campus Admin"),
         QStringList {QStringLiteral("dashboardAdminView"), QStringLiteral("studentView"),
                      QStringLiteral("studentManage"), QStringLiteral("teacherView"),
                      QStringLiteral("attendanceManage"), QStringLiteral("feesView"),
                      QStringLiteral("feesCollect"), QStringLiteral("communicationsView"),
                      QStringLiteral("settingsView"), QStringLiteral("settingsManage")},
         QStringLiteral("Branch / campus operations (same school tenant)")},
        {QStringLiteral("principal"),
         QStringLiteral("Principal"),
         {QStringLiteral("*")},
         QStringLiteral("Academic and administrative leadership")},
        {QStringLiteral("viceprincipal"),
         QStringLiteral("Vice Principal"),
         {QStringLiteral("*")},
         QStringLiteral("Academic leadership support")},
        {QStringLiteral("teacher"), QStringLiteral("Teacher"),
         QStringList {QStringLiteral("dashboardTeacherView"), QStringLiteral("studentViewOwn"),
                      QStringLiteral("attendanceManage"), QStringLiteral("homeworkManage"),
                      QStringLiteral("marksEnter"), QStringLiteral("examViewOwn"),
                      QStringLiteral("timetableViewOwn"), QStringLiteral("communicationsView"),
                      QStringLiteral("settingsView")},
         QStringLiteral("Classroom, attendance, homework, marks")},
        {QStringLiteral("accountant"), QStringLiteral("Accountant"),
         QStringList {QStringLiteral("dashboardStaffView"), QStringLiteral("feesView"),
                      QStringLiteral("feesCollect"), QStringLiteral("feesManage"),
                      QStringLiteral("accountingView"), QStringLiteral("accountingManage"),
                      QStringLiteral("payrollView"), QStringLiteral("payrollManage"),
                      QStringLiteral("hrView"), QStringLiteral("settingsView")},
         QStringLiteral("Fees, accounting, payroll view")},
        {QStringLiteral("librarian"), QStringLiteral("Librarian"),
         QStringList {QStringLiteral("dashboardStaffView"), QStringLiteral("libraryViewOwn"),
                      QStringLiteral("libraryIssue"), QStringLiteral("libraryManage"),
                      QStringLiteral("settingsView")},
         QStringLiteral("Library issue and catalog")},
        {QStringLiteral("transportmanager"), QStringLiteral("Transport Manager"),
         QStringList {QStringLiteral("dashboardStaffView"), QStringLiteral("transportView"),
                      QStringLiteral("transportManage"), QStringLiteral("settingsView")},
         QStringLiteral("Routes, vehicles, transport ops")},
        {QStringLiteral("inventorymanager"), QStringLiteral("Inventory Manager"),
         QStringList {QStringLiteral("dashboardStaffView"), QStringLiteral("inventoryView"),
                      QStringLiteral("inventoryManage"), QStringLiteral("settingsView")},
         QStringLiteral("Stock, assets, purchases")},
        {QStringLiteral("hrmanager"), QStringLiteral("HR Manager"),
         QStringList {QStringLiteral("dashboardStaffView"), QStringLiteral("hrView"),
                      QStringLiteral("hrManage"), QStringLiteral("leaveView"), QStringLiteral("leaveManage"),
                      QStringLiteral("leaveApprove"), QStringLiteral("payrollView"),
                      QStringLiteral("payrollManage"), QStringLiteral("departmentManage"),
                      QStringLiteral("designationManage"), QStringLiteral("salaryView"),
                      QStringLiteral("salaryManage"), QStringLiteral("settingsView")},
         QStringLiteral("Employees, leave, payroll")},
        {QStringLiteral("parent"), QStringLiteral("Parent"),
         QStringList {QStringLiteral("dashboardParentView"), QStringLiteral("studentViewOwn"),
                      QStringLiteral("attendanceViewOwn"), QStringLiteral("homeworkViewOwn"),
                      QStringLiteral("marksViewOwn"), QStringLiteral("feesViewOwn"),
                      QStringLiteral("settingsView")},
         QStringLiteral("Child progress, fees, communications")},
        {QStringLiteral("student"), QStringLiteral("Student"),
         QStringList {QStringLiteral("dashboardStudentView"), QStringLiteral("attendanceViewOwn"),
                      QStringLiteral("homeworkViewOwn"), QStringLiteral("marksViewOwn"),
                      QStringLiteral("feesViewOwn"), QStringLiteral("settingsView")},
         QStringLiteral("Own academics and fees")},
        {QStringLiteral("staff"), QStringLiteral("Staff"),
         QStringList {QStringLiteral("dashboardStaffView"), QStringLiteral("attendanceViewOwn"),
                      QStringLiteral("settingsView")},
         QStringLiteral("Non-teaching staff portal")},
    };
    return templates;
}

} // namespace veltra::saas
