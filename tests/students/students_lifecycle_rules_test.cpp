/*
 * Checks the student lifecycle rules by calling them directly with plain values: session actions
 * and their permissions, generated codes, withdrawal, promotion targets, and the reading and
 * writing of session and admission JSON. Tests that depend on the time use a fixture that installs
 * a FakeClock, so dates can be compared exactly. The others need no set-up. Most tests walk a
 * table of cases and name the running case with SCOPED_TRACE, so a failure shows its row.
 */
#include "features/admissions/data/admission_dto.h"
#include "features/students/domain/student_lifecycle_engine.h"
#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::students {
namespace {

using Engine = StudentLifecycleEngine;

// A fixed "now": 14 March 2025, 10:30 local time.
class LifecycleRulesTest : public ::testing::Test
{
protected:
    // Each test gets a fresh fixture and so a fresh FakeClock: a test that moves the time, as
    // GeneratedCodes does, leaves the next one starting at `now` again.
    void SetUp() override { Clock::setInstance(std::make_shared<FakeClock>(now)); }
    void TearDown() override { Clock::setInstance(nullptr); }

    const QDateTime now {QDate(2025, 3, 14), QTime(10, 30)};
};

// The flags go in the order current, locked, closed, archived. The ids are fixed, and the action
// test checks that they come through unchanged.
AcademicSessionState lifecycleState(bool current, bool locked, bool closed, bool archived)
{
    AcademicSessionState s = AcademicSessionState::initial(QStringLiteral("ay1"), QStringLiteral("s1"));
    s.isCurrent = current;
    s.isLocked = locked;
    s.isClosed = closed;
    s.isArchived = archived;
    return s;
}

// Starts from a locked and closed session whose three dates lie in the past, so a date that is
// kept, one that is cleared and one that is set to now can be told apart. For "open", current
// turns true, locked and closed turn false and openedAt becomes now, while closedAt keeps its old
// value although the session is no longer closed.
TEST_F(LifecycleRulesTest, SessionActionsChangeOnlyTheFieldsTheyName)
{
    const QDateTime earlier(QDate(2024, 4, 1), QTime(9, 0));
    AcademicSessionState start = lifecycleState(false, true, true, false);
    start.openedAt = earlier;
    start.closedAt = earlier;
    start.lockedAt = earlier;

    struct Case
    {
        const char *action;
        bool current, locked, closed, archived;
        bool opened, closedNow, lockedNow; // which date becomes now
    };
    // "set_current" clears the closed flag but leaves the lock. "unlock" clears the lock and keeps
    // lockedAt. "reopen" is not an action the engine knows, so its row equals the start state.
    const Case cases[] = {
        {"open", true, false, false, false, true, false, false},
        {"close", false, true, true, false, false, true, false},
        {"lock", false, true, true, false, false, false, true},
        {"unlock", false, false, true, false, false, false, false},
        {"archive", false, true, true, true, false, false, false},
        {"set_current", true, true, false, false, false, false, false},
        {"reopen", false, true, true, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        const auto next = Engine::applySessionAction(start, QString::fromLatin1(c.action));
        EXPECT_EQ(next.isCurrent, c.current);
        EXPECT_EQ(next.isLocked, c.locked);
        EXPECT_EQ(next.isClosed, c.closed);
        EXPECT_EQ(next.isArchived, c.archived);
        // An action that touches no date must leave the earlier one; neither an empty date nor the
        // current time would match.
        EXPECT_EQ(next.openedAt, c.opened ? now : earlier);
        EXPECT_EQ(next.closedAt, c.closedNow ? now : earlier);
        EXPECT_EQ(next.lockedAt, c.lockedNow ? now : earlier);
        EXPECT_EQ(next.academicYearId, "ay1");
        EXPECT_EQ(next.schoolId, "s1");
    }
    // Archiving does not close, opening leaves the archive flag.
    const auto archivedOpen = Engine::applySessionAction(lifecycleState(false, false, false, true), QStringLiteral("open"));
    EXPECT_TRUE(archivedOpen.isArchived);
    // The table above starts from a closed session, where archiving could set the closed flag
    // unnoticed. An open session shows that it does not.
    EXPECT_FALSE(Engine::applySessionAction(lifecycleState(true, false, false, false), QStringLiteral("archive")).isClosed);
}

// Permission depends on the state before the action. Opening is refused only for the closed and
// archived row; closing needs a session neither locked nor closed; locking needs one that is not
// closed, and may be repeated; unlocking needs a locked one that is not closed; archiving needs a
// closed one. Both "set_current" rows are refused although applySessionAction carries that action
// out, and the unknown "delete" is refused too.
TEST(LifecyclePermissionTest, TheTableOfSessionActions)
{
    struct Case
    {
        const char *action;
        bool locked, closed, archived;
        bool allowed;
    };
    const Case cases[] = {
        {"open", false, false, false, true},     {"open", true, true, false, true},
        {"open", false, false, true, true},      {"open", false, true, true, false},
        {"close", false, false, false, true},    {"close", true, false, false, false},
        {"close", false, true, false, false},    {"lock", false, false, false, true},
        {"lock", true, false, false, true},      {"lock", false, true, false, false},
        {"unlock", true, false, false, true},    {"unlock", false, false, false, false},
        {"unlock", true, true, false, false},    {"archive", false, true, false, true},
        {"archive", false, false, false, false}, {"set_current", false, false, false, false},
        {"set_current", false, true, false, false}, {"delete", false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 locked=%2 closed=%3 archived=%4")
                         .arg(QLatin1String(c.action))
                         .arg(c.locked)
                         .arg(c.closed)
                         .arg(c.archived)
                         .toStdString());
        // The current flag stays false throughout, as the table does not vary it.
        EXPECT_EQ(Engine::canMutateSession(lifecycleState(false, c.locked, c.closed, c.archived),
                                           QString::fromLatin1(c.action)),
                  c.allowed);
    }
}

// A student code takes the first four characters of the school id in capitals and the student id
// as it stands: "sch_abc9" gives "SCH_". A TC number takes year and month from the clock and the
// last six characters of the id in capitals: "k9f3ab12cd" gives "AB12CD". Ids shorter than that
// are used whole, without padding.
TEST_F(LifecycleRulesTest, GeneratedCodes)
{
    EXPECT_EQ(Engine::generateUniqueStudentCode(QStringLiteral("x1"), QStringLiteral("sch_abc9")), "UID-SCH_-x1");
    EXPECT_EQ(Engine::generateUniqueStudentCode(QStringLiteral("x1"), QStringLiteral("ab1")), "UID-AB1-x1");
    EXPECT_EQ(Engine::generateUniqueStudentCode(QStringLiteral("Kb9"), QStringLiteral("abcd")), "UID-ABCD-Kb9");

    EXPECT_EQ(Engine::generateTcNumber(QStringLiteral("k9f3ab12cd")), "TC-202503-AB12CD");
    EXPECT_EQ(Engine::generateTcNumber(QStringLiteral("ab12c")), "TC-202503-AB12C");
    // The cast holds only because SetUp installed a FakeClock. Moving it to November 2026 shows
    // that the month is read at each call.
    static_cast<FakeClock &>(Clock::instance()).set(QDateTime(QDate(2026, 11, 2), QTime(0, 5)));
    EXPECT_EQ(Engine::generateTcNumber(QStringLiteral("zz-123456")), "TC-202611-123456");
}

// The engine takes a student and returns the changed one. The first name stands for the fields a
// withdrawal must not touch.
TEST_F(LifecycleRulesTest, WithdrawalArchivesAndDeactivates)
{
    Student s;
    s.id = QStringLiteral("st1");
    s.firstName = QStringLiteral("Asha");
    const Student out = Engine::applyWithdraw(s);
    EXPECT_FALSE(out.active);
    EXPECT_TRUE(out.archived);
    EXPECT_EQ(out.updatedAt, now);
    EXPECT_EQ(out.firstName, "Asha");
}

// Runs the same targets through both checks. The plain one sees only the given ids and asks for
// class, section and year in that order. The other also knows the structure: it first reports what
// is missing, then what is not found, again class before section before year.
TEST(LifecycleTargetsTest, MessagesComeInTheirOrder)
{
    struct Case
    {
        const char *year, *cls, *section;
        // For both message columns nullptr means that the targets are accepted.
        const char *plain;        // validatePromotionTargets
        bool classFound, yearFound;
        QStringList sections;
        const char *checked;      // checkPromotionTargets
    };
    // A section may be given by its id or by its name, so the list holds both spellings of one
    // section.
    const QStringList ab {QStringLiteral("sec_a"), QStringLiteral("A")};
    const Case cases[] = {
        {"", "", "", "Target class required", false, false, {}, "Target class required"},
        {" ", " ", " ", "Target class required", true, true, {}, "Target class required"},
        {"", "c6", "", "Target section required", true, true, ab, "Target section required"},
        {"", "c6", "sec_a", "Target academic year required", true, true, ab, "Target academic year required"},
        {"ay", "c6", "sec_a", nullptr, false, false, ab, "Target class not found"},
        {"ay", "c6", "sec_z", nullptr, true, false, ab, "Target section not found"},
        {"ay", "c6", "A", nullptr, true, false, ab, "Target academic year not found"},
        {"ay", "c6", "sec_a", nullptr, true, true, ab, nullptr},
        // A class without sections takes the section given, even an empty one.
        {"ay", "c6", "", "Target section required", true, true, {}, nullptr},
        {"ay", "c6", "B", nullptr, true, true, {}, nullptr},
        {"", "c6", "", "Target section required", true, true, {}, "Target academic year required"},
        // An unknown class with an empty section still asks for the section first.
        {"ay", "cx", "", "Target section required", false, true, {}, "Target section required"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1|%2|%3").arg(QLatin1String(c.year), QLatin1String(c.cls), QLatin1String(c.section)).toStdString());
        const QString year = QString::fromLatin1(c.year), cls = QString::fromLatin1(c.cls),
                      section = QString::fromLatin1(c.section);
        const auto plain = Engine::validatePromotionTargets(year, cls, section);
        // nullptr has to become nullopt here: QString::fromLatin1(nullptr) would give an empty
        // string, which is a message and not the absence of one.
        EXPECT_EQ(plain, c.plain ? std::optional<QString>(QString::fromLatin1(c.plain)) : std::nullopt);
        // The structure takes the sections between the two found flags, unlike the order of the
        // fields in Case.
        const auto checked = Engine::checkPromotionTargets(year, cls, section,
                                                           PromotionTargetStructure {c.classFound, c.sections, c.yearFound});
        EXPECT_EQ(checked, c.checked ? std::optional<QString>(QString::fromLatin1(c.checked)) : std::nullopt);
    }
}

// A date string that can't be parsed and a null both read as no date, but a value of the wrong
// JSON type makes the whole read fail.
TEST(LifecycleSessionStateTest, FromMap)
{
    const auto full = AcademicSessionState::fromMap(Json::parse(R"({"academicYearId": "ay1", "schoolId": "s1",
        "isCurrent": true, "isLocked": false, "isClosed": true, "isArchived": false,
        "openedAt": "2025-04-01T09:00:00.000", "closedAt": "not a date", "lockedAt": null})"));
    ASSERT_TRUE(full.has_value()) << full.error().message().toStdString();
    EXPECT_EQ(full->academicYearId, "ay1");
    EXPECT_EQ(full->schoolId, "s1");
    EXPECT_TRUE(full->isCurrent);
    EXPECT_TRUE(full->isClosed);
    EXPECT_FALSE(full->isLocked);
    // The text has no zone suffix, so it is read as local time, 09:00 on 1 April.
    EXPECT_EQ(full->openedAt, QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    EXPECT_EQ(full->closedAt, std::nullopt);
    EXPECT_EQ(full->lockedAt, std::nullopt);
    // The stored form reads back as the same state.
    EXPECT_EQ(AcademicSessionState::fromMap(full->toMap()), full);

    struct Case
    {
        const char *json;
        const char *yearId; // nullptr: the read fails
    };
    // The record's "id" stands in for a missing academicYearId, and an explicit academicYearId
    // wins over it. With neither, the year id is empty and the read still succeeds.
    const Case cases[] = {
        {R"({})", ""},
        {R"({"id": "doc7"})", "doc7"},
        {R"({"id": "doc7", "academicYearId": "ay2"})", "ay2"},
        {R"({"id": "doc7", "isLocked": "true"})", nullptr},
        {R"({"id": "doc7", "isCurrent": 1})", nullptr},
        {R"({"id": "doc7", "openedAt": 1712000000000})", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = AcademicSessionState::fromMap(Json::parse(c.json));
        if (!c.yearId) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->academicYearId, c.yearId);
        EXPECT_EQ(read->schoolId, "");
        EXPECT_FALSE(read->isCurrent || read->isLocked || read->isClosed || read->isArchived);
    }
}

// Parses a new value on each call, so a test may erase or overwrite keys without affecting the
// next. It leaves out some optional keys, such as "email".
Json lifecycleAdmissionJson()
{
    return Json::parse(R"({"id": "ad1", "admissionNumber": "ADM-1", "enquiryNumber": "ENQ-1", "firstName": "Asha",
        "lastName": "Verma", "fatherName": "Raj", "motherName": "Mala", "guardianName": null,
        "dateOfBirth": "2015-06-01T00:00:00.000", "gender": "Female", "mobile": "9876543210",
        "address": "12 MG Road", "emergencyContact": "9876500000", "classAppliedFor": "Class 2",
        "academicSession": "2026-27", "status": "pending", "createdAt": "2026-01-05T10:00:00.000Z",
        "updatedAt": "2026-01-05T10:00:00.000Z"})");
}

TEST(AdmissionDtoTest, ReadsWritesAndRefuses)
{
    const auto dto = admissions::AdmissionDto::fromJson(lifecycleAdmissionJson());
    ASSERT_TRUE(dto.has_value()) << dto.error().message().toStdString();
    const admissions::Admission a = dto->toDomain();
    EXPECT_EQ(a.status, admissions::AdmissionStatus::pending);
    EXPECT_EQ(a.guardianName, std::nullopt);
    EXPECT_EQ(a.createdAt, QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC));
    // The JSON form names every field and reads back as the same admission.
    const Json written = admissions::AdmissionDto::fromDomain(a).toJson();
    // The input has 18 keys and the output 24: fields the input left out are written too.
    EXPECT_EQ(written.size(), 24u);
    EXPECT_TRUE(written.at("email").is_null());
    // A UTC time is written with its Z and a local one without, which the round trip needs to give
    // equal dates.
    EXPECT_EQ(written.at("createdAt"), "2026-01-05T10:00:00.000Z");
    EXPECT_EQ(written.at("dateOfBirth"), "2015-06-01T00:00:00.000");
    EXPECT_EQ(admissions::AdmissionDto::fromJson(written)->toDomain(), a);

    Json unknown = lifecycleAdmissionJson();
    // An unknown status word falls back to enquiry, while a missing status or a number is refused
    // below.
    unknown["status"] = "waitlisted";
    EXPECT_EQ(admissions::AdmissionDto::fromJson(unknown)->toDomain().status, admissions::AdmissionStatus::enquiry);

    for (const char *key : {"createdAt", "firstName", "status"}) {
        SCOPED_TRACE(key);
        Json missing = lifecycleAdmissionJson();
        missing.erase(key);
        EXPECT_FALSE(admissions::AdmissionDto::fromJson(missing).has_value());
        Json wrongType = lifecycleAdmissionJson();
        wrongType[key] = 5;
        EXPECT_FALSE(admissions::AdmissionDto::fromJson(wrongType).has_value());
    }
    Json badDate = lifecycleAdmissionJson();
    // A bad date in this required field refuses the record, unlike the session's closedAt, which
    // just reads as empty.
    badDate["updatedAt"] = "05/01/2026";
    EXPECT_FALSE(admissions::AdmissionDto::fromJson(badDate).has_value());
}

} // namespace
} // namespace veltra::students
