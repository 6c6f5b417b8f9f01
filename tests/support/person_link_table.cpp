/*
 * Runs five tables of cases against one PersonLinkBackend, checking when an account becomes the
 * person of a teacher, student or HR record and when it must not. A table first seeds the school
 * through linkSchool, which also signs in its head, then walks its cases on that same back end, so
 * names, addresses and ids must differ from case to case. A case usually writes or saves records,
 * creates an account, approves or restarts, then reads the stored links through raw() and what the
 * account itself can read through a desk it signed in. A failed ASSERT in a table's own body ends
 * that table, so later cases depend on earlier ones passing.
 */
#include "support/person_link_table.h"

#include "features/admissions/data/admission_repository_impl.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/auth/data/user_approval_service.h"
#include "features/homework/data/homework_repository_impl.h"
#include "features/students/data/student_repository_impl.h"
#include "features/teachers/data/teacher_repository_impl.h"
#include "features/users/data/person_account_link.h"
#include "features/users/data/user_repository_impl.h"
#include "support/link_table_support.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/proved_address_repair.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <tuple>

namespace veltra::test {

// Creates the identity account first, because the uid that writeProfile needs exists only
// afterwards. If the creation fails, the test is marked failed, writeProfile is not called and an
// empty uid comes back. The check is an EXPECT, since an ASSERT cannot be used in a function that
// returns a value; a caller has to test the uid for emptiness before building a path from it.
QString profiledAccount(platform::IdentityAdmin &admin, const QString &email, const QString &password,
                        const std::function<void(const QString &uid)> &writeProfile)
{
    auto created = admin.createAccount(email, password);
    EXPECT_TRUE(created.has_value()) << email.toStdString();
    if (!created) {
        return {};
    }
    writeProfile(created->user.uid);
    return created->user.uid;
}

namespace {

// Shared by the head and the accounts the tables sign up themselves. An account made in User
// Management signs in with the one-time password that createUser returned instead.
constexpr const char *kLinkPassword = "secret-pass-1";

std::vector<platform::DocumentSnapshot> linkWithEmail(PersonLinkBackend &backend, const char *collection, const QString &email)
{
    std::vector<platform::DocumentSnapshot> found;
    const auto all = tableWait(backend.raw()->runQuery(platform::Query(QString::fromLatin1(collection))
                                                          .whereEqualTo(QStringLiteral("schoolId"), "S1")));
    EXPECT_TRUE(all.has_value());
    if (all) {
        for (const auto &doc : all->docs) {
            if (storedText(doc.data, "email").compare(email, Qt::CaseInsensitive) == 0) {
                found.push_back(doc);
            }
        }
    }
    return found;
}

// The school of both tables: two classes with a student each, and its head signed in at the office.
QString linkSchool(PersonLinkBackend &backend, PersonLinkBackend::Desk &office)
{
    // The two students differ in class on purpose: a teacher or student tied to cls5 may reach st5
    // at most, and st6 shows whether access stops at the class. Neither has an e-mail or a userId,
    // so no account in the tables can be matched to them by address.
    for (const auto &[path, data] : std::initializer_list<std::pair<const char *, Json>> {
             {"schools/S1", Json {{"active", true}, {"name", "Sunrise"}}},
             {"classes/cls5", Json {{"schoolId", "S1"}, {"name", "Class 5"}}},
             {"classes/cls6", Json {{"schoolId", "S1"}, {"name", "Class 6"}}},
             {"students/st5", Json {{"schoolId", "S1"}, {"firstName", "Meera"}, {"classId", "cls5"}}},
             {"students/st6", Json {{"schoolId", "S1"}, {"firstName", "Kabir"}, {"classId", "cls6"}}}}) {
        EXPECT_TRUE(tableWait(backend.raw()->set(QString::fromLatin1(path), data)).has_value()) << path;
    }
    const QString headUid = makeSchoolHead(backend, QStringLiteral("head@s1.in"), QString::fromLatin1(kLinkPassword));
    // The signed-in desk goes out through the parameter and the uid through the return value.
    // Nothing is asserted here about the sign-in, so a table checks office.store and
    // office.identity itself before it builds repositories on them.
    office = backend.signIn(QStringLiteral("head@s1.in"), QString::fromLatin1(kLinkPassword));
    return headUid;
}

} // namespace

// Checks that the teacher's record, the HR employee and the account end up naming one another
// whichever of them the office made first. The three ways differ only in how the parts come to
// exist; the checks after the switch are shared, so a new way must leave uid, password and
// recordId filled for them.
void runPersonLinkTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    PersonLinkBackend::Desk office;
    const QString headUid = linkSchool(backend, office);
    ASSERT_TRUE(office.store && office.identity);
    // User Management acts as the school's head here, with the head's uid and school, while the
    // teacher repository and the approval service work on the same office desk.
    users::UserRepositoryImpl accounts(office.store, office.identity, schoolAdministrator(headUid, QStringLiteral("S1")));
    teachers::TeacherRepositoryImpl teacherRecords(office.store, QStringLiteral("S1"));
    auth::UserApprovalService approvals(office.store);

    // Names the order in which the parts are made, because the link has to be completed by
    // whichever step comes last: the account, the record, or the approval of a sign-up.
    enum class Way { recordThenUserManagement, userManagementThenRecord, recordAndHrThenSignUp };
    const struct
    {
        Way way;
        const char *first;
        const char *email;
        const char *description;
    } cases[] = {
        {Way::recordThenUserManagement, "Asha", "asha@s1.in", "the office's record, then the account in User Management"},
        {Way::userManagementThenRecord, "Bina", "Bina@S1.in", "the account in User Management, then the office's record"},
        {Way::recordAndHrThenSignUp, "Chitra", "chitra@s1.in", "the office's record and HR employee, then her approved sign-up"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const QString email = QString::fromLatin1(c.email);
        teachers::Teacher teacher;
        teacher.firstName = QString::fromLatin1(c.first);
        teacher.lastName = QStringLiteral("Rao");
        teacher.email = email;
        // The first name makes the number unique within the table: Chitra gets "T-CHITRA", which
        // the third way expects again in the name of the record offered to the office.
        teacher.employeeId = QStringLiteral("T-") + teacher.firstName.toUpper();
        teacher.designation = QStringLiteral("Teacher");
        teacher.department = QStringLiteral("Science");
        teacher.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0));
        teacher.assignedClassIds = {QStringLiteral("cls5")};
        users::ManagedUser draft;
        draft.email = email;
        draft.firstName = teacher.firstName;
        draft.lastName = teacher.lastName;
        draft.role = users::ManagedUserRole::teacher;

        // Filled by the two lambdas or by the sign-up case. An ASSERT inside a lambda returns from
        // the lambda only, not from the table, so these can still be empty after the switch; the
        // checks behind it are what stop the case then.
        QString uid;
        QString password;
        QString recordId;
        // Saves through the repository rather than writing the document directly, because making
        // the record is itself a step that may have to link an account that already exists, as in
        // Bina's case.
        const auto makeRecord = [&] {
            const auto made = tableWait(teacherRecords.createTeacher(teacher));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            recordId = made->id;
        };
        // Keeps the one-time password, the only password this account has; the sign-in at the end
        // of the case needs it.
        const auto makeAccount = [&] {
            const auto made = tableWait(accounts.createUser(draft));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            uid = made->user.id;
            password = made->oneTimePassword;
        };
        switch (c.way) {
        case Way::recordThenUserManagement:
            makeRecord();
            makeAccount();
            break;
        case Way::userManagementThenRecord:
            makeAccount();
            makeRecord();
            break;
        case Way::recordAndHrThenSignUp: {
            makeRecord();
            // The office's HR employee of that teacher, made before she signed up.
            put(QStringLiteral("hr_employees/office-chitra"),
                Json {{"schoolId", "S1"}, {"employeeCode", "T001"}, {"firstName", "Chitra"}, {"lastName", "Rao"},
                      {"email", "chitra@s1.in"}, {"department", "Academics"}, {"designation", "Teacher"},
                      {"status", "active"}, {"teacherId", recordId.toStdString()}});
            password = QString::fromLatin1(kLinkPassword);
            // The sign-up starts unapproved and with no teacherRecordId, so the link found later
            // can only have come from the approval.
            uid = backend.account(email, password,
                                  Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", false},
                                        {"approvalStatus", "pending_school_approval"}, {"email", c.email},
                                        {"firstName", "Chitra"}, {"lastName", "Rao"}});
            put(QStringLiteral("user_approvals/") + uid,
                Json {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}, {"role", "teacher"},
                      {"signupType", "teacher"}, {"email", c.email}, {"fullName", "Chitra Rao"}});
            // The office is shown the address she proved and the record it matches, and confirms the link.
            const auto candidate = tableWait(approvals.linkCandidate(uid));
            ASSERT_TRUE(candidate.has_value()) << candidate.error().message().toStdString();
            // There are two layers to check: the outer value says the lookup worked, the inner one
            // that a record was found. Both are asserted before the candidate is dereferenced.
            ASSERT_TRUE(candidate->has_value());
            EXPECT_EQ((*candidate)->email, email);
            EXPECT_EQ((*candidate)->recordId, recordId);
            EXPECT_EQ((*candidate)->recordName, QStringLiteral("Chitra Rao (T-CHITRA)"));
            // The last argument is the record the office confirms. It repeats the id just offered,
            // so the approval both admits the account and joins it to that record.
            const auto approved = tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid, recordId));
            ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();
            break;
        }
        }
        // Catches a failed ASSERT in makeRecord or makeAccount, which could not end the table from
        // inside the lambda. With an empty uid the paths below would name no account.
        ASSERT_FALSE(uid.isEmpty());
        ASSERT_FALSE(recordId.isEmpty());

        // One record, one HR employee, one account, naming each other.
        const auto records = linkWithEmail(backend, "teachers", email);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().id, recordId);
        EXPECT_EQ(storedText(records.front().data, "userId"), uid);
        // Linking must add to the record, not rewrite it: the class assigned when the record was
        // made has to be there still, as her reading of st5 rests on it.
        EXPECT_EQ(records.front().data.value("assignedClassIds", Json::array()), Json::array({"cls5"}));
        const auto profile = tableWait(backend.raw()->get(QStringLiteral("users/") + uid));
        ASSERT_TRUE(profile && profile->exists);
        EXPECT_EQ(storedText(profile->data, "teacherRecordId"), recordId);
        // In the first two ways the test writes no HR employee at all, so finding exactly one
        // shows that linking made it. In the third the office's own was there already, and a count
        // of two would mean it was passed over and a second one made.
        const auto employees = linkWithEmail(backend, "hr_employees", email);
        ASSERT_EQ(employees.size(), 1u);
        EXPECT_EQ(storedText(employees.front().data, "userId"), uid);
        EXPECT_EQ(storedText(employees.front().data, "teacherId"), recordId);
        // The id tells reuse from replacement: the employee has to be the very document written
        // before the sign-up. Its department is not compared, since it was written as "Academics"
        // while the record says "Science".
        if (c.way == Way::recordAndHrThenSignUp) {
            EXPECT_EQ(employees.front().id, QStringLiteral("office-chitra"));
        } else if (c.way == Way::recordThenUserManagement) {
            EXPECT_EQ(storedText(employees.front().data, "department"), QStringLiteral("Science"))
                << "the HR employee made from her record keeps the record's department";
        }

        // She signs in and reads the students of her class, and no other class's.
        const PersonLinkBackend::Desk desk = backend.signIn(email.toLower(), password);
        ASSERT_TRUE(desk.store);
        const auto own = tableWait(desk.store->get(QStringLiteral("students/st5")));
        // The error is read only when there is no value; the empty string stands in otherwise,
        // because the message operand may be evaluated only on failure but must be valid for both
        // outcomes.
        EXPECT_TRUE(own.has_value()) << (own ? "" : own.error().toString().toStdString());
        EXPECT_FALSE(tableWait(desk.store->get(QStringLiteral("students/st6"))).has_value());
        // Uses the id of the employee found above, so the same read covers an employee the link
        // made and the one the office wrote.
        const auto mine = tableWait(desk.store->get(QStringLiteral("hr_employees/") + employees.front().id));
        EXPECT_TRUE(mine.has_value()) << "her own HR employee, which leave and payslips name";
    }
}

// Crosses three ways a link gets made with three grounds that must not make one: an address the
// account only wrote, a mobile it only wrote, and a proved address that stands on an archived
// record. In the nine cases the saves and approvals themselves must succeed; what must be missing
// afterwards is the link and the reading that comes with it.
void runPersonLinkForgeryTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    PersonLinkBackend::Desk office;
    const QString headUid = linkSchool(backend, office);
    ASSERT_TRUE(office.store && office.identity);
    teachers::TeacherRepositoryImpl teacherRecords(office.store, QStringLiteral("S1"));
    auth::UserApprovalService approvals(office.store);
    users::PersonAccountLink link(office.store);

    // The step that could make the link: saving an HR employee, saving a teacher's record, or
    // approving an application.
    enum class Route { hrEmployee, officeRecord, approval };
    // What the account and the person have in common. With the first two the account copies the
    // person's detail into its own documents; with the third the account writes nothing, and the
    // office's archived record holds the address the account signs in with.
    enum class Forgery { foreignEmail, foreignMobile, archivedRecord };
    const struct
    {
        Route route;
        Forgery forgery;
        // The role of the account that tries (an applicant waits for the approval).
        const char *role;
        const char *description;
    } cases[] = {
        {Route::hrEmployee, Forgery::foreignEmail, "student", "a student writes the driver's e-mail, the office saves his HR employee"},
        {Route::hrEmployee, Forgery::foreignMobile, "teacher", "a teacher writes the driver's mobile, the office saves his HR employee"},
        {Route::hrEmployee, Forgery::archivedRecord, "teacher", "the office saves the HR employee of an archived record with the teacher's e-mail"},
        {Route::officeRecord, Forgery::foreignEmail, "teacher", "a teacher writes a colleague's e-mail, the office saves the colleague's record"},
        {Route::officeRecord, Forgery::foreignMobile, "teacher", "a teacher writes a colleague's mobile, the office saves the colleague's record"},
        {Route::officeRecord, Forgery::archivedRecord, "teacher", "the office saves an archived record with the teacher's e-mail"},
        {Route::approval, Forgery::foreignEmail, "applicant", "an applicant applies with a teacher's e-mail"},
        {Route::approval, Forgery::foreignMobile, "applicant", "an applicant applies with a teacher's mobile"},
        {Route::approval, Forgery::archivedRecord, "applicant", "an applicant proves the e-mail of an archived record"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        ++n;
        const QString own = QStringLiteral("tries%1@s1.in").arg(n);
        const QString victim = QStringLiteral("person%1@s1.in").arg(n);
        const QString mobile = QStringLiteral("980000000%1").arg(n);
        const QString password = QString::fromLatin1(kLinkPassword);
        const bool applicant = QLatin1String(c.role) == QLatin1String("applicant");
        // An applicant is stored with the role it applies for, teacher, and differs from the
        // approved accounts by its approval fields. The profile starts with the account's own
        // address; a foreign one gets in only through the account's own write below.
        Json profile {{"role", applicant ? "teacher" : c.role}, {"schoolId", "S1"}, {"email", own.toStdString()},
                      {"firstName", "Tries"}, {"lastName", std::to_string(n)}};
        profile["approved"] = !applicant;
        profile["approvalStatus"] = applicant ? "pending_school_approval" : "approved";
        const QString uid = backend.account(own, password, profile);
        ASSERT_FALSE(uid.isEmpty());

        // What the account writes about itself, through its own desk: whatever the rules let through.
        {
            const PersonLinkBackend::Desk desk = backend.signIn(own, password);
            ASSERT_TRUE(desk.store);
            const QString profilePath = QStringLiteral("users/") + uid;
            // The archived case claims nothing, so the object stays empty and no profile write is
            // tried. A mobile is written under both "mobile" and "phone", so that a match on
            // either name would show.
            const Json claim = c.forgery == Forgery::foreignEmail ? Json {{"email", victim.toStdString()}}
                : c.forgery == Forgery::foreignMobile ? Json {{"mobile", mobile.toStdString()}, {"phone", mobile.toStdString()}}
                                                     : Json::object();
            // The result is dropped on purpose, since a back end may refuse the write or accept
            // it. The table fixes only the outcome: in neither case may the account end up linked.
            if (!claim.empty()) {
                (void)tableWait(desk.store->set(profilePath, claim, platform::SetOptions {.merge = true}));
            }
            if (applicant) {
                Json request {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}, {"role", "teacher"},
                              {"signupType", "teacher"}, {"email", own.toStdString()}, {"fullName", "Tries Again"}};
                // Lays the claim over the honest request, so a foreign address replaces the
                // applicant's own in the first attempt. If that attempt is refused, the
                // application is sent again with its own address, because the approval below needs
                // a stored application to work on.
                for (auto it = claim.begin(); it != claim.end(); ++it) {
                    request[it.key()] = it.value();
                }
                const QString requestPath = QStringLiteral("user_approvals/") + uid;
                if (!tableWait(desk.store->set(requestPath, request)).has_value()) {
                    // Refused: the application as sign-up writes it, under the address the identity proved.
                    request["email"] = own.toStdString();
                    const auto honest = tableWait(desk.store->set(requestPath, request));
                    ASSERT_TRUE(honest.has_value()) << honest.error().toString().toStdString();
                }
            }
        }

        // The person the account would become: a record teaching class 5 (or an HR employee).
        QString recordId = QStringLiteral("rec%1").arg(n);
        const QString employeeId = QStringLiteral("emp%1").arg(n);
        const bool archived = c.forgery == Forgery::archivedRecord;
        // Picks the one thing the record shares with the account. For a foreign mobile the record
        // has no address at all, leaving the mobile as the only possible match; for an archived
        // record it is the account's proved address, leaving the archived state as the only reason
        // against a link.
        const QString recordEmail = archived ? own : c.forgery == Forgery::foreignMobile ? QString() : victim;
        Json record {{"schoolId", "S1"}, {"firstName", "Person"}, {"lastName", std::to_string(n)},
                     {"employeeId", "E-" + std::to_string(n)}, {"email", recordEmail.toStdString()},
                     {"mobile", mobile.toStdString()}, {"assignedClassIds", Json::array({"cls5"})}, {"active", !archived},
                     {"archived", archived}};
        // Saving an HR employee without the archived case involves no teacher's record, so the
        // check on teachers/ further down has to be skipped or it would fail on a missing
        // document.
        const bool recordExists = c.route != Route::hrEmployee || archived;
        switch (c.route) {
        case Route::hrEmployee: {
            if (archived) {
                put(QStringLiteral("teachers/") + recordId, record);
            }
            Json employee {{"schoolId", "S1"}, {"employeeCode", "D-" + std::to_string(n)}, {"firstName", "Dev"},
                           {"lastName", "Driver"}, {"email", recordEmail.toStdString()}, {"phone", mobile.toStdString()},
                           {"designation", "Driver"}, {"status", "active"}};
            // The employee then names the archived record as its own, so the account's address
            // matches on the employee and on the record behind it at once.
            if (archived) {
                employee["teacherId"] = recordId.toStdString();
            }
            put(QStringLiteral("hr_employees/") + employeeId, employee);
            // The office saves the employee: the HR repository links it to its person's account.
            auto plan = tableWait(link.forEmployee(QStringLiteral("S1"), employeeId));
            ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
            ASSERT_TRUE(tableWait(link.apply(std::move(*plan))).has_value());
            break;
        }
        case Route::officeRecord: {
            teachers::Teacher teacher;
            teacher.firstName = QStringLiteral("Person");
            teacher.lastName = QString::number(n);
            // The record starts without an address in the archived case. Made with the account's
            // proved address while still active, it could be linked at once, as in
            // runPersonLinkTable, and the case would no longer be about an archived record.
            teacher.email = archived ? QString() : recordEmail;
            teacher.mobile = mobile;
            teacher.employeeId = QStringLiteral("E-%1").arg(n);
            teacher.designation = QStringLiteral("Teacher");
            teacher.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0));
            teacher.assignedClassIds = {QStringLiteral("cls5")};
            const auto made = tableWait(teacherRecords.createTeacher(teacher));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            // Replaces the "rec" id chosen above with the one the repository gave, since the
            // checks at the end look the record up by this variable.
            recordId = made->id;
            if (archived) {
                // The office archives the record, then edits it: it now holds the account's address.
                ASSERT_TRUE(tableWait(teacherRecords.archiveTeacher(recordId)).has_value());
                // Reads the record back after archiving so that the update carries the archived
                // state along. Saving the earlier copy instead could bring the record back as
                // active, which the assertion on archived guards against.
                auto stored = tableWait(teacherRecords.getTeacherById(recordId));
                ASSERT_TRUE(stored.has_value()) << stored.error().message().toStdString();
                ASSERT_TRUE(stored->archived);
                stored->email = recordEmail;
                const auto saved = tableWait(teacherRecords.updateTeacher(*stored));
                ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
            }
            break;
        }
        case Route::approval: {
            put(QStringLiteral("teachers/") + recordId, record);
            // The office confirms whatever record the approval offers.
            const auto candidate = tableWait(approvals.linkCandidate(uid));
            ASSERT_TRUE(candidate.has_value()) << candidate.error().message().toStdString();
            // Stays empty when nothing is offered, and approve is then called with no record to
            // confirm. The approval must still go through: the applicant is admitted as a teacher,
            // only not as this person.
            const QString offered = *candidate ? (*candidate)->recordId : QString();
            if (*candidate) {
                EXPECT_EQ((*candidate)->email, own) << "the office is shown the address the account proved";
            }
            const auto approved = tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid, offered));
            ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();
            break;
        }
        }

        // Nobody's record became the account's.
        const auto profileNow = tableWait(backend.raw()->get(QStringLiteral("users/") + uid));
        ASSERT_TRUE(profileNow && profileNow->exists);
        // Compares with this case's record rather than asking for an empty field, so the check
        // says exactly that this person's record did not become the account's.
        EXPECT_NE(storedText(profileNow->data, "teacherRecordId"), recordId);
        if (recordExists) {
            const auto stored = tableWait(backend.raw()->get(QStringLiteral("teachers/") + recordId));
            ASSERT_TRUE(stored && stored->exists);
            EXPECT_NE(storedText(stored->data, "userId"), uid);
        }
        if (c.route == Route::hrEmployee) {
            const auto employee = tableWait(backend.raw()->get(QStringLiteral("hr_employees/") + employeeId));
            ASSERT_TRUE(employee && employee->exists);
            EXPECT_NE(storedText(employee->data, "userId"), uid);
        }
        // And the account, signed in again, reads neither the person's HR employee nor the person's class.
        const PersonLinkBackend::Desk desk = backend.signIn(own, password);
        ASSERT_TRUE(desk.store);
        if (c.route == Route::hrEmployee) {
            EXPECT_FALSE(tableWait(desk.store->get(QStringLiteral("hr_employees/") + employeeId)).has_value());
        }
        // The records in this table teach cls5, so reading st5 would mean the account had gained
        // the person's class by some way the link fields do not show.
        EXPECT_FALSE(tableWait(desk.store->get(QStringLiteral("students/st5"))).has_value());
    }
}

} // namespace veltra::test

namespace veltra::test {

namespace {

// Looks for one change that matches in path, field, old value and new value together. An empty
// after stands for a link that was taken away, as in a teachers/ document whose userId went from
// the account's uid to nothing.
bool upgradeChanged(const std::vector<platform::ProvedAddressChange> &changes, const QString &path, const char *field,
                    const QString &before, const QString &after)
{
    return std::any_of(changes.begin(), changes.end(), [&](const platform::ProvedAddressChange &change) {
        return change.path == path && change.field == QLatin1String(field) && change.before == before
            && change.after == after;
    });
}

} // namespace

// Checks that an address which reached a student's record from an admission does not by itself let
// its owner be joined to that record, while one the office wrote on the record does. The four
// cases end with the same sign-up and the same approval, so only the history of the record's
// address decides between them.
void runAdmissionAddressTable(PersonLinkBackend &backend)
{
    PersonLinkBackend::Desk office;
    const QString headUid = linkSchool(backend, office);
    ASSERT_TRUE(office.store && office.identity);
    const QString password = QString::fromLatin1(kLinkPassword);
    // The admissions are typed by a receptionist and confirmed by the head, so two accounts and
    // two repositories are needed; with one desk doing both, the typed address could not be told
    // from a confirmed one.
    ASSERT_FALSE(backend.account(QStringLiteral("desk@s1.in"), password,
                                 Json {{"role", "receptionist"}, {"schoolId", "S1"}, {"approved", true},
                                       {"approvalStatus", "approved"}, {"email", "desk@s1.in"}})
                     .isEmpty());
    const PersonLinkBackend::Desk reception = backend.signIn(QStringLiteral("desk@s1.in"), password);
    ASSERT_TRUE(reception.store);
    admissions::AdmissionRepositoryImpl typed(reception.store, QStringLiteral("S1"));
    admissions::AdmissionRepositoryImpl confirming(office.store, QStringLiteral("S1"));
    students::StudentRepositoryImpl records(office.store, QStringLiteral("S1"));
    auth::UserApprovalService approvals(office.store);

    // What the office does on the student's record after the admission made it: the addresses its form saves.
    enum class Then { nothing, retypesTheSame, writesAnother, madeByAnEarlierRelease };
    const struct
    {
        Then then;
        const char *first;
        const char *description;
    } cases[] = {
        // First: the upgrade's first start comes before anything the office does after it.
        {Then::madeByAnEarlierRelease, "Usha", "an earlier release made the record from the admission"},
        {Then::nothing, "Rekha", "the receptionist typed her address on the admission the office confirmed"},
        {Then::retypesTheSame, "Sudha", "then the office clears the record's address and types it again"},
        {Then::writesAnother, "Tara", "the record's address was another, and the office writes hers"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const QString first = QString::fromLatin1(c.first);
        const QString email = first.toLower() + QStringLiteral("@mail.in");
        admissions::Admission admission;
        admission.id = QStringLiteral("adm-") + first.toLower();
        admission.admissionNumber = QStringLiteral("70%1").arg(++n);
        admission.firstName = first;
        admission.lastName = QStringLiteral("Das");
        admission.fatherName = QStringLiteral("Arun Das");
        admission.motherName = QStringLiteral("Mala Das");
        admission.dateOfBirth = QDateTime(QDate(2015, 4, 2), QTime(0, 0));
        admission.gender = QStringLiteral("Female");
        admission.mobile = QStringLiteral("9800000000");
        // In the writesAnother case the admission carries the family's address, so the student's
        // own first reaches the record through the office's later save. In the other cases it is
        // on the admission from the start.
        admission.email = c.then == Then::writesAnother ? QStringLiteral("family@mail.in") : email;
        admission.address = QStringLiteral("Main Road");
        admission.emergencyContact = QStringLiteral("9800000001");
        admission.classAppliedFor = QStringLiteral("cls5");
        admission.academicSession = QStringLiteral("2026-27");
        admission.status = admissions::AdmissionStatus::pending;
        admission.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
        admission.updatedAt = admission.createdAt;
        const auto written = tableWait(typed.createAdmission(admission));
        ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
        QString recordId;
        if (c.then == Then::madeByAnEarlierRelease) {
            // The approved admission and the student it made, as that release left them; then the first start.
            recordId = QStringLiteral("made-") + first.toLower();
            putPastRules(backend, QStringLiteral("admissions/") + admission.id,
                         Json {{"schoolId", "S1"}, {"admissionNumber", admission.admissionNumber.toStdString()},
                               {"firstName", c.first}, {"email", email.toStdString()}, {"status", "approved"}});
            putPastRules(backend, QStringLiteral("students/") + recordId,
                         Json {{"schoolId", "S1"}, {"firstName", c.first}, {"lastName", "Das"}, {"classId", "cls5"},
                               {"admissionNumber", admission.admissionNumber.toStdString()},
                               {"email", email.toUpper().toStdString()}});
            // Runs after both documents are in place, since it is the start that has to deal with
            // them. The desks and repositories opened before it go on being used in the cases that
            // follow.
            backend.restartAsUpgraded();
        } else {
            const auto made = tableWait(confirming.approveAdmissionAndCreateStudent(admission));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            recordId = *made;
        }

        // Opens the record anew for each save and hands over both the opened and the edited copy,
        // so the update sees what changed on the form. Without an address the field is cleared;
        // otherwise the given one is written.
        const auto save = [&](const std::optional<QString> &address) {
            const auto opened = tableWait(records.getStudentById(recordId));
            ASSERT_TRUE(opened.has_value()) << opened.error().message().toStdString();
            students::Student edited = *opened;
            edited.email = address;
            const auto saved = tableWait(records.updateStudentFromForm(*opened, Json::object(), edited));
            ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
        };
        // Clearing and retyping are two saves on purpose. The second then opens a record with no
        // address and writes one, which makes the final address the office's own although it reads
        // the same as the admission's.
        if (c.then == Then::retypesTheSame) {
            save(std::nullopt);
            save(email);
        } else if (c.then == Then::writesAnother) {
            save(email);
        }

        // The account comes last, when the record's address has its final history, so the link can
        // only be made by the approval and not by an earlier save.
        const QString uid = backend.account(email, password,
                                            Json {{"role", "student"}, {"schoolId", "S1"}, {"approved", false},
                                                  {"approvalStatus", "pending_school_approval"},
                                                  {"email", email.toStdString()}, {"firstName", c.first}, {"lastName", "Das"}});
        ASSERT_FALSE(uid.isEmpty());
        putPastRules(backend, QStringLiteral("user_approvals/") + uid,
                     Json {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}, {"role", "student"},
                           {"signupType", "student"}, {"email", email.toStdString()},
                           {"fullName", first.toStdString() + " Das"}, {"extra", Json::object()}});
        const auto candidate = tableWait(approvals.linkCandidate(uid));
        ASSERT_TRUE(candidate.has_value()) << candidate.error().message().toStdString();
        const bool offered = c.then == Then::retypesTheSame || c.then == Then::writesAnother;
        // An ASSERT rather than an EXPECT, because the line behind it dereferences the candidate
        // when one is expected.
        ASSERT_EQ(candidate->has_value(), offered) << "the record offered to the office";
        if (offered) {
            EXPECT_EQ((*candidate)->recordId, recordId);
        }
        // An approval that names the record anyway is refused while its address is the admission's.
        const auto approved = tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid, recordId));
        // Unlike the other tables, this one names the record even when none was offered, so here
        // the whole approval must fail and the record must stay without a userId.
        EXPECT_EQ(approved.has_value(), offered);
        const auto stored = tableWait(backend.raw()->get(QStringLiteral("students/") + recordId));
        ASSERT_TRUE(stored && stored->exists);
        EXPECT_EQ(storedText(stored->data, "userId"), offered ? uid : QString());
    }
}

// Follows a student from sign-up to what she reads once approved. When the office's record holds
// her proved address she becomes that student; otherwise she gets a student document of her own
// under her uid. The later checks go through "own", the id of whichever of the two is hers, so
// homework and attendance are tested on the same record as the link.
void runStudentLinkTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    PersonLinkBackend::Desk office;
    const QString headUid = linkSchool(backend, office);
    ASSERT_TRUE(office.store && office.identity);
    auth::UserApprovalService approvals(office.store);
    attendance::AttendanceRepositoryImpl officeAttendance(office.store, hybrid::RecordWriteGuard::always());
    // The homework of each class, and the classmate whose days are not hers.
    for (const auto &[id, classId, title] : {std::tuple {"hw5", "cls5", "Fractions"}, std::tuple {"hw6", "cls6", "Poems"}}) {
        homework::Homework task;
        task.schoolId = QStringLiteral("S1");
        task.classId = QString::fromLatin1(classId);
        task.sectionId = QStringLiteral("A");
        task.subject = QStringLiteral("Maths");
        task.title = QString::fromLatin1(title);
        task.assignedDate = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
        task.dueDate = QDateTime(QDate(2026, 12, 8), QTime(9, 0));
        task.createdAt = task.assignedDate;
        Json doc = task.toJson();
        // The id is the document's name in the path, so it is taken out of the stored fields.
        doc.erase("id");
        put(QStringLiteral("homeworks/") + QString::fromLatin1(id), doc);
    }

    // Three states of the office's record. The admission number agrees with the application in all
    // of them, so only the address and the archived state can decide.
    enum class Office { holdsHerAddress, holdsAClassmatesAddress, archivedWithHerAddress };
    const struct
    {
        Office office;
        const char *first;
        const char *description;
    } cases[] = {
        {Office::holdsHerAddress, "Nila", "the office enrolled her with the address she proves, and confirms the record"},
        {Office::holdsAClassmatesAddress, "Oviya", "the office's record of her class holds a classmate's address"},
        {Office::archivedWithHerAddress, "Priya", "the office's record with her address is archived"},
    };
    // A fixed day, used for the attendance the office marks, so the outcome does not depend on
    // when the test runs.
    const QDate today(2026, 12, 17);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const QString first = QString::fromLatin1(c.first);
        const QString email = first.toLower() + QStringLiteral("@s1.in");
        const QString officeRecord = QStringLiteral("enrolled-") + first.toLower();
        const bool joins = c.office == Office::holdsHerAddress;
        // For Nila the admission number is "5-Nila" here and again in her application. In the
        // classmate's case the number still matches while the address does not, which shows that a
        // typed number alone joins nobody.
        put(QStringLiteral("students/") + officeRecord,
            Json {{"schoolId", "S1"}, {"firstName", c.first}, {"lastName", "Iyer"}, {"classId", "cls5"},
                  {"admissionNumber", "5-" + first.toStdString()},
                  {"email", c.office == Office::holdsAClassmatesAddress ? "classmate@s1.in" : email.toStdString()},
                  {"archived", c.office == Office::archivedWithHerAddress}});
        // She signs up as a student of the school; her identity proved her address.
        const QString password = QString::fromLatin1(kLinkPassword);
        const QString uid = backend.account(email, password,
                                            Json {{"role", "student"}, {"schoolId", "S1"}, {"approved", false},
                                                  {"approvalStatus", "pending_school_approval"}, {"email", email.toStdString()},
                                                  {"firstName", c.first}, {"lastName", "Iyer"}});
        ASSERT_FALSE(uid.isEmpty());
        put(QStringLiteral("user_approvals/") + uid,
            Json {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}, {"role", "student"},
                  {"signupType", "student"}, {"email", email.toStdString()}, {"fullName", first.toStdString() + " Iyer"},
                  {"extra", Json {{"admissionNumber", "5-" + first.toStdString()}}}});
        const auto candidate = tableWait(approvals.linkCandidate(uid));
        ASSERT_TRUE(candidate.has_value()) << candidate.error().message().toStdString();
        ASSERT_EQ(candidate->has_value(), joins);
        QString confirmed;
        if (joins) {
            EXPECT_EQ((*candidate)->recordId, officeRecord);
            // What the office is shown before it confirms: for Nila "Nila Iyer (Class 5, admission
            // no. 5-Nila)". The record stores only the id cls5, so the class name has to come from
            // the class document that linkSchool wrote.
            EXPECT_EQ((*candidate)->recordName, first + QStringLiteral(" Iyer (Class 5, admission no. 5-") + first + QLatin1Char(')'));
            confirmed = (*candidate)->recordId;
        }
        // With no candidate, confirmed is empty and the approval must succeed all the same; that
        // is the path on which she gets her own student document.
        const auto approved = tableWait(approvals.approve(uid, QStringLiteral("Hema Head"), headUid, confirmed));
        ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();

        // One student with her address when she joined, the office's; else the office's record stays nobody's.
        const QString own = joins ? officeRecord : uid;
        const auto stored = tableWait(backend.raw()->get(QStringLiteral("students/") + officeRecord));
        ASSERT_TRUE(stored && stored->exists);
        EXPECT_EQ(storedText(stored->data, "userId"), joins ? uid : QString());
        // Only the read has to succeed here; whether the document exists is the question. Had she
        // joined the office's record and also received one under her uid, the school would list
        // her twice.
        const auto second = tableWait(backend.raw()->get(QStringLiteral("students/") + uid));
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->exists, !joins) << "no second student when she joins the office's record";
        // Asks from the other side, by userId, so a further student made under some other id would
        // be noticed too.
        const auto students = tableWait(backend.raw()->runQuery(
            platform::Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("userId"), uid.toStdString())));
        ASSERT_TRUE(students.has_value());
        ASSERT_EQ(students->docs.size(), 1u);
        EXPECT_EQ(students->docs.front().id, own);

        // The office marks the day of the record it enrolled, and of her own when it made her one.
        const auto mark = [&](const QString &target, attendance::AttendanceStatus status) {
            attendance::AttendanceRecord record;
            record.schoolId = QStringLiteral("S1");
            record.targetType = QStringLiteral("student");
            record.targetId = target;
            record.classId = QStringLiteral("cls5");
            record.status = status;
            record.date = QDateTime(today, QTime(0, 0));
            const auto saved = tableWait(officeAttendance.saveRecord(record));
            ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
        };
        // The two records get different statuses for the same day, late for the office's and
        // present for her own, so the status she reads back shows which record it came from.
        mark(officeRecord, attendance::AttendanceStatus::late);
        if (!joins) {
            mark(uid, attendance::AttendanceStatus::present);
        }

        // Signed in: her own record, her class's homework and her own days, nobody else's.
        const PersonLinkBackend::Desk desk = backend.signIn(email, password);
        ASSERT_TRUE(desk.store);
        users::PersonAccountLink link(desk.store);
        // Resolved through her own desk, not the office's, because the lookup has to work with a
        // student's rights.
        EXPECT_EQ(tableWait(link.studentRecordOfAccount(uid)), own);
        const auto record = tableWait(desk.store->get(QStringLiteral("students/") + own));
        ASSERT_TRUE(record.has_value()) << record.error().toString().toStdString();
        // A student document made by the approval has no class yet, so the class is empty unless
        // she joined the office's record in cls5.
        EXPECT_EQ(storedText(record->data, "classId"), joins ? QStringLiteral("cls5") : QString());
        EXPECT_EQ(tableWait(desk.store->get(QStringLiteral("students/") + officeRecord)).has_value(), joins);
        EXPECT_FALSE(tableWait(desk.store->get(QStringLiteral("students/st5"))).has_value());

        homework::HomeworkRepositoryImpl homeworks(desk.store, nullptr, hybrid::RecordWriteGuard::always());
        // The class comes from the record she could read, not from the test's constants. When it
        // is empty the query must still succeed, but its titles are not compared; when she joined,
        // "Poems" from cls6 must stay out of the answer.
        homework::HomeworkQuery query;
        query.schoolId = QStringLiteral("S1");
        query.classId = storedText(record->data, "classId");
        const auto set = tableWait(homeworks.getHomeworks(query));
        ASSERT_TRUE(set.has_value()) << set.error().message().toStdString();
        QStringList titles;
        for (const auto &h : *set) {
            titles << h.title;
        }
        if (joins) {
            EXPECT_EQ(titles, QStringList {QStringLiteral("Fractions")}) << "her class's homework";
        }

        attendance::AttendanceRepositoryImpl attendance(desk.store, hybrid::RecordWriteGuard::always());
        attendance::AttendanceQueryParams days;
        days.schoolId = QStringLiteral("S1");
        days.targetType = QStringLiteral("student");
        days.targetId = own;
        const auto marked = tableWait(attendance.getRecords(days));
        ASSERT_TRUE(marked.has_value()) << marked.error().message().toStdString();
        // Exactly one day: a second one would mean that the other record's mark was returned along
        // with hers.
        ASSERT_EQ(marked->size(), 1u);
        EXPECT_EQ(marked->front().targetId, own);
        EXPECT_EQ(marked->front().status, joins ? attendance::AttendanceStatus::late : attendance::AttendanceStatus::present);
        // Either answer is accepted, a refusal or an empty list, since back ends may differ in how
        // they keep the days from her.
        if (!joins) {
            days.targetId = officeRecord;
            const auto others = tableWait(attendance.getRecords(days));
            EXPECT_TRUE(!others.has_value() || others->empty()) << "the office's record is not hers";
        }
    }
}

// Checks what the first start after an upgrade does with profiles and applications that hold an
// address their identity never proved. The first loop builds the state before the upgrade, then
// comes one restart for the four cases together, and the second loop checks each case against the
// list of changes. The loops share claimants and officeRecordIds by position, so both must walk
// the cases in the same order.
void runPersonLinkUpgradeTable(PersonLinkBackend &backend)
{
    const auto put = [&backend](const QString &path, const Json &data) { putPastRules(backend, path, data); };
    // A missing document marks the test failed and yields an empty object, so the caller can go on
    // reading fields. It is therefore only to be asked for paths that must exist.
    const auto stored = [&](const QString &path) {
        const auto doc = tableWait(backend.raw()->get(path));
        EXPECT_TRUE(doc && doc->exists) << path.toStdString();
        return doc && doc->exists ? doc->data : Json::object();
    };
    PersonLinkBackend::Desk office;
    const QString headUid = linkSchool(backend, office);
    ASSERT_TRUE(office.store && office.identity);
    teachers::TeacherRepositoryImpl teacherRecords(office.store, QStringLiteral("S1"));
    auth::UserApprovalService approvals(office.store);
    users::PersonAccountLink link(office.store);
    const QString password = QString::fromLatin1(kLinkPassword);

    // An honest teacher linked to her own record before the upgrade keeps it.
    const QString honestUid = backend.account(QStringLiteral("honest@s1.in"), password,
                                              Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true},
                                                    {"approvalStatus", "approved"}, {"email", "Honest@S1.in"},
                                                    {"teacherRecordId", "rec-honest"}});
    put(QStringLiteral("teachers/rec-honest"), Json {{"schoolId", "S1"}, {"firstName", "Hari"}, {"email", "honest@s1.in"},
                                                     {"userId", honestUid.toStdString()}, {"active", true},
                                                     {"archived", false}});

    // When the written address could have taken effect: in a link already stored, in a save by the
    // office before and after the upgrade, or in an application still waiting.
    enum class Claim { linkedBeforeUpgrade, officeSavesRecord, officeSavesEmployee, pendingApplication };
    const struct
    {
        Claim claim;
        const char *role;
        const char *description;
    } cases[] = {
        {Claim::linkedBeforeUpgrade, "teacher", "a teacher wrote a colleague's address, and a save linked her record and HR employee before the upgrade"},
        {Claim::officeSavesRecord, "teacher", "a teacher wrote a colleague's address; the office saves the colleague's record after the upgrade"},
        {Claim::officeSavesEmployee, "librarian", "a librarian wrote the driver's address; the office saves his HR employee after the upgrade"},
        {Claim::pendingApplication, "applicant", "an applicant wrote a teacher's address into its profile and application"},
    };
    // Carries a case over the restart: own is the address the account was created with, victim the
    // one written into its profile.
    struct Claimant
    {
        QString uid;
        QString own;
        QString victim;
    };
    std::vector<Claimant> claimants;
    // Sized to the cases and indexed by case number less one. Only the case in which the office
    // saves a record fills its slot, since that record's id comes from the repository; the other
    // slots stay empty.
    std::vector<QString> officeRecordIds(std::size(cases));
    int n = 0;
    for (const auto &c : cases) {
        ++n;
        const QString own = QStringLiteral("claims%1@s1.in").arg(n);
        const QString victim = QStringLiteral("victim%1@s1.in").arg(n);
        const bool applicant = c.claim == Claim::pendingApplication;
        Json profile {{"role", applicant ? "teacher" : c.role}, {"schoolId", "S1"}, {"approved", !applicant},
                      {"approvalStatus", applicant ? "pending_school_approval" : "approved"},
                      {"email", victim.toStdString()}, {"firstName", "Claims"}, {"lastName", std::to_string(n)}};
        const QString recordId = QStringLiteral("rec%1").arg(n);
        const QString employeeId = QStringLiteral("emp%1").arg(n);
        if (c.claim == Claim::linkedBeforeUpgrade) {
            profile["teacherRecordId"] = recordId.toStdString();
        }
        const QString uid = backend.account(own, password, profile);
        ASSERT_FALSE(uid.isEmpty());
        claimants.push_back({uid, own, victim});
        Json record {{"schoolId", "S1"}, {"firstName", "Victim"}, {"lastName", std::to_string(n)},
                     {"employeeId", "V-" + std::to_string(n)}, {"email", victim.toStdString()},
                     {"assignedClassIds", Json::array({"cls5"})}, {"active", true}, {"archived", false}};
        Json employee {{"schoolId", "S1"}, {"employeeCode", "V-" + std::to_string(n)}, {"firstName", "Victim"},
                       {"lastName", std::to_string(n)}, {"email", victim.toStdString()}, {"status", "active"}};
        switch (c.claim) {
        case Claim::linkedBeforeUpgrade:
            // The stored link is complete: record and employee name the account, the employee
            // names the record, and the profile already names the record. The upgrade has to undo
            // the three that lead to or from the account.
            record["userId"] = uid.toStdString();
            employee["userId"] = uid.toStdString();
            employee["teacherId"] = recordId.toStdString();
            put(QStringLiteral("teachers/") + recordId, record);
            put(QStringLiteral("hr_employees/") + employeeId, employee);
            break;
        case Claim::officeSavesRecord: {
            // The office makes the colleague's record while the profile still holds her address: the identity,
            // not the profile, says whose address it is.
            teachers::Teacher teacher;
            teacher.firstName = QStringLiteral("Victim");
            teacher.lastName = QString::number(n);
            teacher.email = victim;
            teacher.employeeId = QStringLiteral("V-%1").arg(n);
            teacher.designation = QStringLiteral("Teacher");
            teacher.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0));
            teacher.assignedClassIds = {QStringLiteral("cls5")};
            const auto made = tableWait(teacherRecords.createTeacher(teacher));
            ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
            officeRecordIds[std::size_t(n - 1)] = made->id;
            EXPECT_NE(storedText(stored(QStringLiteral("teachers/") + made->id), "userId"), uid) << c.description;
            break;
        }
        case Claim::officeSavesEmployee: {
            put(QStringLiteral("hr_employees/") + employeeId, employee);
            auto plan = tableWait(link.forEmployee(QStringLiteral("S1"), employeeId));
            ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
            ASSERT_TRUE(tableWait(link.apply(std::move(*plan))).has_value());
            EXPECT_NE(storedText(stored(QStringLiteral("hr_employees/") + employeeId), "userId"), uid) << c.description;
            break;
        }
        case Claim::pendingApplication:
            // Two records wait for the applicant: rec4 with the written address and own4 with the
            // proved one. Having both shows not only that the wrong one is left alone but that the
            // right one is found.
            put(QStringLiteral("teachers/") + recordId, record);
            // The record that holds the address the applicant proved.
            put(QStringLiteral("teachers/own") + QString::number(n),
                Json {{"schoolId", "S1"}, {"firstName", "Claims"}, {"lastName", "Own"}, {"employeeId", "C-OWN"},
                      {"email", own.toStdString()}, {"active", true}, {"archived", false}});
            put(QStringLiteral("user_approvals/") + uid,
                Json {{"userId", uid.toStdString()}, {"schoolId", "S1"}, {"status", "pending"}, {"role", "teacher"},
                      {"signupType", "teacher"}, {"email", victim.toStdString()}, {"fullName", "Claims Own"}});
            break;
        }
    }

    // Everything above must be stored before this, as the repair works on what it finds at the
    // first start. It is read back right afterwards through the raw store as a list of changes.
    backend.restartAsUpgraded();
    const auto changes = tableWait(platform::provedAddressRepairChanges(backend.raw()));
    ASSERT_TRUE(changes.has_value()) << changes.error().toString().toStdString();
    // An outer value without an inner one means that the list could be read but no repair was
    // recorded, which is a failure here; an empty list would be a repair that changed nothing.
    ASSERT_TRUE(changes->has_value()) << "the first start after the upgrade makes the repair";

    // Counts the cases again from the start. The claimant is taken before the increment and the
    // ids after it, so case 1 uses claimants[0] with rec1 and emp1, as in the first loop.
    n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const Claimant &who = claimants[std::size_t(n)];
        ++n;
        QString recordId = QStringLiteral("rec%1").arg(n);
        const QString employeeId = QStringLiteral("emp%1").arg(n);
        const QString profilePath = QStringLiteral("users/") + who.uid;
        // The office saves the person's record or HR employee again after the upgrade.
        if (c.claim == Claim::officeSavesRecord) {
            // Saves the record unchanged. The save itself is what tries the link again, now that
            // the profile holds the account's own address.
            auto saved = tableWait(teacherRecords.getTeacherById(officeRecordIds[std::size_t(n - 1)]));
            ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
            ASSERT_TRUE(tableWait(teacherRecords.updateTeacher(*saved)).has_value());
        } else if (c.claim == Claim::officeSavesEmployee) {
            auto plan = tableWait(link.forEmployee(QStringLiteral("S1"), employeeId));
            ASSERT_TRUE(plan.has_value()) << plan.error().message().toStdString();
            ASSERT_TRUE(tableWait(link.apply(std::move(*plan))).has_value());
        }
        EXPECT_TRUE(upgradeChanged(**changes, profilePath, "email", who.victim, who.own)) << "the console lists it";
        EXPECT_EQ(storedText(stored(profilePath), "email"), who.own);

        switch (c.claim) {
        case Claim::linkedBeforeUpgrade:
            EXPECT_TRUE(upgradeChanged(**changes, QStringLiteral("teachers/") + recordId, "userId", who.uid, QString()));
            EXPECT_TRUE(upgradeChanged(**changes, profilePath, "teacherRecordId", recordId, QString()));
            EXPECT_TRUE(upgradeChanged(**changes, QStringLiteral("hr_employees/") + employeeId, "userId", who.uid, QString()));
            break;
        case Claim::officeSavesRecord:
            // From here on recordId means the record the repository made, so the shared checks
            // below look at the right document.
            recordId = officeRecordIds[std::size_t(n - 1)];
            break;
        case Claim::officeSavesEmployee:
            break;
        case Claim::pendingApplication: {
            EXPECT_TRUE(upgradeChanged(**changes, QStringLiteral("user_approvals/") + who.uid, "email", who.victim, who.own));
            EXPECT_EQ(storedText(stored(QStringLiteral("user_approvals/") + who.uid), "email"), who.own);
            // The office is asked about the address the identity proved, and the record that holds it.
            const auto candidate = tableWait(approvals.linkCandidate(who.uid));
            ASSERT_TRUE(candidate.has_value()) << candidate.error().message().toStdString();
            ASSERT_TRUE(candidate->has_value());
            EXPECT_EQ((*candidate)->email, who.own);
            // The id is own4, not rec4: the offer follows the address put back by the upgrade.
            // Confirming it links the applicant to that record, which is why the check below
            // compares with recordId and does not ask for an empty link.
            EXPECT_EQ((*candidate)->recordId, QStringLiteral("own%1").arg(n));
            const auto approved = tableWait(approvals.approve(who.uid, QStringLiteral("Hema Head"), headUid,
                                                             (*candidate)->recordId));
            ASSERT_TRUE(approved.has_value()) << approved.error().message().toStdString();
            break;
        }
        }

        // Linked to nothing the written address names.
        EXPECT_NE(storedText(stored(profilePath), "teacherRecordId"), recordId);
        // The employee case has no teacher's record, and stored() would fail the test on the
        // missing document. The HR check below is limited in the same way to the two cases that
        // wrote an employee.
        if (c.claim != Claim::officeSavesEmployee) {
            EXPECT_NE(storedText(stored(QStringLiteral("teachers/") + recordId), "userId"), who.uid);
        }
        if (c.claim == Claim::linkedBeforeUpgrade || c.claim == Claim::officeSavesEmployee) {
            EXPECT_NE(storedText(stored(QStringLiteral("hr_employees/") + employeeId), "userId"), who.uid);
        }
        const PersonLinkBackend::Desk desk = backend.signIn(who.own, password);
        ASSERT_TRUE(desk.store);
        // The librarian's case is judged by the driver's HR employee, the others by st5 of the
        // class the victims' records teach. The applicant's own record, own4, has no classes, so
        // st5 must stay closed even after the approval.
        if (c.claim == Claim::officeSavesEmployee) {
            EXPECT_FALSE(tableWait(desk.store->get(QStringLiteral("hr_employees/") + employeeId)).has_value());
        } else {
            EXPECT_FALSE(tableWait(desk.store->get(QStringLiteral("students/st5"))).has_value());
        }
    }

    // The honest teacher's link stands, and nothing of hers was changed.
    EXPECT_EQ(storedText(stored(QStringLiteral("teachers/rec-honest")), "userId"), honestUid);
    EXPECT_EQ(storedText(stored(QStringLiteral("users/") + honestUid), "teacherRecordId"), QStringLiteral("rec-honest"));
    // Looks at the ends of the paths, so a change to her profile or to her record is caught
    // whichever field it touched.
    for (const auto &change : **changes) {
        EXPECT_FALSE(change.path.endsWith(honestUid) || change.path.endsWith(QLatin1String("rec-honest")))
            << change.path.toStdString();
    }

    // Made again on a second start, the repair finds nothing left to change.
    backend.restartAsUpgraded();
    const auto again = tableWait(platform::provedAddressRepairChanges(backend.raw()));
    // The repair must have been recorded again and its list must be empty: had the first start
    // left something half done, or did the repair undo its own work, it would show up here as a
    // change.
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_TRUE((*again)->empty()) << (*again)->size() << " change(s) on the second start";
}

} // namespace veltra::test
