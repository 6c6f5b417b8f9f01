/*
 * Checks how an admission moves from enquiry to an approved student, and what is refused on the
 * way. Most tests store an admission, run a step on a copy of it as a desk would hold it, and then
 * read the stored documents back: the admission, the students, the history and the audit log. The
 * rule behind them is that the stored status decides, not the status in the caller's copy, so a
 * stale page or a second desk cannot create a second student. The last tests drive the repository
 * and the provider directly, without the lifecycle steps.
 */
#include "students_lifecycle_support.h"

#include "core/providers/provider_container.h"
#include "features/admissions/presentation/admission_providers.h"



namespace veltra::test {
namespace {

using admissions::AdmissionStatus;

class AdmissionApprovalTest : public LifecycleBackendTest
{
};

TEST_F(AdmissionApprovalTest, ConfirmingCreatesOneStudentWithoutInventedPlacement)
{
    // The class document's id differs from its name, so the test can tell which of the two ends up
    // in the student's classId.
    putDoc(QStringLiteral("classes/cls_s1_class_2"), Json {{"schoolId", "s1"}, {"name", "Class 2"}});
    const auto a = admission(QStringLiteral("ad1"), AdmissionStatus::pending);
    putAdmission(a);

    const auto confirmed = wait(lifecycle->confirmAdmission(a));
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().message().toStdString();

    const auto created = where("students", "schoolId", "s1");
    ASSERT_EQ(created.size(), 1u);
    const Json &s = created.front().data;
    // The student's own "id" field has to match the id of the document that holds it.
    EXPECT_EQ(s.at("id"), created.front().id.toStdString());
    EXPECT_EQ(s.at("firstName"), "Meera");
    // The admission number is "ADM-" followed by the admission's id, here ad1.
    EXPECT_EQ(s.at("admissionNumber"), "ADM-ad1");
    EXPECT_EQ(s.at("bloodGroup"), "B+");
    EXPECT_EQ(s.at("academicYearId"), "2026-27");
    // The class name in its normal form (no class document has the id "II").
    EXPECT_EQ(s.at("classId"), "Class 2");
    // Fields the admission gives no value for are stored in three different ways: an empty string
    // for section and pincode, null for the roll number, and no key at all for the previous
    // school. Readers of the document can tell these apart, so the checks do too.
    EXPECT_EQ(s.at("sectionId"), "");
    EXPECT_EQ(s.at("pincode"), "");
    EXPECT_EQ(s.at("city"), "Unknown");
    EXPECT_EQ(s.at("active"), true);
    EXPECT_EQ(s.at("archived"), false);
    EXPECT_TRUE(s.at("rollNumber").is_null());
    EXPECT_FALSE(s.contains("previousSchool"));

    const Json stored = *doc(QStringLiteral("admissions/ad1"));
    // The admission document stores "approved", while the history entry for the same step says
    // "confirmed". The two vocabularies are separate and must not be merged.
    EXPECT_EQ(stored.at("status"), "approved");
    EXPECT_EQ(stored.at("schoolId"), "s1");

    const auto history = all("admission_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().data.at("fromStatus"), "pending");
    EXPECT_EQ(history.front().data.at("toStatus"), "confirmed");
    EXPECT_EQ(history.front().data.at("note"), "Admission confirmed; student created");
    EXPECT_EQ(history.front().data.at("performedBy"), "u-admin");
    EXPECT_TRUE(lifecycleRow(history.front().id).has_value());
    const auto audits = where("audit_logs", "action", "admission.confirmed");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits.front().data.at("details"), "ad1");
    EXPECT_EQ(audits.front().data.at("module"), "students");
    EXPECT_EQ(audits.front().data.at("role"), "schoolAdmin");

    // A class document named by the admission keeps its id.
    auto byId = admission(QStringLiteral("ad2"), AdmissionStatus::enquiry);
    // This admission starts as an enquiry, so confirming does not require a pending status first.
    // Its class is given as a document id and must come through unchanged, where the first student
    // got the name "Class 2".
    byId.classAppliedFor = QStringLiteral("cls_s1_class_2");
    putAdmission(byId);
    ASSERT_TRUE(wait(lifecycle->confirmAdmission(byId)).has_value());
    EXPECT_EQ(where("students", "classId", "cls_s1_class_2").size(), 1u);
}

TEST_F(AdmissionApprovalTest, ApprovalHappensOnce)
{
    struct Case
    {
        const char *id;
        AdmissionStatus stored;
        const char *school; // nullptr: no admission document
        const char *message;
    };
    // An admission of school s2 gets the same answer as one that does not exist, so the message
    // does not reveal that another school holds it.
    const Case cases[] = {
        {"a-approved", AdmissionStatus::approved, "s1", "Admission already approved"},
        {"a-cancelled", AdmissionStatus::cancelled, "s1", "Admission is cancelled"},
        {"a-other", AdmissionStatus::pending, "s2", "Admission not found"},
        {"a-missing", AdmissionStatus::pending, nullptr, "Admission not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const auto stored = admission(QString::fromLatin1(c.id), c.stored);
        if (c.school) {
            putAdmission(stored, c.school);
        }
        // The desk still shows the admission as pending: the stored status decides.
        auto shown = stored;
        // Only the copy handed to the lifecycle is changed. For a-approved the store says approved
        // and the copy says pending, and the refusal has to follow the store.
        shown.status = AdmissionStatus::pending;
        const auto outcome = wait(lifecycle->confirmAdmission(shown));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message(), c.message);
    }
    // Checked after the loop, so it covers all four refusals together: none left a student or a
    // history entry behind.
    EXPECT_TRUE(all("students").empty());
    EXPECT_TRUE(all("admission_history").empty());
    EXPECT_EQ(doc(QStringLiteral("admissions/a-other"))->at("status"), "pending");

    const auto a = admission(QStringLiteral("twice"), AdmissionStatus::enquiry);
    putAdmission(a);
    ASSERT_TRUE(wait(lifecycle->confirmAdmission(a)).has_value());
    // The same object is passed again and still says enquiry, so the refusal can only come from
    // the status the first confirmation stored.
    const auto again = wait(lifecycle->confirmAdmission(a));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "Admission already approved");
    EXPECT_EQ(all("students").size(), 1u);
}

// The details page of one desk still shows an admission as pending when another desk confirms it: each step taken
// from the page is refused, nothing written, so the admission stays approved with its one student, and a second
// Confirm makes no second student. A step from a page that shows another status than the stored one is refused
// with the status it has now.
TEST_F(AdmissionApprovalTest, AStepFromAStalePageNeverReopensTheAdmission)
{
    admissions::AdmissionRepositoryImpl repository(faulty, QStringLiteral("s1"));
    struct Step
    {
        const char *name;
        std::function<QCoro::Task<Result<void>>(admissions::Admission)> take;
    };
    // Drops the value of a successful result and passes an error on, so that
    // markDocumentsVerified, which returns the admission, fits the same table as the steps that
    // return nothing. The lambda captures nothing and takes the task by value, so the running
    // coroutine does not depend on the lambda object staying alive.
    const auto voided = [](auto task) -> QCoro::Task<Result<void>> {
        const auto done = co_await std::move(task);
        if (!done) {
            co_return fail(done.error());
        }
        co_return Result<void> {};
    };
    const std::vector<Step> steps {
        {"Verify Documents", [&, voided](admissions::Admission a) { return voided(lifecycle->markDocumentsVerified(a)); }},
        {"Reject Admission", [&](admissions::Admission a) { return repository.moveAdmission(a, AdmissionStatus::rejected); }},
        {"Cancel Admission", [&](admissions::Admission a) { return lifecycle->cancelAdmission(a); }},
        {"Confirm / Create Student", [&](admissions::Admission a) { return lifecycle->confirmAdmission(a); }},
    };
    // This object is never updated, so it stays at pending after the confirmation below, as an
    // open page would.
    const auto page = admission(QStringLiteral("stale"), AdmissionStatus::pending);
    putAdmission(page);
    ASSERT_TRUE(wait(lifecycle->confirmAdmission(page)).has_value());
    for (const Step &step : steps) {
        const auto refused = wait(step.take(page));
        ASSERT_FALSE(refused.has_value()) << step.name;
        // All four steps must give the same message, including the one that goes to the repository
        // directly instead of through the lifecycle.
        EXPECT_EQ(refused.error().message(), "Admission already approved") << step.name;
        EXPECT_EQ(doc(QStringLiteral("admissions/stale"))->at("status"), "approved") << step.name;
    }
    EXPECT_EQ(all("students").size(), 1u);
    // The single entry belongs to the first confirmation; the refused steps add no history of
    // their own.
    EXPECT_EQ(where("admission_history", "admissionId", "stale").size(), 1u);

    // Rejected on another desk: the page's Verify does not bring it back to pending.
    const auto other = admission(QStringLiteral("moved"), AdmissionStatus::pending);
    putAdmission(other);
    ASSERT_TRUE(wait(repository.moveAdmission(other, AdmissionStatus::rejected)).has_value());
    const auto verified = wait(lifecycle->markDocumentsVerified(other));
    ASSERT_FALSE(verified.has_value());
    // For a status other than approved, the message quotes the stored one, so the desk learns what
    // the admission has become.
    EXPECT_TRUE(verified.error().message().contains(QStringLiteral("\"rejected\""))) << verified.error().message().toStdString();
    EXPECT_EQ(doc(QStringLiteral("admissions/moved"))->at("status"), "rejected");
    EXPECT_EQ(doc(QStringLiteral("admissions/moved"))->at("firstName"), "Meera");
}

TEST_F(AdmissionApprovalTest, TwoDesksApprovingAtOnceCreateOneStudent)
{
    const QString file = platform->folder.filePath(QStringLiteral("cloud.sqlite"));
    // Opens the same database file a second time, so the two desks share data but not a backend
    // object.
    auto secondBackend = platform::EmbeddedBackend::open(file);
    ASSERT_TRUE(secondBackend.has_value());
    auto otherDesk = std::make_shared<LifecycleFaultyStore>(std::make_shared<platform::EmbeddedDocumentStore>(*secondBackend));
    // Both desks wait 150 ms before committing. That gives each time to read the admission as
    // pending before the other's write lands, which is the overlap this test needs.
    faulty->pauseBeforeCommit = std::chrono::milliseconds(150);
    otherDesk->pauseBeforeCommit = std::chrono::milliseconds(150);

    students::StudentLifecycleRepository::Collaborators c;
    // The documents and both repositories of the second desk use its own store; mixing in the
    // first desk's store would make the race unreal.
    c.documents = otherDesk;
    c.students = std::make_shared<students::StudentRepositoryImpl>(otherDesk, QStringLiteral("s1"));
    c.admissions = std::make_shared<admissions::AdmissionRepositoryImpl>(otherDesk, QStringLiteral("s1"));
    auto secondDesk = std::make_shared<students::StudentLifecycleRepository>(std::move(c));

    const auto a = admission(QStringLiteral("race"), AdmissionStatus::pending);
    putAdmission(a);
    // Both confirmations are started before either is waited for. Waiting for the first one here
    // would run them one after the other and only repeat the check of a second confirmation.
    auto first = lifecycle->confirmAdmission(a);
    auto second = secondDesk->confirmAdmission(a);
    const auto one = wait(std::move(first));
    const auto two = wait(std::move(second));

    // Exactly one desk must succeed, but which one is left open, because the timing decides it.
    EXPECT_NE(one.has_value(), two.has_value());
    // Picks the result that failed. If both had succeeded this would be the second one, and the
    // next assertion would stop the test.
    const auto &refused = one ? two : one;
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Admission already approved");
    EXPECT_EQ(all("students").size(), 1u);
}

TEST_F(AdmissionApprovalTest, ACommittedApprovalSucceedsWhenItsRecordsCannotBeWritten)
{
    const auto a = admission(QStringLiteral("ad9"), AdmissionStatus::pending);
    putAdmission(a);
    faulty->failSetsInto = QStringLiteral("admission_history");
    faulty->setsBeforeFailure = 0;
    // Has to exist before the confirmation starts, or the message logged during it would be
    // missed.
    LogCapture log;
    const auto confirmed = wait(lifecycle->confirmAdmission(a));
    // The student and the approval are already committed when the history write fails. Reporting
    // an error would invite the desk to confirm again, which would then be refused, so the failure
    // is only logged.
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().message().toStdString();
    EXPECT_EQ(all("students").size(), 1u);
    EXPECT_EQ(log.count(QStringLiteral("confirmed; history not written")), 1);

    // The audit write failing too (no school for the entry) changes nothing either.
    faulty->failSetsInto.clear();
    signedIn = true;
    const auto b = admission(QStringLiteral("ad10"), AdmissionStatus::pending);
    putAdmission(b);
    faulty->setPermissionDenied(false);
    students::StudentLifecycleRepository::Collaborators c;
    c.documents = faulty;
    c.students = std::make_shared<students::StudentRepositoryImpl>(faulty, QStringLiteral("s1"));
    c.admissions = std::make_shared<admissions::AdmissionRepositoryImpl>(faulty, QStringLiteral("s1"));
    c.auditLogger = std::make_shared<enterprise::AuditLogger>(
        faulty, enterprise::AuditLogger::fixedSubject(test::lifecycleAuditSubject(QString(), QStringLiteral("u1"))));
    c.actor = [] { return std::optional<students::LifecycleActor>({QStringLiteral("schoolAdmin"), QString(), QStringLiteral("u1")}); };
    students::StudentLifecycleRepository noSchoolActor(std::move(c));
    ASSERT_TRUE(wait(noSchoolActor.confirmAdmission(b)).has_value());
    // The same capture covers both halves; the two messages differ in text, so each is counted
    // once.
    EXPECT_EQ(log.count(QStringLiteral("confirmed; audit entry not written")), 1);
    EXPECT_EQ(all("students").size(), 2u);
}

TEST_F(AdmissionApprovalTest, VerifyAndCancelRecordTheirSteps)
{
    const auto a = admission(QStringLiteral("ad3"), AdmissionStatus::enquiry);
    putAdmission(a);
    const auto verified = wait(lifecycle->markDocumentsVerified(a));
    ASSERT_TRUE(verified.has_value());
    // Verifying moves an enquiry to pending. The history below records the same step as
    // "document_verified", a value the admission itself does not take here.
    EXPECT_EQ(verified->status, AdmissionStatus::pending);
    EXPECT_EQ(doc(QStringLiteral("admissions/ad3"))->at("status"), "pending");

    // Passes on the admission returned by the verification, not the first copy: that one still
    // says enquiry, and a step whose status differs from the stored pending is refused.
    ASSERT_TRUE(wait(lifecycle->cancelAdmission(*verified)).has_value());
    EXPECT_EQ(doc(QStringLiteral("admissions/ad3"))->at("status"), "cancelled");

    const auto history = all("admission_history");
    ASSERT_EQ(history.size(), 2u);
    QStringList steps;
    for (const auto &entry : history) {
        steps << QString::fromStdString(entry.data.at("fromStatus").get<std::string>() + ">"
                                        + entry.data.at("toStatus").get<std::string>() + ":"
                                        + entry.data.at("note").get<std::string>());
    }
    // The entries are compared without relying on the order the query returns them in. Sorting
    // puts "enquiry>..." before "pending>...".
    steps.sort();
    EXPECT_EQ(steps, (QStringList {QStringLiteral("enquiry>document_verified:Documents verified"),
                                   QStringLiteral("pending>cancelled:Cancelled")}));
    ASSERT_EQ(where("audit_logs", "action", "admission.cancelled").size(), 1u);
    // The audit details join the admission's id and the note of the step.
    EXPECT_EQ(where("audit_logs", "action", "admission.cancelled").front().data.at("details"), "ad3 Cancelled");
    EXPECT_EQ(where("audit_logs", "action", "admission.documents_verified").size(), 1u);

    // A missing admission is not created by an update.
    const auto ghost = wait(lifecycle->cancelAdmission(admission(QStringLiteral("ghost"), AdmissionStatus::enquiry)));
    EXPECT_FALSE(ghost.has_value());
    EXPECT_FALSE(doc(QStringLiteral("admissions/ghost")).has_value());
}

TEST_F(AdmissionApprovalTest, TheRepositoryListsCreatesAndRefusesWithoutASchool)
{
    admissions::AdmissionRepositoryImpl repository(platform->cloud, QStringLiteral("s1"));
    auto a = admission(QStringLiteral("ad5"), AdmissionStatus::enquiry);
    ASSERT_TRUE(wait(repository.createAdmission(a)).has_value());
    // Belongs to another school, so the list below must hold two admissions and not three.
    putAdmission(admission(QStringLiteral("elsewhere"), AdmissionStatus::enquiry), "s2");
    // The document id wins over a stored "id".
    Json renamed = admissions::AdmissionDto::fromDomain(admission(QStringLiteral("inner"), AdmissionStatus::rejected)).toJson();
    // The document is written by hand, past the repository, so the school has to be added for the
    // list to find it.
    renamed["schoolId"] = "s1";
    putDoc(QStringLiteral("admissions/outer"), renamed);

    auto listed = wait(repository.getAdmissions());
    ASSERT_TRUE(listed.has_value()) << listed.error().message().toStdString();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).id, "ad5");
    // Compares the whole admission, so a field lost or altered on the way into the store and back
    // would show.
    EXPECT_EQ(listed->at(0), a);
    EXPECT_EQ(listed->at(1).id, "outer");

    // A creation naming a stored admission is refused: the stored one, moved on meanwhile, is kept whole.
    ASSERT_TRUE(wait(repository.moveAdmission(a, AdmissionStatus::pending)).has_value());
    auto again = a;
    again.firstName = QStringLiteral("Mira");
    again.previousSchool.reset();
    const auto refused = wait(repository.createAdmission(again));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), admissions::kAdmissionExists);
    const Json kept = *doc(QStringLiteral("admissions/ad5"));
    EXPECT_EQ(kept.at("firstName"), a.firstName.toStdString());
    EXPECT_EQ(kept.at("status"), "pending");
    EXPECT_FALSE(kept.at("previousSchool").is_null());

    // One document without "createdAt" fails the whole list.
    Json broken = *doc(QStringLiteral("admissions/ad5"));
    broken.erase("createdAt");
    putDoc(QStringLiteral("admissions/ad5"), broken);
    EXPECT_FALSE(wait(repository.getAdmissions()).has_value());

    // A school id made only of spaces counts as no school, and each of the four calls must be
    // refused.
    admissions::AdmissionRepositoryImpl noSchool(platform->cloud, QStringLiteral("  "));
    const auto b = admission(QStringLiteral("ad6"), AdmissionStatus::enquiry);
    EXPECT_EQ(wait(noSchool.getAdmissions()).error().message(), "No school selected");
    EXPECT_EQ(wait(noSchool.createAdmission(b)).error().message(), "No school selected");
    EXPECT_EQ(wait(noSchool.updateAdmission(b)).error().message(), "No school selected");
    EXPECT_EQ(wait(noSchool.approveAdmissionAndCreateStudent(b)).error().message(), "No school selected");
    // Shows that the refused create, update and approval left no document behind.
    EXPECT_FALSE(doc(QStringLiteral("admissions/ad6")).has_value());
}

} // namespace
} // namespace veltra::test

namespace veltra::test {
namespace {

// Covers the state that screens read: it starts empty, holds the new admission after a create, and
// turns into an error when an update fails.
TEST_F(AdmissionApprovalTest, TheAdmissionsProviderReloadsAfterEachWrite)
{
    std::vector<providers::Override> overrides;
    // The cast to the interface gives the override the pointer type of the interface instead of
    // that of the implementation.
    overrides.push_back(admissions::admissionRepositoryProvider.overrideWithValue(
        std::static_pointer_cast<admissions::AdmissionRepository>(
            std::make_shared<admissions::AdmissionRepositoryImpl>(platform->cloud, QStringLiteral("s1")))));
    providers::ProviderContainer c(std::move(overrides));
    auto sub = c.listen(admissions::admissionsProvider, [](const auto &, const auto &) {}, {}, [](std::exception_ptr) {});
    // The first load is asynchronous, so the test has to wait for data before it reads the value.
    ASSERT_TRUE(waitUntil([&] { return c.read(admissions::admissionsProvider).isData(); }));
    EXPECT_TRUE(c.read(admissions::admissionsProvider).valueOrPrevious()->empty());

    auto a = admission(QStringLiteral("ad7"), AdmissionStatus::enquiry);
    wait(c.read(admissions::admissionsProvider.notifier()).create(a));
    // Read straight after the create, with no further waiting: the reload has to be finished by
    // the time the create's task completes.
    const auto created = c.read(admissions::admissionsProvider);
    ASSERT_TRUE(created.isData());
    ASSERT_EQ(created.valueOrPrevious()->size(), 1u);
    EXPECT_EQ(created.valueOrPrevious()->front(), a);

    // An update of an admission that does not exist becomes the error state.
    wait(c.read(admissions::admissionsProvider.notifier()).updateAdmission(admission(QStringLiteral("nope"), AdmissionStatus::rejected)));
    const auto failed = c.read(admissions::admissionsProvider);
    ASSERT_TRUE(failed.error().has_value());
    EXPECT_TRUE(failed.error()->message().contains(QStringLiteral("Admission not found"))) << failed.error()->message().toStdString();
}

} // namespace
} // namespace veltra::test
