/*
 * These tests check how academic terms and exams are stored and read through the repository, and
 * how the term form fills and saves itself. Repository calls are coroutines, so two helpers run
 * them to the end and return either the value or the error message. Several tests write raw
 * documents next to the repository to show how it treats older copies, malformed data and other
 * schools. The form test goes the whole way from the chosen year and dates to the stored document
 * and the route opened afterwards.
 */
#include "calendars_test_support.h"
#include "structure_test_support.h"

#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/provider_container.h"
#include "features/academics/data/academic_repository_impl.h"
#include "features/academics/presentation/academic_providers.h"
#include "features/academics/presentation/academic_screens.h"
#include "core/session/app_user.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/id_generator.h"

#include <QComboBox>
#include <QDateEdit>
#include <QTest>

namespace veltra::academics {
namespace {

using providers::ProviderContainer;

// Waits for the task and returns its value. A failure is reported with the error text and answered
// with an empty T, so the caller goes on; ASSERT macros cannot be used in a function that returns
// a value.
template<typename T> T academicsValue(QCoro::Task<Result<T>> task)
{
    auto result = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error().toString().toStdString());
    return result ? std::move(*result) : T {};
}

// The counterpart for calls that must fail. On an unexpected success it returns an empty string,
// so the caller's check of the message fails as well.
template<typename T> QString academicsFailure(QCoro::Task<Result<T>> task)
{
    auto result = QCoro::waitFor(std::move(task));
    EXPECT_FALSE(result.has_value());
    return result ? QString() : result.error().message();
}

class AcademicsTest : public test::StructureBackendTest
{
protected:
    std::unique_ptr<ProviderContainer> container()
    {
        return std::make_unique<ProviderContainer>(
            test::calendarMemberOverrides(store, QStringLiteral("u-admin"), auth::UserRole::schoolAdmin));
    }
    // The id is filled in on purpose: creating a term must replace it with a generated one, and
    // the first test looks for exactly this value.
    static Term term(const char *name, const char *year = "ay-1")
    {
        Term t;
        t.id = QStringLiteral("form-made-id");
        t.academicYearId = QString::fromLatin1(year);
        t.name = QString::fromLatin1(name);
        t.startDate = QDateTime(QDate(2027, 4, 1), QTime(9, 0));
        t.endDate = QDateTime(QDate(2027, 9, 30), QTime(17, 0));
        return t;
    }
    QStringList locations;
};

TEST_F(AcademicsTest, TermsAreStoredUnderGeneratedIdsAndEditsKeepTheirOrigin)
{
    AcademicRepositoryImpl repository(store, QStringLiteral("s1"));
    const Term created = academicsValue(repository.createTerm(term("Term 1")));
    EXPECT_NE(created.id, QStringLiteral("form-made-id"));
    EXPECT_FALSE(exists(QStringLiteral("terms/form-made-id")));
    const Json stored = data(QStringLiteral("terms/") + created.id);
    // The id lives only in the document's path. A second copy inside the data could disagree with
    // it.
    EXPECT_FALSE(stored.contains("id"));
    EXPECT_EQ(stored["schoolId"], "s1");
    EXPECT_TRUE(platform::cloud::asTimestamp(stored["startDate"]).has_value());
    EXPECT_TRUE(platform::cloud::asTimestamp(stored["createdAt"]).has_value());
    EXPECT_EQ(created.startDate, QDateTime(QDate(2027, 4, 1), QTime(9, 0)));
    ASSERT_TRUE(created.createdAt.has_value());

    // The clock moves on by an hour, since otherwise the new updatedAt could equal the old one and
    // the comparison below would prove nothing.
    clock->advanceSeconds(3600);
    Term changed = created;
    changed.name = QStringLiteral("Term One");
    // The edited copy has lost its creation time, as a form's copy may. The update must keep the
    // stored one and not erase it.
    changed.createdAt.reset();
    const Term updated = academicsValue(repository.updateTerm(created, changed));
    const Json after = data(QStringLiteral("terms/") + created.id);
    EXPECT_EQ(after["name"], "Term One");
    EXPECT_EQ(after["createdAt"], stored["createdAt"]);
    EXPECT_EQ(after["schoolId"], "s1");
    EXPECT_NE(after["updatedAt"], stored["updatedAt"]);
    EXPECT_EQ(updated.createdAt, created.createdAt);

    // A stored "id" never wins over the document id.
    put(QStringLiteral("terms/t9"), R"({"id":"other","schoolId":"s1","academicYearId":"ay","name":"T9",
        "startDate":"2027-01-01T00:00:00.000","endDate":"2027-02-01T00:00:00.000"})");
    EXPECT_EQ(academicsValue(repository.getTermById(QStringLiteral("t9"))).id, QStringLiteral("t9"));
    // The list holds the created term and t9, so text dates and stored time stamps can be read
    // side by side.
    const auto terms = academicsValue(repository.getTerms({}));
    ASSERT_EQ(terms.size(), 2U);
}

// A term's form saved from the copy it opened keeps another desk's change of another field; the same field changed
// there is refused with the other desk's value.
TEST_F(AcademicsTest, ATermSavedFromAnOlderCopyKeepsAnotherDesksChange)
{
    AcademicRepositoryImpl repository(store, QStringLiteral("s1"));
    const Term opened = academicsValue(repository.createTerm(term("Term 1")));
    Term theirs = opened;
    theirs.name = QStringLiteral("First Term");
    academicsValue(repository.updateTerm(opened, theirs));
    // This copy still says Term 1, but that equals the opened copy, so it does not count as a
    // change. Only the end date differs, and it is written over the newer record without undoing
    // First Term.
    Term mine = opened;
    mine.endDate = QDateTime(QDate(2027, 10, 15), QTime(17, 0));
    const Term saved = academicsValue(repository.updateTerm(opened, mine));
    EXPECT_EQ(saved.name, QStringLiteral("First Term"));
    EXPECT_EQ(saved.endDate, mine.endDate);
    // Here the same field differs three ways: opened as Term 1, stored as First Term, wanted as
    // Term A. The update is refused and the stored name stays.
    Term clash = opened;
    clash.name = QStringLiteral("Term A");
    EXPECT_TRUE(academicsFailure(repository.updateTerm(opened, clash)).contains(QStringLiteral("\"First Term\"")));
    EXPECT_EQ(data(QStringLiteral("terms/") + opened.id)["name"], "First Term");
}

TEST_F(AcademicsTest, ReadersAreStrictAndScopedToTheSchool)
{
    AcademicRepositoryImpl repository(store, QStringLiteral("s1"));
    put(QStringLiteral("terms/good"), R"({"schoolId":"s1","academicYearId":"ay","name":"Good",
        "startDate":"2027-01-01T00:00:00.000","endDate":"2027-02-01T00:00:00.000"})");
    put(QStringLiteral("terms/other"), R"({"schoolId":"s2","academicYearId":"ay","name":"Theirs",
        "startDate":"2027-01-01T00:00:00.000","endDate":"2027-02-01T00:00:00.000"})");
    ASSERT_EQ(academicsValue(repository.getTerms({})).size(), 1U);

    // Another school's record is neither read nor changed through this school.
    EXPECT_EQ(academicsFailure(repository.getTermById(QStringLiteral("other"))), QStringLiteral("Term not found"));
    EXPECT_EQ(academicsFailure(repository.getTermById(QStringLiteral("missing"))), QStringLiteral("Term not found"));
    // The id of the s2 record is put on a local term. The answer is the same as for an id that
    // does not exist, and the stored name is unchanged.
    Term theirs = term("Hijacked");
    theirs.id = QStringLiteral("other");
    EXPECT_EQ(academicsFailure(repository.updateTerm(theirs, theirs)), QStringLiteral("Term not found"));
    EXPECT_EQ(data(QStringLiteral("terms/other"))["name"], "Theirs");

    // One malformed document fails the whole list.
    put(QStringLiteral("terms/bad"), R"({"schoolId":"s1","name":"No year",
        "startDate":"2027-01-01T00:00:00.000","endDate":"2027-02-01T00:00:00.000"})");
    // The document has no academicYearId, and the error must name that key so that the bad record
    // can be found.
    EXPECT_TRUE(academicsFailure(repository.getTerms({})).contains(QStringLiteral("academicYearId")));
    // The start date is present but not in ISO form. It is refused by name instead of being
    // guessed as day or month first.
    put(QStringLiteral("exams/bad"), R"({"schoolId":"s1","termId":"t","name":"E","description":"",
        "startDate":"01/02/2027","endDate":"2027-02-01T00:00:00.000"})");
    EXPECT_TRUE(academicsFailure(repository.getExams({})).contains(QStringLiteral("startDate")));

    // Without a school nothing is read or written.
    AcademicRepositoryImpl none(store, QString());
    // The counter is taken before the two calls and must not move, which shows that they are
    // refused before the store is reached.
    const int calls = store->calls;
    EXPECT_TRUE(academicsFailure(none.getTerms({})).startsWith(QStringLiteral("No school selected")));
    EXPECT_TRUE(academicsFailure(none.createExam(Exam {})).startsWith(QStringLiteral("No school selected")));
    EXPECT_EQ(store->calls, calls);
}

TEST_F(AcademicsTest, TermFormPicksTheCurrentYearAndSavesItsDates)
{
    auto c = container();
    TermFormScreen form(*c, [this](const QString &l) { locations << l; }, std::nullopt);
    form.show();
    // Seeding gives the school five sessions; 15 May 2027 falls in 2027-28, which comes first.
    ASSERT_TRUE(test::waitUntil([&] { return form.yearChoice()->count() == 5; }, 20000));
    EXPECT_EQ(form.yearChoice()->currentText(), QStringLiteral("2027-28"));
    // The fixture's day is 15 May 2027. The form starts the term on that day and ends it 180 days
    // later, on 11 November 2027.
    EXPECT_EQ(form.startDate()->date(), QDate(2027, 5, 15));
    EXPECT_EQ(form.endDate()->date(), QDate(2027, 5, 15).addDays(180));
    EXPECT_EQ(form.form()->saveButton()->text(), QStringLiteral("Save Term"));

    // The name is the only field without a default, so saving now must stop there. The single
    // stored term counted below shows that nothing was written by this attempt.
    form.save();
    EXPECT_EQ(form.field("name")->errorText(), QStringLiteral("Required"));
    form.field("name")->setText(QStringLiteral("Term 1"));
    form.endDate()->setDate(QDate(2027, 9, 30));
    form.save();
    // The route is reported once the save is done, so the store may be read only after this wait.
    ASSERT_TRUE(test::waitUntil([&] { return !locations.isEmpty(); }));
    EXPECT_EQ(locations.last(), QStringLiteral("/dashboard/academics/terms"));
    const auto terms = all("terms");
    ASSERT_EQ(terms.size(), 1U);
    // The combo box shows the session's label but carries the year's id as its data, and the id is
    // what gets stored.
    EXPECT_EQ(terms.front().data["academicYearId"], form.yearChoice()->currentData().toString().toStdString());
    const auto end = platform::cloud::asTimestamp(terms.front().data["endDate"]);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->toDateTime().date(), QDate(2027, 9, 30));
}

} // namespace
} // namespace veltra::academics
