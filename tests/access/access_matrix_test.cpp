// Every role, in its own school and in another one, against the access rules: each cell allowed or
// refused as the table says, and no cross-school read or write for anyone but the operator.
#include "access_test_support.h"

#include "veltra/platform/access_rules.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/file_storage.h"

#include <QTemporaryDir>

using namespace veltra;
using namespace veltra::platform;

namespace {

// Runs roles and documents against the checked store, file storage and push topics, and compares
// each answer with an expectation written by hand. Tests seed with put, sign in with signInAs and
// then ask store, while raw serves to fetch versions and clear documents past the checks. Two
// tables carry the broad tests: kMatrixRows, turned into documents by rowDocument, for refusals
// across schools, and roleRows for the work of each role in its own school. Documents those tests
// change or delete are put back before the next cell, and cell counts at the end show that no
// combination was skipped.
const QStringList kMatrixRoles {
    QStringLiteral("superadmin"),       QStringLiteral("schooladmin"),   QStringLiteral("campusadmin"),
    QStringLiteral("principal"),        QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
    QStringLiteral("classteacher"),     QStringLiteral("accountant"),    QStringLiteral("librarian"),
    QStringLiteral("receptionist"),     QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
    QStringLiteral("hrmanager"),        QStringLiteral("parent"),        QStringLiteral("student")};

// The operator is deliberately not counted here. Callers settle "superadmin" first or leave that
// role out of their loop, since its reach does not depend on a school.
bool matrixIsAdmin(const QString &role)
{
    return role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
        || role == QLatin1String("principal") || role == QLatin1String("viceprincipal");
}

// The order matters: int(op) is the index into kMatrixOpNames.
enum class MatrixOp { read, query, write, remove };
// MatrixOp::remove has the value 3 and prints as "delete". If the two lists fall out of step the
// tests still pass or fail correctly, but their messages name the wrong operation.
const char *const kMatrixOpNames[] = {"read", "query", "write", "delete"};

// What the rules are meant to say, written out independently of them.
bool matrixExpected(const QString &role, bool own, const QString &collection, MatrixOp op)
{
    // The order of these first two checks carries the table: the operator is settled before the
    // school is looked at, and everything after them speaks only of a role in its own school.
    if (role == QLatin1String("superadmin")) {
        return true;
    }
    // No collection is excepted, so a rule that opens one of the five collections to a
    // neighbouring school fails in every non-operator row.
    if (!own) {
        return false;
    }
    const bool admin = matrixIsAdmin(role);
    // The same answer for all four operations. The account tried is always the peer's, never the
    // signed-in one, so what a person may do with their own account is not covered by this table.
    if (collection == QLatin1String("users")) {
        return admin;
    }
    if (op == MatrixOp::read || op == MatrixOp::query) {
        // The school's own settings and record every member; students and payments the roles that work on them.
        if (collection == QLatin1String("students")) {
            // The two teacher roles belong here only because seedSchool assigns them the student's
            // class, C_S1 for st_S1. Without that record the expectation would be wrong for them.
            // Inventory manager, HR manager, parent and student get false.
            return admin || QStringList {QStringLiteral("teacher"), QStringLiteral("classteacher"), QStringLiteral("accountant"),
                                         QStringLiteral("receptionist"), QStringLiteral("librarian"),
                                         QStringLiteral("transportmanager")}.contains(role);
        }
        if (collection == QLatin1String("fee_payments")) {
            return admin || role == QLatin1String("accountant");
        }
        // What is left at this point is "settings" and "schools", which each role reads in its own
        // school.
        return true;
    }
    // Comes before the general answer for administrators, because even they neither change nor
    // delete the record of their school.
    if (collection == QLatin1String("schools")) {
        return false;
    }
    if (collection == QLatin1String("fee_payments")) {
        return admin || role == QLatin1String("accountant");
    }
    // Reached for "students" and "settings": only the four administrator roles write and delete
    // them.
    return admin;
}

class AccessMatrixTest : public test::AccessTest
{
protected:
    // Signs in as an approved account of `role`: of school S1 and its tenant, the operator of none. Answers the uid.
    QString signInAsApproved(const QString &role)
    {
        // The uid follows the pattern used in the teachers' records, where userId is
        // "actor_teacher" or "actor_classteacher". Changing it here alone would cut the teachers
        // off from their classes.
        const QString uid = QStringLiteral("actor_") + role;
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        // The tenant follows the seeded school: S1 belongs to TS1. The operator must carry
        // neither, so that its access cannot be explained by membership.
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
            profile["tenantId"] = "TS1";
        }
        signInAs(uid, profile);
        return uid;
    }

    // The records of school `school` that the matrix reads and writes.
    void seedSchool(const QString &school)
    {
        // Every value is derived from the school id: for S1 the peer is users/peer_S1, the student
        // st_S1 sits in class C_S1, and the school has code CS1 and tenant TS1. targetPath and
        // attempt rely on these patterns.
        const std::string s = school.toStdString();
        put(QStringLiteral("users/peer_") + school,
            Json {{"role", "teacher"}, {"schoolId", s}, {"approved", true}, {"firstName", "Peer"}});
        put(QStringLiteral("students/st_") + school, Json {{"schoolId", s}, {"name", "Asha"}, {"classId", "C_" + s}});
        // The teachers of the school teach the student's class.
        for (const char *role : {"teacher", "classteacher"}) {
            const std::string uid = std::string("actor_") + role;
            // The S2 record gets the suffix "_other" but keeps the same userId, so it does not
            // overwrite the S1 one. The teacher is thus linked to C_S2 as well, and a refusal on
            // st_S2 has to come from the school and not from an unassigned class.
            put(QStringLiteral("teachers/") + QString::fromStdString(uid) + (school == QLatin1String("S1") ? "" : "_other"),
                Json {{"schoolId", s}, {"userId", uid}, {"assignedClassIds", {"C_" + s}}});
        }
        put(QStringLiteral("fee_payments/fp_") + school, Json {{"schoolId", s}, {"amount", 1200}});
        put(QStringLiteral("settings/set_") + school, Json {{"schoolId", s}, {"theme", "light"}});
        put(QStringLiteral("schools/") + school,
            Json {{"name", "School " + s}, {"schoolCode", "C" + s}, {"active", true}, {"tenantId", "T" + s}});
    }

    QString targetPath(const QString &collection, const QString &school) const
    {
        // A school's document has the bare school id and no prefix, so it cannot go through the
        // map below.
        if (collection == QLatin1String("schools")) {
            return QStringLiteral("schools/") + school;
        }
        static const std::map<QString, QString> prefixes {{QStringLiteral("users"), QStringLiteral("users/peer_")},
                                                          {QStringLiteral("students"), QStringLiteral("students/st_")},
                                                          {QStringLiteral("fee_payments"), QStringLiteral("fee_payments/fp_")},
                                                          {QStringLiteral("settings"), QStringLiteral("settings/set_")}};
        // at() throws for a collection the map does not hold, so a collection added to the test
        // needs its prefix here, matching the id that seedSchool gives it.
        return prefixes.at(collection) + school;
    }

    // Answers nothing when the operation was allowed and the error when it was refused, which lets
    // the caller check both the outcome and the kind of refusal.
    std::optional<PlatformError> attempt(const QString &collection, const QString &school, MatrixOp op)
    {
        const QString path = targetPath(collection, school);
        switch (op) {
        case MatrixOp::read: {
            const auto got = wait(store->get(path));
            return got ? std::nullopt : std::optional(got.error());
        }
        case MatrixOp::query: {
            Query query(collection);
            // A school's document is seeded without a schoolId field, so it is looked up by its
            // code: "C" and "S1" give "CS1".
            query = collection == QLatin1String("schools")
                ? query.whereEqualTo(QStringLiteral("schoolCode"), ("C" + school).toStdString())
                : query.whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
            const auto got = wait(store->runQuery(query));
            if (!got) {
                return got.error();
            }
            // A query leaves out the documents the caller may not read.
            const bool found = std::any_of(got->docs.begin(), got->docs.end(),
                                           [&](const DocumentSnapshot &doc) { return doc.path == path; });
            // A query may refuse outright or succeed without the document. The second case is
            // turned into the same "permission-denied" error, so the caller treats both as one
            // refusal.
            return found ? std::nullopt
                         : std::optional(PlatformError {QStringLiteral("permission-denied"), QStringLiteral("left out")});
        }
        case MatrixOp::write: {
            const char *fieldName = collection == QLatin1String("users") ? "firstName" : "note";
            // The change names the version of the copy it was made from, as every writer of an existing record does.
            const auto held = wait(raw->get(path));
            // A read that fails in the raw store is handed back with its own error, so the
            // caller's check for "permission-denied" can tell it from a refusal by the rules.
            if (!held) {
                return held.error();
            }
            // The merge flag is true, so only the one field changes and the record keeps the
            // schoolId and classId the rules look at. A record without a syncRevision yields a
            // null Json as the expected value.
            WriteOperation change {WriteOperation::Kind::Set, path, Json {{fieldName, "changed"}}, true,
                                   WritePrecondition {true, QStringLiteral("syncRevision"),
                                                      held->data.value("syncRevision", Json())}};
            WriteBatch changed;
            changed.write(std::move(change));
            const auto written = wait(store->commit(std::move(changed)));
            return written ? std::nullopt : std::optional(written.error());
        }
        case MatrixOp::remove: {
            const auto removed = wait(store->remove(path));
            return removed ? std::nullopt : std::optional(removed.error());
        }
        }
        // Each of the four operations returns inside the switch; this only gives the function a
        // value after it.
        return std::nullopt;
    }
};

} // namespace

TEST_F(AccessMatrixTest, RolesBySchoolAndOperation)
{
    const QStringList collections {QStringLiteral("users"), QStringLiteral("students"),
                                   QStringLiteral("fee_payments"), QStringLiteral("settings"),
                                   QStringLiteral("schools")};
    int crossSchoolAllowed = 0;
    int cells = 0;
    for (const QString &role : kMatrixRoles) {
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            for (const QString &collection : collections) {
                for (const MatrixOp op : {MatrixOp::read, MatrixOp::query, MatrixOp::write, MatrixOp::remove}) {
                    // Both schools are seeded again for every single cell, because the cell before
                    // may have changed or deleted a record. Without this a write after an allowed
                    // delete would meet an absent document and say nothing about the role.
                    seedSchool(QStringLiteral("S1"));
                    seedSchool(QStringLiteral("S2"));
                    const auto error = attempt(collection, school, op);
                    const bool allowed = !error.has_value();
                    const bool expected = matrixExpected(role, own, collection, op);
                    ++cells;
                    // Compared both ways: an operation that is allowed against the table fails
                    // just as one that is refused against it.
                    EXPECT_EQ(allowed, expected)
                        << role.toStdString() << (own ? " own " : " other ") << collection.toStdString() << ' '
                        << kMatrixOpNames[int(op)] << ": " << (error ? error->toString().toStdString() : "allowed");
                    if (error) {
                        // A refusal must be one by the access rules. A conflict of versions or an
                        // unknown document would also produce an error, and would otherwise pass
                        // for a correct "no".
                        EXPECT_TRUE(error->is("permission-denied")) << error->toString().toStdString();
                    }
                    // Counted apart from the table, so that a mistake in matrixExpected that
                    // allowed a foreign school would still be noticed at the end.
                    if (!own && allowed && role != QLatin1String("superadmin")) {
                        ++crossSchoolAllowed;
                    }
                }
            }
        }
    }
    // 15 roles, 2 schools, 5 collections and 4 operations make 600 cells. A role or collection
    // added to the lists needs its factor changed here.
    EXPECT_EQ(cells, 15 * 2 * 5 * 4);
    EXPECT_EQ(crossSchoolAllowed, 0);
}

TEST_F(AccessMatrixTest, StorageAreasAndPushTopicsBySchool)
{
    // Declared before the storage that writes into it: locals are destroyed in reverse order, so
    // the directory is removed after its users are gone.
    QTemporaryDir root;
    auto embedded = std::make_shared<EmbeddedFileStorage>(root.path());
    // The checked storage wraps the embedded one and takes the raw document store beside it, since
    // the right to an attachment follows the record it belongs to. The embedded storage stays in
    // use below for seeding past the checks.
    AuthorizedFileStorage files(embedded, access, nullptr, raw);
    // The records whose files the areas below hold.
    for (const char *school : {"S1", "S2"}) {
        // Only the students are put here, no teachers' records. Teacher and classteacher therefore
        // have no class assigned in this test, which is why the attachment case does not list them
        // as readers although the document matrix does.
        put(QStringLiteral("students/st_") + QString::fromLatin1(school),
            Json {{"schoolId", school}, {"name", "Asha"}, {"classId", std::string("C_") + school}});
    }
    int crossSchoolAllowed = 0;
    for (const QString &role : kMatrixRoles) {
        Json profile {{"role", role.toStdString()}, {"approved", true}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(QStringLiteral("actor_") + role, profile);
        const bool isOperator = role == QLatin1String("superadmin");
        // The operator is already part of this, yet the HR case still has to ask for "operator or
        // own school", because administrators and HR managers hold the role but not the reach.
        const bool hrRole = isOperator || matrixIsAdmin(role) || role == QLatin1String("hrmanager");
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            struct Case
            {
                QString path;
                bool mayWrite;
                bool mayRead;
            };
            // For S1 the paths become attachments/S1/student/st_S1/report.pdf and
            // hr/S1/E1/contract.pdf; arg() fills both places of %1 at once. The two permissions
            // differ for the attachment: an accountant, for one, reads it in its own school but
            // does not write it.
            const Case cases[] = {
                // A record's files, as its rule decides (the student record "st_<school>": the administrators
                // write it; its readers who need no class or family link read it).
                {QStringLiteral("attachments/%1/student/st_%1/report.pdf").arg(school),
                 isOperator || (own && matrixIsAdmin(role)),
                 isOperator || (own && (matrixIsAdmin(role) || role == QLatin1String("accountant")
                                        || role == QLatin1String("receptionist") || role == QLatin1String("librarian")
                                        || role == QLatin1String("transportmanager")))},
                {QStringLiteral("hr/%1/E1/contract.pdf").arg(school), hrRole && (isOperator || own), hrRole && (isOperator || own)},
            };
            for (const Case &c : cases) {
                // The file is laid down past the checks before each case, so the two reads below
                // find one even when the role's own write was refused. Otherwise an absent file
                // would look like a refusal.
                ASSERT_TRUE(QCoro::waitFor(embedded->putData(c.path, QByteArray("seed"))).has_value());
                const bool wrote = QCoro::waitFor(files.putData(c.path, QByteArray("bytes"))).has_value();
                const bool readUrl = QCoro::waitFor(files.getDownloadUrl(c.path)).has_value();
                // The metadata has to follow the same right as the download address; both are
                // compared with mayRead, so neither can tell more than the other.
                const bool readMeta = QCoro::waitFor(files.getMetadata(c.path)).has_value();
                EXPECT_EQ(wrote, c.mayWrite) << role.toStdString() << ' ' << c.path.toStdString();
                EXPECT_EQ(readUrl, c.mayRead) << role.toStdString() << ' ' << c.path.toStdString();
                EXPECT_EQ(readMeta, c.mayRead) << role.toStdString() << ' ' << c.path.toStdString();
                if (!own && !isOperator) {
                    // Each of the three results adds 0 or 1, so any foreign access that succeeds
                    // makes the final sum differ from zero.
                    crossSchoolAllowed += int(wrote) + int(readUrl) + int(readMeta);
                }
            }
            // Taken anew for each school in the loop from the account signed in above; the topic
            // rule decides on this subject and the topic's name alone.
            const AccessSubject subject = QCoro::waitFor(access->subject());
            // For a teacher and S2 these are "school_S2" and "school_S2_teacher". The second
            // carries the subject's own role, so only the school can be the reason to refuse it.
            for (const QString &topic : {QStringLiteral("school_") + school,
                                         QStringLiteral("school_%1_%2").arg(school, role)}) {
                const bool allowed = AccessRules::maySubscribe(subject, topic);
                EXPECT_EQ(allowed, isOperator || own) << role.toStdString() << ' ' << topic.toStdString();
                if (!own && !isOperator) {
                    crossSchoolAllowed += int(allowed);
                }
            }
            // These topics name no school and are open to each role tried, for its own role name;
            // the line after next asks for the operator's topic, which the other roles must not
            // get.
            EXPECT_TRUE(AccessRules::maySubscribe(subject, QStringLiteral("all_users")));
            EXPECT_TRUE(AccessRules::maySubscribe(subject, QStringLiteral("role_") + role));
            EXPECT_EQ(AccessRules::maySubscribe(subject, QStringLiteral("role_superadmin")), isOperator);
        }
    }
    EXPECT_EQ(crossSchoolAllowed, 0);
}

namespace {

// Every collection of the access-rule table, with the document the matrix below tries in each school. A
// collection with a rule and no row here fails `EveryCollectionOfTheTableHasARow`.
enum class RowKind {
    // A school-owned document ("schoolId"), made by rules::schoolOwned (its readers include administrators).
    owned,
    // A document whose id is the school id, made by rules::schoolDocument.
    keyed,
    // A rule of its own; the document carries the school as its rule reads it.
    own,
};

struct MatrixRow
{
    const char *collection;
    // Used twice: rowDocument gives a keyed row the school id as its document id, and the preview
    // check at the end of the refusal test passes over rows marked own.
    RowKind kind;
};

// Compared with the standard rules in both directions, so a collection cannot be added or dropped
// on one side only. A new nested collection, or one whose rule finds the school in another record,
// also needs a branch in rowDocument; the plain document would not exercise its rule.
const MatrixRow kMatrixRows[] = {
    {"users", RowKind::own}, {"users/*/tokens", RowKind::own}, {"user_approvals", RowKind::own},
    {"schools", RowKind::own}, {"saas_tenants", RowKind::own}, {"saas_tenants/*/lifecycle_holds", RowKind::own},
    {"school_codes", RowKind::own},
    {"school_directory", RowKind::own}, {"saas_branches", RowKind::own}, {"saas_branding", RowKind::own},
    {"saas_domains", RowKind::own}, {"saas_usage_events", RowKind::own}, {"audit_logs", RowKind::own},
    {"chatRooms", RowKind::own}, {"chatRooms/*/messages", RowKind::own}, {"notifications", RowKind::own},
    {"helpdesk_complaints", RowKind::own}, {"helpdesk_suggestions", RowKind::own},
    {"helpdesk_service_requests", RowKind::own}, {"support_tickets", RowKind::own},
    {"platform_activities", RowKind::own}, {"mail", RowKind::own}, {"faqs", RowKind::owned},
    {"communication_config", RowKind::own}, {"fin_accounts", RowKind::own}, {"fin_journal_entries", RowKind::own},
    {"fin_journal_sources", RowKind::own}, {"fin_account_balances", RowKind::own}, {"hr_employees", RowKind::own},
    {"hr_leave_requests", RowKind::own}, {"hr_leave_balances", RowKind::own}, {"hr_documents", RowKind::own},
    {"hr_crm_leads", RowKind::own}, {"hr_performance_reviews", RowKind::own}, {"hr_job_openings", RowKind::own},
    {"hr_applications", RowKind::own}, {"hr_salary_structures", RowKind::own}, {"hr_payslips", RowKind::own},
    {"hr_payroll_runs", RowKind::own}, {"hr_payroll_locks", RowKind::own}, {"salary_records", RowKind::own},
    {"ai_settings", RowKind::own}, {"ai_prompts", RowKind::own}, {"campus_sage_conversations", RowKind::own},
    {"ai_usage_events", RowKind::own}, {"ai_usage_counters", RowKind::owned}, {"ai_conversations", RowKind::own},
    {"saas_tenant_bootstrap", RowKind::own}, {"saas_onboarding", RowKind::own}, {"school_profile", RowKind::keyed},
    {"settings", RowKind::owned}, {"students", RowKind::owned}, {"student_profile_extensions", RowKind::owned},
    {"student_status_history", RowKind::owned}, {"student_transfers", RowKind::owned},
    {"student_promotion_runs", RowKind::owned}, {"parents", RowKind::owned}, {"teachers", RowKind::owned}, {"teacher_directory", RowKind::owned},
    {"teacher_assignments", RowKind::owned}, {"substitute_assignments", RowKind::owned}, {"staff", RowKind::owned},
    {"attendance", RowKind::owned}, {"student_marks", RowKind::own}, {"homeworks", RowKind::owned},
    {"examinations", RowKind::owned}, {"exam_schedules", RowKind::owned}, {"report_cards", RowKind::own},
    {"exam_marks_locks", RowKind::owned}, {"result_processing_claims", RowKind::owned},
    {"homework_submissions", RowKind::own}, {"fee_structures", RowKind::owned}, {"fee_ledgers", RowKind::owned},
    {"fee_payments", RowKind::owned}, {"fee_receipts", RowKind::owned}, {"fee_receipt_sequences", RowKind::owned},
    {"fee_concessions", RowKind::owned}, {"fee_late_fees", RowKind::owned}, {"payment_transactions", RowKind::owned}, {"fee_refunds", RowKind::owned},
    {"payment_webhook_events", RowKind::owned},
    {"payment_config", RowKind::keyed}, {"academic_years", RowKind::owned}, {"academic_session_state", RowKind::owned},
    {"classes", RowKind::owned}, {"subjects", RowKind::owned}, {"terms", RowKind::owned}, {"exams", RowKind::owned},
    {"events", RowKind::owned}, {"academic_events", RowKind::owned}, {"timetable_periods", RowKind::owned},
    {"entity_custom_fields", RowKind::owned}, {"student_custom_fields", RowKind::owned},
    {"import_history", RowKind::owned}, {"admissions", RowKind::owned}, {"admission_history", RowKind::owned},
    {"communication_logs", RowKind::owned}, {"communication_queue", RowKind::owned}, {"notices", RowKind::own},
    {"notice_lifecycle", RowKind::owned}, {"message_templates", RowKind::own},
    {"communication_campaigns", RowKind::owned}, {"hr_departments", RowKind::owned},
    {"hr_designations", RowKind::owned}, {"hr_holidays", RowKind::owned}, {"school_settings", RowKind::keyed},
    {"saas_role_templates", RowKind::owned}, {"reports", RowKind::owned}, {"library_books", RowKind::owned},
    {"library_transactions", RowKind::owned}, {"library_renewals", RowKind::owned},
    {"library_reservations", RowKind::owned}, {"library_member_loans", RowKind::owned},
    {"visitor_entries", RowKind::owned}, {"visitor_gatepasses", RowKind::owned}, {"visitor_staffexits", RowKind::owned},
    {"schools/*/inventory_items", RowKind::owned}, {"schools/*/inventory_categories", RowKind::owned}, {"schools/*/inventory_vendors", RowKind::owned},
    {"schools/*/inventory_transactions", RowKind::owned}, {"schools/*/inventory_units", RowKind::owned},
    {"schools/*/inventory_warehouses", RowKind::owned}, {"schools/*/purchase_entries", RowKind::owned},
    {"inventory_fixed_assets", RowKind::owned}, {"transport_routes", RowKind::owned},
    {"transport_vehicles", RowKind::owned}, {"transport_drivers", RowKind::owned},
    {"transport_driver_profiles", RowKind::owned},
    {"transport_assignments", RowKind::owned}, {"transport_assignment_history", RowKind::owned},
    {"transport_trip_logs", RowKind::owned}, {"hostel_rooms", RowKind::owned}, {"visitor_logs", RowKind::owned},
    {"platform_stats", RowKind::own}, {"school_stats", RowKind::keyed}, {"activities", RowKind::owned},
    {"sections", RowKind::own}, {"accounting_transactions", RowKind::owned}, {"daily_tasks", RowKind::own},
    {"compliance_items", RowKind::owned}, {"compliance_history", RowKind::owned}, {"documents", RowKind::own}, {"link_reviews", RowKind::owned},
};

// The document of the row in school `s` (and, for nested collections, its parent), and the documents its
// rule reads beside it.
struct RowDocument
{
    QString path;
    Json data;
    // Pairs of path and data that the caller puts before the document itself. They are filled
    // where the school cannot be read from the document, such as the room of a chat message or the
    // class of a section.
    std::vector<std::pair<QString, Json>> beside;
};

// Builds the same document every time for the same row and school, so the tests can call it once
// to seed, again to know the path to try, and use its data to put the document back. The special
// cases come first and the plain form is the fallback at the end.
RowDocument rowDocument(const MatrixRow &row, const QString &school)
{
    const std::string s = school.toStdString();
    const QString collection = QString::fromLatin1(row.collection);
    // For S1 this names tenant TS1, user peer_S1, student st_S1 and class C_S1. The people are
    // never the accounts signed in by the tests using it, so no right to one's own record comes
    // into play.
    const Json owned {{"schoolId", s}, {"tenantId", "T" + s}, {"userId", "peer_" + s}, {"studentId", "st_" + s},
                      {"classId", "C_" + s}, {"title", "Row"}};
    // Besides the keyed rows, three rows with rules of their own also use the school id as
    // document id, so they are named here although their kind is "own".
    if (row.kind == RowKind::keyed || collection == QLatin1String("schools")
        || collection == QLatin1String("ai_settings") || collection == QLatin1String("communication_config")) {
        return {collection + QLatin1Char('/') + school, Json {{"schoolId", s}, {"tenantId", "T" + s}, {"active", true}}, {}};
    }
    if (collection.startsWith(QLatin1String("schools/*/"))) {
        // The inventory lives below its school's document.
        return {QStringLiteral("schools/%1/%2/m_%1").arg(school, collection.mid(10)), owned, {}};
    }
    if (collection == QLatin1String("users")) {
        return {QStringLiteral("users/peer_") + school, Json {{"role", "teacher"}, {"schoolId", s}, {"approved", true}}, {}};
    }
    // The token carries no school. It lies below users/peer_S1, which the row for "users" puts, so
    // nothing is listed beside it.
    if (collection == QLatin1String("users/*/tokens")) {
        return {QStringLiteral("users/peer_%1/tokens/t").arg(school), Json {{"token", "x"}}, {}};
    }
    if (collection == QLatin1String("chatRooms/*/messages")) {
        // The message names only its sender; school and participants stand in the room, which must
        // be put along with it for the rule to find them.
        return {QStringLiteral("chatRooms/room_%1/messages/m").arg(school), Json {{"senderId", "peer_" + s}, {"text", "hi"}},
                {{QStringLiteral("chatRooms/room_") + school,
                  Json {{"schoolId", s}, {"participantIds", {"peer_" + s, "other_" + s}}}}}};
    }
    if (collection == QLatin1String("chatRooms")) {
        return {QStringLiteral("chatRooms/room_") + school, Json {{"schoolId", s}, {"participantIds", {"peer_" + s, "other_" + s}}},
                {}};
    }
    if (collection == QLatin1String("sections")) {
        // A section knows its class but not its school, so the class has to be there to lead to
        // the school.
        return {QStringLiteral("sections/sec_") + school, Json {{"classId", "C_" + s}, {"name", "A"}},
                {{QStringLiteral("classes/C_") + school, Json {{"schoolId", s}, {"name", "Ten"}}}}};
    }
    if (collection == QLatin1String("hr_leave_balances")) {
        // The balance has the id of the employee, emp_S1 for S1, and no school in its data. The
        // employee's record of the same id supplies it.
        return {QStringLiteral("hr_leave_balances/emp_") + school, Json {{"casual", 4}},
                {{QStringLiteral("hr_employees/emp_") + school, Json {{"schoolId", s}, {"userId", "peer_" + s}}}}};
    }
    if (collection == QLatin1String("saas_tenants/*/lifecycle_holds")) {
        // What a block of the school's tenant took from one of its users: the operator's alone.
        return {QStringLiteral("saas_tenants/T%1/lifecycle_holds/peer_%1").arg(school),
                Json {{"schoolId", s}, {"tenantId", "T" + s}, {"uid", "peer_" + s},
                      {"earlier", {{"approved", true}, {"approvalStatus", "approved"}}}},
                {}};
    }
    if (collection == QLatin1String("school_codes")) {
        // The id is the code itself, CS1 for S1, as a lookup by code would address it.
        return {QStringLiteral("school_codes/C") + school, Json {{"schoolId", s}, {"tenantId", "T" + s}}, {}};
    }
    if (collection == QLatin1String("notifications")) {
        Json note = owned;
        note["userId"] = "peer_" + s;
        // The addressee is given in both fields, userId and recipientId, and is the peer of the
        // school in each.
        note["recipientId"] = "peer_" + s;
        return {QStringLiteral("notifications/n_") + school, note, {}};
    }
    return {collection + QStringLiteral("/m_") + school, owned, {}};
}

// The documents anyone signed in (or anyone at all) reads by their rule: the code register and the public
// school directory.
bool rowIsPublicRead(const QString &collection)
{
    // Applies to reading by id only. The refusal test expects just the directory to show up in a
    // query, so the codes can be looked up by someone who knows one but not listed.
    return collection == QLatin1String("school_codes") || collection == QLatin1String("school_directory");
}

} // namespace

TEST_F(AccessMatrixTest, EveryCollectionOfTheTableHasARow)
{
    QStringList rows;
    for (const MatrixRow &row : kMatrixRows) {
        rows << QString::fromLatin1(row.collection);
    }
    // One direction: a rule without a row would leave its collection out of the broad tests
    // unnoticed.
    for (const QString &collection : AccessRules::standard().collections()) {
        EXPECT_TRUE(rows.contains(collection)) << "no matrix row for " << collection.toStdString();
    }
    // The other direction: a row whose collection has no rule, for instance after a renaming,
    // would be tested against nothing that exists.
    for (const QString &row : rows) {
        EXPECT_TRUE(AccessRules::standard().collections().contains(row)) << "a row without a rule: " << row.toStdString();
    }
}

TEST_F(AccessMatrixTest, EveryCollectionRefusesOtherSchoolsPendingDeactivatedAndPreviews)
{
    struct Subject
    {
        const char *name;
        Json profile;
        // The school the operator is looking into, or none. It narrows the operator to that
        // school, which is why the previewing subject is tried against S2.
        std::optional<QString> preview;
        // The school whose documents the subject must not reach.
        const char *school;
    };
    // The first two subjects are tried against their own school S1: a valid role and school must
    // not help an account that is not approved or is switched off. The third is approved but
    // previews S1, and is tried against S2.
    std::vector<Subject> subjects {
        {"pending applicant", Json {{"role", "teacher"}, {"schoolId", "S1"}, {"tenantId", "TS1"}, {"approved", false},
                                    {"approvalStatus", "pending_school_approval"}}, std::nullopt, "S1"},
        {"deactivated administrator", Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"tenantId", "TS1"}, {"approved", true},
                                            {"approvalStatus", "approved"}, {"isActive", false}}, std::nullopt, "S1"},
        {"operator previewing S1", Json {{"role", "superadmin"}, {"approved", true}}, QStringLiteral("S1"), "S2"},
    };
    // Adds the 14 roles other than the operator as approved members of S1, each tried against S2.
    // With the three above that makes 17 subjects.
    for (const QString &role : kMatrixRoles) {
        if (role != QLatin1String("superadmin")) {
            subjects.push_back({"member of S1", Json {{"role", role.toStdString()}, {"schoolId", "S1"}, {"tenantId", "TS1"},
                                                      {"approved", true}, {"approvalStatus", "approved"}},
                                std::nullopt, "S2"});
        }
    }
    // The documents beside a row go in first, then the row itself, so the row's own version stands
    // if both should share a path.
    const auto seedAll = [&](const QString &school) {
        for (const MatrixRow &row : kMatrixRows) {
            const RowDocument doc = rowDocument(row, school);
            for (const auto &[path, data] : doc.beside) {
                put(path, data);
            }
            put(doc.path, doc.data);
        }
    };
    seedAll(QStringLiteral("S1"));
    seedAll(QStringLiteral("S2"));
    int cells = 0;
    for (const Subject &subject : subjects) {
        // Every subject uses the same uid, and no seeded document names it as user, sender or
        // participant. What is allowed therefore comes from role, school and state alone.
        signInAs(QStringLiteral("subject"), subject.profile);
        // Set for each subject, also when it is empty. The previewing operator comes third, and
        // without clearing, the members after it would run with its preview still on.
        access->setPreviewSchool(subject.preview);
        const QString school = QString::fromLatin1(subject.school);
        for (const MatrixRow &row : kMatrixRows) {
            const QString collection = QString::fromLatin1(row.collection);
            const RowDocument doc = rowDocument(row, school);
            const std::string where = std::string(subject.name) + " " + subject.profile.value("role", std::string()) + " "
                + doc.path.toStdString();
            // read
            const bool read = wait(store->get(doc.path)).has_value();
            // Only the two public collections may answer, and they do so even for the pending and
            // the deactivated account.
            EXPECT_EQ(read, rowIsPublicRead(collection)) << where << " read";
            // query: refused, or the document left out
            {
                // The collection is taken from the finished path, so a nested one is queried below
                // its actual parent, as in schools/S2/inventory_items, and not by the pattern with
                // "*".
                const Query query = Query(documentpath::collectionOf(doc.path))
                                        .whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
                const auto found = wait(store->runQuery(query));
                // A refused query and one that answers without the document both count as not
                // listed; only the document itself in the answer counts as a leak.
                const bool listed = found && std::any_of(found->docs.begin(), found->docs.end(),
                                                         [&](const DocumentSnapshot &d) { return d.path == doc.path; });
                // Narrower than the read above: school_codes answers by id but must not be listed.
                EXPECT_EQ(listed, collection == QLatin1String("school_directory")) << where << " query";
            }
            // write (a merge of one field) and delete
            EXPECT_FALSE(wait(store->set(doc.path, Json {{"note", "changed"}}, SetOptions {true})).has_value()) << where << " write";
            EXPECT_FALSE(wait(store->remove(doc.path)).has_value()) << where << " delete";
            // Puts the document back in case a write or deletion went through against expectation,
            // so one failure does not distort the cells of the subjects that follow.
            put(doc.path, doc.data);
            cells += 4;
        }
    }
    // Four checks for each pair of subject and row. The count is taken from the tables, so new
    // rows or subjects need no change here.
    EXPECT_EQ(cells, int(subjects.size()) * int(std::size(kMatrixRows)) * 4);

    // The previewing operator works in the previewed school as its administrator: every school-owned
    // collection reads there.
    signInAs(QStringLiteral("subject"), Json {{"role", "superadmin"}, {"approved", true}});
    // Turned on after signing in anew, as in the loop above; the subject before it had no preview.
    access->setPreviewSchool(QStringLiteral("S1"));
    for (const MatrixRow &row : kMatrixRows) {
        // Rows with a rule of their own may ask for more than the role and the school, such as
        // being a participant, so no general expectation holds for them.
        if (row.kind == RowKind::own) {
            continue;
        }
        const RowDocument doc = rowDocument(row, QStringLiteral("S1"));
        EXPECT_TRUE(wait(store->get(doc.path)).has_value()) << "preview read " << doc.path.toStdString();
    }
}

// The shared server's webhook service acting for S1 (a subject that no account's profile can name): the
// school's gateway settings, its online payments and their collection into the ledger, the fee entries of
// the journal; nothing else of S1 and nothing at all of S2.
TEST_F(AccessMatrixTest, TheWebhookServiceReachesOnlyItsSchoolsOnlinePayments)
{
    // The four answers expected for one collection, in the order in which the loop below tries
    // them.
    struct Reach
    {
        bool read;
        bool query;
        bool write;
        bool remove;
    };
    // Lists only the collections where something is allowed in S1. A row that is not found here
    // falls back to the public expectation, so a newly opened collection fails the test until it
    // is added on purpose.
    const std::map<QString, Reach> inOwnSchool {
        {QStringLiteral("payment_config"), {true, true, false, false}},
        {QStringLiteral("payment_transactions"), {true, true, true, true}},
        {QStringLiteral("fee_ledgers"), {true, true, true, true}},
        {QStringLiteral("fee_payments"), {true, true, true, true}},
        {QStringLiteral("fee_receipts"), {true, true, true, true}},
        {QStringLiteral("fee_receipt_sequences"), {true, true, true, true}},
        // The refunds the gateway settles or fails, and the parents told of a payment.
        {QStringLiteral("fee_refunds"), {true, true, true, true}},
        {QStringLiteral("parents"), {true, true, false, false}},
        // Created once, then kept.
        {QStringLiteral("payment_webhook_events"), {true, true, false, false}},
        // The posting service reads the chart and the balances; the balances are the ledger's keepers' to
        // write (its entries are brought up by them); entries of other modules stay unseen.
        {QStringLiteral("fin_accounts"), {true, true, false, false}},
        {QStringLiteral("fin_account_balances"), {true, true, false, false}},
        // What anyone acting for the school reads by its school alone (no person's record).
        {QStringLiteral("schools"), {true, true, false, false}},
        {QStringLiteral("saas_tenants"), {true, true, false, false}},
        {QStringLiteral("saas_branches"), {true, true, false, false}},
        {QStringLiteral("saas_branding"), {true, true, false, false}},
        {QStringLiteral("saas_domains"), {true, true, false, false}},
        {QStringLiteral("saas_usage_events"), {true, true, false, false}},
        {QStringLiteral("ai_prompts"), {true, true, false, false}},
    };
    const auto seedAll = [&](const QString &school) {
        for (const MatrixRow &row : kMatrixRows) {
            const RowDocument doc = rowDocument(row, school);
            for (const auto &[path, data] : doc.beside) {
                put(path, data);
            }
            put(doc.path, doc.data);
        }
    };
    seedAll(QStringLiteral("S1"));
    seedAll(QStringLiteral("S2"));
    // Filled in by hand and not signed in: the role is one that a stored profile cannot give, as
    // the end of the test shows.
    AccessSubject service;
    service.uid = QStringLiteral("payment-webhooks");
    service.hasProfile = true;
    service.role = QString::fromLatin1(AccessSubject::kPaymentWebhookRole);
    service.schoolId = QStringLiteral("S1");
    service.approved = true;
    service.approvalStatus = QStringLiteral("approved");
    // A second checked store over the same raw data, acting for the service whoever is signed in.
    // The test can so switch between this store and the account's own one on the same documents.
    AuthorizedDocumentStore checked(raw, AccessControl::forService(service));
    int reached = 0;
    for (const QString &school : {QStringLiteral("S1"), QStringLiteral("S2")}) {
        for (const MatrixRow &row : kMatrixRows) {
            const QString collection = QString::fromLatin1(row.collection);
            const RowDocument doc = rowDocument(row, school);
            const auto found = inOwnSchool.find(collection);
            // The starting point for every row of both schools: read if public, listed only for
            // the directory, never written or deleted.
            Reach expected {rowIsPublicRead(collection), collection == QLatin1String("school_directory"), false, false};
            // The table counts for S1 alone. For S2 the starting point stands even for the payment
            // collections, which is how the test holds the service to one school.
            if (school == QLatin1String("S1") && found != inOwnSchool.end()) {
                expected = found->second;
            }
            const std::string where = doc.path.toStdString();
            const auto got = wait(checked.get(doc.path));
            // On a mismatch the store's own error is printed, which tells a refusal from another
            // failure.
            EXPECT_EQ(got.has_value(), expected.read) << where << " read " << (got ? "" : got.error().toString().toStdString());
            const Query query = Query(documentpath::collectionOf(doc.path)).whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
            const auto listed = wait(checked.runQuery(query));
            const bool inList = listed && std::any_of(listed->docs.begin(), listed->docs.end(),
                                                      [&](const DocumentSnapshot &d) { return d.path == doc.path; });
            EXPECT_EQ(inList, expected.query) << where << " query";
            const bool wrote = wait(checked.set(doc.path, Json {{"note", "changed"}}, SetOptions {true})).has_value();
            EXPECT_EQ(wrote, expected.write) << where << " write";
            const bool removed = wait(checked.remove(doc.path)).has_value();
            EXPECT_EQ(removed, expected.remove) << where << " delete";
            // Counts successful writes and deletions only; reads are left out because public ones
            // succeed in any case.
            reached += int(wrote) + int(removed);
            // Restores the row before the next one. Several collections are written and really
            // deleted here, and rules for later rows may look at these documents.
            put(doc.path, doc.data);
        }
    }
    // Makes sure the service really changed something, so the test cannot succeed on a service
    // that is refused throughout together with a table that says so.
    EXPECT_GT(reached, 0);

    // A new event of its school is created once, and only by the service.
    const Json event {{"schoolId", "S1"}, {"provider", "razorpay"}, {"eventId", "evt_1"}};
    EXPECT_TRUE(wait(checked.set(QStringLiteral("payment_webhook_events/S1_razorpay_evt_1"), event)).has_value());
    // The same data at the same id a second time must fail: an event that exists already cannot be
    // written again, which lets the first write mark it as taken.
    EXPECT_FALSE(wait(checked.set(QStringLiteral("payment_webhook_events/S1_razorpay_evt_1"), event)).has_value());
    Json other = event;
    // Id and data both name S2 now, so they agree with each other and only the service's own
    // school stands against the creation.
    other["schoolId"] = "S2";
    EXPECT_FALSE(wait(checked.set(QStringLiteral("payment_webhook_events/S2_razorpay_evt_1"), other)).has_value());
    signInAs(QStringLiteral("desk"), Json {{"role", "accountant"}, {"schoolId", "S1"}, {"approved", true}});
    // The accountant sees the event the service just created but, in the next check, cannot create
    // one like it under a fresh id.
    EXPECT_TRUE(wait(store->get(QStringLiteral("payment_webhook_events/S1_razorpay_evt_1"))).has_value());
    EXPECT_FALSE(wait(store->set(QStringLiteral("payment_webhook_events/S1_razorpay_evt_2"), event)).has_value());

    // A profile that names the service's role is read as the least trusted role, never as the service.
    signInAs(QStringLiteral("pretender"),
             Json {{"role", AccessSubject::kPaymentWebhookRole}, {"schoolId", "S1"}, {"approved", true}});
    // The approved profile of S1 with the service's role name is refused on the very collections
    // the service itself reads above.
    EXPECT_FALSE(wait(store->get(QStringLiteral("payment_transactions/m_S1"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("payment_webhook_events/S1_razorpay_evt_1"))).has_value());
}

namespace {

// What each role of a school is meant to do with a collection of its own school, written out from the
// screens that use it and independently of the rules: the roles that read (and query) it, and the roles that
// write and delete it. "admins" are the four administrator roles, "staff" every role but the family's,
// "members" every role of the school.
struct RoleRow
{
    // A plain name, never a nested pattern: the test builds the path by adding the document id to
    // it.
    const char *collection;
    // Role names and group words separated by spaces, as roleRowHolds reads them. An empty string
    // names no role at all, as for the writers of ai_usage_events.
    const char *readers;
    const char *writers;
    // Fields of the tried document beside the school, student, class and title every row carries.
    Json extra = Json::object();
    // The document's id is the school's id.
    bool keyed = false;
    // The roles whose query lists it, and the roles that delete it, when they differ from the readers and the
    // writers (a hand-written rule may keep a collection from queries, or its deletion for the operator).
    const char *queriers = nullptr;
    // A null pointer and an empty string mean different things in these last two fields. Null
    // falls back to the writers (or the readers, for queries), while "" names nobody: the helpdesk
    // rows are deleted by no role of the school, and hr_payroll_locks is read by id but listed for
    // none.
    const char *deleters = nullptr;
};

// True when the role is named itself or falls under a group word. With "admins hrmanager", the
// principal passes through the group, the HR manager by name, and a teacher not at all. "members"
// holds for every role given, the operator too, so the caller leaves the operator out.
bool roleRowHolds(const char *roles, const QString &role)
{
    // Empty parts are dropped, so "" yields an empty list and no role holds. Whole words are
    // compared, which keeps "teacher" from matching inside "classteacher".
    const QStringList list = QString::fromLatin1(roles).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool family = role == QLatin1String("parent") || role == QLatin1String("student");
    return list.contains(role) || list.contains(QStringLiteral("members"))
        || (list.contains(QStringLiteral("staff")) && !family) || (list.contains(QStringLiteral("admins")) && matrixIsAdmin(role));
}

// Shared by the rows that follow a class. The teacher roles in it hold only for documents of a
// class assigned to them, which the test arranges.
const char *const kClassWorkRoles = "admins teacher classteacher";
// The non-administrators in it write notices for their own field of work; the same list serves
// notices and their lifecycle, so the two cannot drift apart in the table.
const char *const kNoticeWriterRoles = "admins librarian transportmanager inventorymanager";

// The table is built at the first call and handed out by reference afterwards, so every loop over
// it sees the same rows in the same order.
const std::vector<RoleRow> &roleRows()
{
    static const std::vector<RoleRow> rows {
        {"settings", "members", "admins"},
        {"school_profile", "members", "admins", Json::object(), true},
        {"payment_config", "admins accountant", "admins", Json::object(), true},
        {"students", "admins teacher classteacher accountant receptionist librarian transportmanager", "admins"},
        {"student_profile_extensions", kClassWorkRoles, "admins"},
        {"student_status_history", kClassWorkRoles, "admins"},
        {"student_transfers", "admins", "admins"},
        {"parents", "admins accountant", "admins"},
        {"staff", "admins hrmanager accountant receptionist", "admins hrmanager"},
        {"attendance", "admins teacher classteacher hrmanager accountant", kClassWorkRoles,
         Json {{"targetType", "student"}, {"targetId", "st_S1"}}},
        {"homeworks", "members", kClassWorkRoles},
        {"homework_submissions", kClassWorkRoles, kClassWorkRoles, Json {{"homeworkId", "hw"}}},
        {"report_cards", kClassWorkRoles, "admins", Json {{"status", "Draft"}}},
        {"exam_marks_locks", "members", "admins"},
        {"fee_structures", "members", "admins accountant"},
        {"fee_payments", "admins accountant", "admins accountant"},
        {"accounting_transactions", "admins accountant", "admins accountant"},
        {"notices", "staff", kNoticeWriterRoles, Json {{"audience", "Staff"}}},
        {"notice_lifecycle", "staff", kNoticeWriterRoles, Json {{"status", "published"}}},
        {"communication_campaigns", "admins", "admins"},
        {"academic_years", "members", "admins"},
        {"import_history", "admins", "admins"},
        {"admissions", "admins receptionist", "admins receptionist"},
        {"library_books", "members", "admins librarian"},
        {"library_transactions", "admins librarian", "admins librarian"},
        {"visitor_entries", "admins receptionist", "admins receptionist"},
        {"hr_departments", "members", "admins hrmanager"},
        {"transport_routes", "members", "admins transportmanager"},
        {"transport_drivers", "admins transportmanager", "admins transportmanager"},
        {"transport_driver_profiles", "members", "admins transportmanager"},
        {"hostel_rooms", "admins transportmanager", "admins"},
        // The hand-written rules, each with a document of someone else (its own-record paths are not tried here).
        {"fin_accounts", "admins accountant hrmanager librarian", "admins accountant"},
        {"fin_journal_entries", "admins accountant hrmanager", "admins accountant", Json {{"sourceModule", "payroll"}}},
        {"fin_journal_sources", "admins accountant librarian", "admins accountant", Json {{"sourceModule", "library"}}},
        {"fin_account_balances", "admins accountant hrmanager librarian", "admins accountant"},
        {"hr_employees", "admins hrmanager accountant", "admins hrmanager", Json {{"userId", "peer"}}},
        {"hr_leave_requests", "admins hrmanager accountant", "admins hrmanager",
         Json {{"userId", "peer"}, {"status", "pending"}}},
        {"hr_documents", "admins hrmanager", "admins hrmanager", Json {{"userId", "peer"}}},
        {"hr_crm_leads", "admins hrmanager", "admins hrmanager"},
        {"hr_performance_reviews", "admins hrmanager", "admins hrmanager", Json {{"userId", "peer"}}},
        {"hr_job_openings", "admins hrmanager", "admins hrmanager"},
        {"hr_applications", "admins hrmanager", "admins hrmanager"},
        {"hr_salary_structures", "admins hrmanager accountant", "admins hrmanager accountant"},
        {"hr_payroll_runs", "admins hrmanager accountant", "admins hrmanager accountant"},
        {"hr_payslips", "admins hrmanager accountant", "admins hrmanager accountant", Json {{"employeeId", "emp_peer"}}},
        {"salary_records", "admins hrmanager accountant", "admins hrmanager accountant", Json {{"employeeId", "emp_peer"}}},
        {"hr_payroll_locks", "admins hrmanager accountant", "admins hrmanager accountant", Json::object(), false, ""},
        {"ai_settings", "members", "admins", Json::object(), true},
        {"ai_prompts", "members", "admins"},
        {"ai_usage_events", "admins", "", Json {{"userId", "peer"}}},
        {"communication_queue", "admins", "admins", Json {{"createdBy", "peer"}, {"status", "queued"}}},
        {"communication_logs", "admins", "admins", Json {{"createdBy", "peer"}}},
        {"message_templates", "admins", "admins"},
        {"helpdesk_complaints", "admins", "admins", Json {{"userId", "peer"}}, false, nullptr, ""},
        {"helpdesk_suggestions", "admins", "admins", Json {{"userId", "peer"}}, false, nullptr, ""},
        {"helpdesk_service_requests", "admins", "admins", Json {{"userId", "peer"}}, false, nullptr, ""},
        {"support_tickets", "admins", "admins", Json {{"userId", "peer"}}, false, nullptr, ""},
        {"documents", "members", "admins", Json {{"uploadedBy", "peer"}}},
        {"link_reviews", "admins", "admins", Json {{"userId", "peer"}, {"collection", "parents"}}},
    };
    return rows;
}

} // namespace

TEST_F(AccessMatrixTest, EveryRoleOfTheSchoolReadsQueriesWritesAndDeletesWhatItsWorkNeeds)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "School S1"}, {"schoolCode", "CS1"}, {"active", true}, {"tenantId", "TS1"}});
    // The student the rows point to through studentId. The row for "students" itself is tried on
    // students/m_S1, so deleting that one leaves this record in place for the others.
    put(QStringLiteral("students/st_S1"), Json {{"schoolId", "S1"}, {"name", "Asha"}, {"classId", "C_S1"}});
    // The teachers of the school teach the class of the documents tried.
    for (const char *role : {"teacher", "classteacher"}) {
        const std::string uid = std::string("actor_") + role;
        // The teacher's record has the uid as its id and names C_S1, the class that each tried
        // document carries. Without it the rows with kClassWorkRoles would be refused to both
        // teacher roles.
        put(QStringLiteral("teachers/") + QString::fromStdString(uid),
            Json {{"schoolId", "S1"}, {"userId", uid}, {"assignedClassIds", {"C_S1"}}});
    }
    const auto documentOf = [](const RoleRow &row) {
        Json data {{"schoolId", "S1"}, {"studentId", "st_S1"}, {"classId", "C_S1"}, {"title", "Row"}};
        // The row's own fields are laid over the common ones and win on the same name. For
        // "attendance" this adds the target type "student" and the target st_S1.
        data.update(row.extra);
        const QString collection = QString::fromLatin1(row.collection);
        // A keyed row becomes, for example, settings of the form ai_settings/S1, any other row a
        // document such as staff/m_S1.
        return std::pair {collection + (row.keyed ? QStringLiteral("/S1") : QStringLiteral("/m_S1")), data};
    };
    for (const RoleRow &row : roleRows()) {
        const auto [path, data] = documentOf(row);
        put(path, data);
    }
    int cells = 0;
    for (const QString &role : kMatrixRoles) {
        // The table describes roles within a school; the operator belongs to none and is covered
        // by the first matrix.
        if (role == QLatin1String("superadmin")) {
            continue;
        }
        signInAs(QStringLiteral("actor_") + role,
                 Json {{"role", role.toStdString()}, {"schoolId", "S1"}, {"tenantId", "TS1"}, {"approved", true},
                       {"approvalStatus", "approved"}});
        for (const RoleRow &row : roleRows()) {
            const auto tried = documentOf(row);
            const QString path = tried.first;
            const std::string where = role.toStdString() + " " + path.toStdString();
            const bool reads = roleRowHolds(row.readers, role);
            // A separate list is used only where the row gives one. For hr_payroll_locks it is "",
            // so even an administrator who reads the lock by id must not find it in a query.
            const bool queries = roleRowHolds(row.queriers ? row.queriers : row.readers, role);
            const bool writes = roleRowHolds(row.writers, role);
            const bool deletes = roleRowHolds(row.deleters ? row.deleters : row.writers, role);
            EXPECT_EQ(wait(store->get(path)).has_value(), reads) << where << " read";
            const auto found = wait(store->runQuery(Query(documentpath::collectionOf(path))
                                                        .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))));
            // A query that succeeds without the document counts as not listed, just like a refused
            // one.
            const bool listed = found && std::any_of(found->docs.begin(), found->docs.end(),
                                                     [&](const DocumentSnapshot &d) { return d.path == path; });
            EXPECT_EQ(listed, queries) << where << " query";
            // The change names the version of the copy it was made from, as every writer of an existing record does.
            const auto held = wait(raw->get(path));
            // Stops the test if the document is not readable even in the raw store: held is
            // dereferenced next, and a check without its version would prove nothing.
            ASSERT_TRUE(held.has_value()) << where;
            // A merge of one harmless field, so school, class and owner stay as the rule expects
            // them and only the right to write is tried.
            WriteOperation change {WriteOperation::Kind::Set, path, Json {{"note", "changed"}}, true,
                                   WritePrecondition {true, QStringLiteral("syncRevision"),
                                                      held->data.value("syncRevision", Json())}};
            WriteBatch changed;
            changed.write(std::move(change));
            EXPECT_EQ(wait(store->commit(std::move(changed))).has_value(), writes) << where << " write";
            // Comes last of the four, since a successful deletion takes the document away from the
            // others.
            EXPECT_EQ(wait(store->remove(path)).has_value(), deletes) << where << " delete";
            // Written back whole for the next role, both after a deletion and after a change that
            // left the extra field behind.
            put(path, tried.second);
            cells += 4;
        }
    }
    // 14 roles, the operator being left out, with four checks for each row of the table.
    EXPECT_EQ(cells, 14 * int(roleRows().size()) * 4);
}

// Each member of the school's staff reads and lists its own attendance, as the staff portal asks for it (a
// member of staff, its account, today); another person's staff attendance only the attendance readers of the
// whole school read, and a family no staff attendance at all.
TEST_F(AccessMatrixTest, EveryMemberOfStaffReadsItsOwnAttendanceAndOnlyReadersAnothersOne)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "School S1"}, {"schoolCode", "CS1"}, {"active", true}, {"tenantId", "TS1"}});
    // Teachers read the attendance of their own classes only.
    const QStringList readers {"schooladmin", "campusadmin", "principal", "viceprincipal", "hrmanager", "accountant"};
    int cells = 0;
    for (const QString &role : kMatrixRoles) {
        if (role == QLatin1String("superadmin")) {
            continue;
        }
        const QString uid = QStringLiteral("actor_") + role;
        const bool family = role == QLatin1String("parent") || role == QLatin1String("student");
        const QString own = QStringLiteral("attendance/own_") + role;
        // The target is the uid that signs in below; that match is what makes the record the
        // person's own. Each role has its own pair of documents, so nothing has to be put back
        // between roles.
        put(own, Json {{"schoolId", "S1"}, {"targetType", "staff"}, {"targetId", uid.toStdString()}, {"status", "present"},
                       {"dateKey", "2026-03-15"}});
        // Differs from the own record in its target, which is nobody who signs in here, so it
        // shows the right to read the staff attendance of others.
        put(QStringLiteral("attendance/other_") + role,
            Json {{"schoolId", "S1"}, {"targetType", "staff"}, {"targetId", "someone_else"}, {"status", "absent"},
                  {"dateKey", "2026-03-15"}});
        signInAs(uid, Json {{"role", role.toStdString()}, {"schoolId", "S1"}, {"tenantId", "TS1"}, {"approved", true},
                            {"approvalStatus", "approved"}});
        const std::string who = role.toStdString();
        // Parent and student are refused even though the record carries their own uid: the target
        // type "staff" is not for a family.
        EXPECT_EQ(wait(store->get(own)).has_value(), !family) << who << " own read";
        // A teacher gets false here while reading the own record above; the accountant gets true
        // for both.
        EXPECT_EQ(wait(store->get(QStringLiteral("attendance/other_") + role)).has_value(), readers.contains(role))
            << who << " another's read";
        // The query names the account as target, so the colleague's record is outside it in any
        // case. What is tried is whether a role without the right to read all attendance may still
        // ask for its own.
        const auto mine = wait(store->runQuery(Query(QStringLiteral("attendance"))
                                                   .whereEqualTo(QStringLiteral("schoolId"), Json("S1"))
                                                   .whereEqualTo(QStringLiteral("targetType"), Json("staff"))
                                                   .whereEqualTo(QStringLiteral("targetId"), Json(uid.toStdString()))));
        const bool listed = mine && std::any_of(mine->docs.begin(), mine->docs.end(),
                                                [&](const DocumentSnapshot &d) { return d.path == own; });
        EXPECT_EQ(listed, !family) << who << " own query";
        // Its own record it may read, not change: staff attendance is the office's.
        EXPECT_EQ(wait(store->set(own, Json {{"status", "absent"}}, SetOptions {true})).has_value(),
                  role == QLatin1String("hrmanager") || matrixIsAdmin(role))
            << who << " own write";
        // Own read, another's read, own query and own write; 14 roles make 56 cells.
        cells += 4;
    }
    EXPECT_EQ(cells, 14 * 4);
}

// Staff attendance decides pay: every role tries to mark a colleague (a member of staff, a teacher) and a
// student of its own class and of another class, to change a record's class or person, and to mark a
// student of another class under its own class. Staff and teacher records are the office's (administrators,
// HR manager); a student's record the administrators' and her own class's teachers'.
TEST_F(AccessMatrixTest, EveryRoleWritesStaffAndStudentAttendanceAsItsWorkAllows)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "School S1"}, {"schoolCode", "CS1"}, {"active", true}, {"tenantId", "TS1"}});
    // One student in the class assigned to the teachers and one in a class that is not, both in
    // S1, so a difference between the two can only come from the class.
    put(QStringLiteral("students/st_own"), Json {{"schoolId", "S1"}, {"name", "Asha"}, {"classId", "C_own"}});
    put(QStringLiteral("students/st_other"), Json {{"schoolId", "S1"}, {"name", "Ravi"}, {"classId", "C_other"}});
    for (const char *role : {"teacher", "classteacher"}) {
        const std::string uid = std::string("actor_") + role;
        put(QStringLiteral("teachers/") + QString::fromStdString(uid),
            Json {{"schoolId", "S1"}, {"userId", uid}, {"assignedClassIds", {"C_own"}}});
    }
    // With a null classId the field is left out altogether, as in the records of staff, and not
    // stored as an empty value.
    const auto record = [](const char *type, const char *target, const char *classId) {
        Json doc {{"schoolId", "S1"}, {"targetType", type}, {"targetId", target}, {"status", "absent"},
                  {"dateKey", "2026-03-16"}};
        if (classId) {
            doc["classId"] = classId;
        }
        return doc;
    };
    // The lists contain the operator because this test runs through all 15 roles. Each is a string
    // of role names only, with no group words, since it is split and searched directly.
    const QString office = QStringLiteral("superadmin schooladmin campusadmin principal viceprincipal hrmanager");
    const QString classWork = QStringLiteral("superadmin schooladmin campusadmin principal viceprincipal");
    // Extends the administrators' list, so "office" and this one differ in both directions: the HR
    // manager is only in the first, the teachers only in the second.
    const QString ownClass = classWork + QStringLiteral(" teacher classteacher");
    const struct
    {
        const char *what;
        // The record before (null: none) and as written.
        std::optional<Json> before;
        // The record as it is sent. Where there is one before, the rule has to weigh both, for a
        // change may be right for the new state and wrong for the old one, or the reverse.
        Json after;
        // A reference to one of the three lists above, which therefore have to be declared before
        // the cases and outlive them.
        const QString &writers;
        // Who deletes the record as it was (none before: nothing to delete).
        const QString *deleters = nullptr;
    } cases[] = {
        {"marks a colleague (staff)", std::nullopt, record("staff", "peer_staff", nullptr), office},
        {"marks a teacher", std::nullopt, record("teacher", "peer_teacher", nullptr), office},
        {"changes a colleague's mark", record("staff", "peer_staff", nullptr), record("staff", "peer_staff", nullptr), office,
         &office},
        {"marks a record without a type", std::nullopt, Json {{"schoolId", "S1"}, {"targetId", "peer_staff"}, {"status", "absent"}},
         office},
        {"turns a student's record into staff", record("student", "st_own", "C_own"), record("staff", "peer_staff", "C_own"),
         office, &ownClass},
        {"marks a student of its own class", std::nullopt, record("student", "st_own", "C_own"), ownClass},
        {"changes a mark of its own class", record("student", "st_own", "C_own"), record("student", "st_own", "C_own"), ownClass,
         &ownClass},
        {"marks a student of another class", std::nullopt, record("student", "st_other", "C_other"), classWork},
        {"changes a mark of another class", record("student", "st_other", "C_other"), record("student", "st_other", "C_other"),
         classWork, &classWork},
        {"moves a mark of its own class to another", record("student", "st_own", "C_own"),
         record("student", "st_own", "C_other"), classWork, &ownClass},
        {"moves a mark of another class to its own", record("student", "st_other", "C_other"),
         record("student", "st_other", "C_own"), classWork, &classWork},
        {"gives its class's mark to another student", record("student", "st_own", "C_own"),
         record("student", "st_other", "C_own"), classWork, &ownClass},
        {"marks another class's student under its own class", std::nullopt, record("student", "st_other", "C_own"), classWork},
    };
    int cells = 0;
    for (const QString &role : kMatrixRoles) {
        const QString uid = signInAsApproved(role);
        for (const auto &c : cases) {
            const QString path = QStringLiteral("attendance/tried");
            (void)wait(raw->remove(path));
            // The path was cleared just before, so without an earlier record the write below is a
            // creation, and with one it is a change.
            if (c.before) {
                put(path, *c.before);
            }
            // Split first and then compared by whole names, so "teacher" is found only as an entry
            // of its own.
            const bool allowed = c.writers.split(QLatin1Char(' ')).contains(role);
            EXPECT_EQ(wait(store->set(path, c.after)).has_value(), allowed) << role.toStdString() << " " << c.what;
            if (c.before) {
                // The write may have replaced the record, so the earlier one is put back and the
                // deletion is judged by that state.
                put(path, *c.before);
                // Each case with an earlier record must name its deleters, as the pointer is used
                // without a check. For the student's record turned into staff, a teacher may not
                // write it but may delete the old one, while the HR manager may write it but not
                // delete the old one.
                const bool deletes = c.deleters->split(QLatin1Char(' ')).contains(role);
                EXPECT_EQ(wait(store->remove(path)).has_value(), deletes) << role.toStdString() << " " << c.what << " delete";
            }
            ++cells;
        }
    }
    // 15 roles and 13 cases make 195 cells; a case counts once, whether or not it also tried a
    // deletion.
    EXPECT_EQ(cells, int(kMatrixRoles.size()) * int(std::size(cases)));
}

// A deleted record's mark is read as the record was, and holds nothing of the person: its own family and
// the school's readers read it (by id and by the download's query), another school, another family and a
// role that does not read the collection do not.
TEST_F(AccessMatrixTest, DeletionMarksAreReadAsTheirRecordsAndKeepNothingOfThePerson)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "School S1"}, {"schoolCode", "CS1"}, {"active", true}, {"tenantId", "TS1"}});
    put(QStringLiteral("schools/S2"), Json {{"name", "School S2"}, {"schoolCode", "CS2"}, {"active", true}, {"tenantId", "TS2"}});
    // Both parents belong to S1 and have a proper record; they differ only in the linked child.
    // The second one's refusal thus comes from the family link and not from the school.
    put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
    put(QStringLiteral("parents/prec2"), Json {{"schoolId", "S1"}, {"userId", "parent2"}, {"linkedStudentIds", {"kid2"}}});
    // The same pairing for the teachers: C1 is the class of the deleted records, C2 is not.
    put(QStringLiteral("teachers/teacher_c1"), Json {{"schoolId", "S1"}, {"userId", "teacher_c1"}, {"assignedClassIds", {"C1"}}});
    put(QStringLiteral("teachers/teacher_c2"), Json {{"schoolId", "S1"}, {"userId", "teacher_c2"}, {"assignedClassIds", {"C2"}}});
    const QString student = QStringLiteral("students/kid1");
    const QString attendance = QStringLiteral("attendance/a1");
    // Holds the fields the rule needs, such as school, class and user, next to personal ones that
    // the mark must not carry over.
    put(student, Json {{"schoolId", "S1"}, {"classId", "C1"}, {"userId", "kid1"}, {"firstName", "Asha"},
                       {"phone", "9876543210"}, {"address", "12 Hill Road"}});
    put(attendance, Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", "kid1"}, {"classId", "C1"},
                          {"status", "absent"}, {"notes", "Fever, see the doctor's note"}});
    // Deleted through the raw store in one batch. The test never writes a mark itself, so the
    // marks it looks for below have to come out of this deletion.
    ASSERT_TRUE(wait(raw->commit(WriteBatch().remove(student).remove(attendance))));
    const auto member = [](const char *role, const char *school, Json extra = Json::object()) {
        Json profile {{"role", role}, {"schoolId", school}, {"tenantId", std::string("T") + school}, {"approved", true},
                      {"approvalStatus", "approved"}};
        // Extra fields are laid over the common profile; the parents use this to name their own
        // parent record, which leads to the child.
        profile.update(extra);
        return profile;
    };
    const struct
    {
        const char *who;
        const char *uid;
        Json profile;
        // Reads the mark of the student record, and of the attendance record.
        bool student;
        // Given apart from the student's mark, since each mark follows the rule of its own
        // collection, even though the two answers agree for every reader here.
        bool attendance;
    } readers[] = {
        {"the school's administrator", "admin1", member("schooladmin", "S1"), true, true},
        {"the class's teacher", "teacher_c1", member("teacher", "S1"), true, true},
        {"the student", "kid1", member("student", "S1"), true, true},
        {"the student's parent", "parent1", member("parent", "S1", {{"parentRecordId", "prec1"}}), true, true},
        {"another school's administrator", "admin2", member("schooladmin", "S2"), false, false},
        {"another family's parent", "parent2", member("parent", "S1", {{"parentRecordId", "prec2"}}), false, false},
        {"another class's teacher", "teacher_c2", member("teacher", "S1"), false, false},
        {"a role that reads neither", "inv1", member("inventorymanager", "S1"), false, false},
    };
    for (const auto &reader : readers) {
        signInAs(QString::fromLatin1(reader.uid), reader.profile);
        for (const auto &[path, expected] : {std::pair {student, reader.student}, std::pair {attendance, reader.attendance}}) {
            // The mark lies at a path derived from the record's, so the test asks for it without
            // knowing how that path is formed.
            const QString markPath = documentpath::deletionMarkPath(path);
            const std::string where = std::string(reader.who) + " " + markPath.toStdString();
            const auto got = wait(store->get(markPath));
            EXPECT_EQ(got.has_value(), expected) << where;
            if (got) {
                // A successful read is not enough, because a document that is not there can also
                // be answered, with exists false. The mark must really have been left by the
                // deletion.
                ASSERT_TRUE(got->exists) << where;
                // All four names are looked for on both marks, although the first three come from
                // the student and "notes" from the attendance record.
                for (const char *personal : {"firstName", "phone", "address", "notes"}) {
                    EXPECT_FALSE(got->data.contains(personal)) << where << " " << personal;
                }
            }
            // The download's query of the marks since a time, in the reader's own school.
            const std::string school = reader.profile.value("schoolId", std::string());
            // Sorted by time and then by document id, which gives marks of the same moment a fixed
            // order. For the administrator of S2 the filter alone already leaves the mark out; the
            // read by id above is what tries the rule.
            const auto found = wait(store->runQuery(Query(documentpath::collectionOf(markPath))
                                                        .whereEqualTo(QStringLiteral("schoolId"), Json(school))
                                                        .orderBy(QStringLiteral("updatedAt"))
                                                        .orderByDocumentId()));
            const bool listed = found && std::any_of(found->docs.begin(), found->docs.end(),
                                                     [&](const DocumentSnapshot &d) { return d.path == markPath; });
            EXPECT_EQ(listed, expected) << where << " query";
        }
    }
}

// The school's daily assistant counter is the document "<school>_<day>" that every check of that school reads:
// every role takes its request on its own school's counter of the day, and none writes a counter under
// another school's key or another day's (a counter there in its own school's name would stand in the way of
// that school's checks).
TEST_F(AccessMatrixTest, EveryRoleWritesTheDailyAssistantCounterOnlyUnderItsSchoolAndDay)
{
    put(QStringLiteral("schools/S1"), Json {{"name", "School S1"}, {"schoolCode", "CS1"}, {"active", true}, {"tenantId", "TS1"}});
    // Both schools have settings with the same limit, so the refusal of a counter under S2 cannot
    // come from a school that lacks them.
    put(QStringLiteral("ai_settings/S1"), Json {{"schoolId", "S1"}, {"dailyRequestLimit", 200}});
    put(QStringLiteral("ai_settings/S2"), Json {{"schoolId", "S2"}, {"dailyRequestLimit", 200}});
    int cells = 0;
    for (const QString &role : kMatrixRoles) {
        const QString uid = signInAsApproved(role);
        // The counter as a first request would leave it: one taken in all and one by this user,
        // for a teacher {"actor_teacher": 1}. It always says S1 and March 15, whatever path it is
        // tried on.
        const Json taken {{"schoolId", "S1"}, {"day", "2026-03-15"}, {"reserved", 1}, {"byUser", {{uid.toStdString(), 1}}}};
        const struct
        {
            const char *path;
            bool allowed;
        } tries[] = {
            {"ai_usage_counters/S1_2026-03-15", true},
            {"ai_usage_counters/S2_2026-03-15", false},
            {"ai_usage_counters/S1_2026-03-16", false},
            {"ai_usage_counters/S1", false},
        };
        for (const auto &t : tries) {
            const QString path = QString::fromLatin1(t.path);
            (void)wait(raw->remove(path));
            // No role is excepted: every one takes its request on the right key, and even the
            // operator is refused where id and data disagree.
            EXPECT_EQ(wait(store->set(path, taken)).has_value(), t.allowed) << role.toStdString() << " " << t.path;
            (void)wait(raw->remove(path));
            ++cells;
        }
    }
    // 15 roles with four paths each make 60 cells. The path is cleared before and after each try,
    // so each of them is a creation and no role meets the count of another.
    EXPECT_EQ(cells, int(kMatrixRoles.size()) * 4);
}
