/*
 * Checks the staff record's JSON form and the repository that stores such records for one school.
 * Most tests work from two sides: they write through the repository and look at the raw document,
 * or plant a raw document and read it through the repository. The fixture's repository belongs to
 * school s1, so records of s2 serve as foreign ones. Faults and delays are set on the store
 * beneath it.
 */
#include "parents/people_test_support.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

namespace veltra::staff {
namespace {

using test::staffNamed;

using StaffRepositoryTest = test::PeopleBackendTest;

// Reduces a list result to first names in the order returned. A failed result is reported here and
// gives an empty list, so the caller's comparison still runs instead of reading a missing value.
QStringList firstNames(const Result<std::vector<Staff>> &result)
{
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
    QStringList out;
    for (const auto &s : result.value_or(std::vector<Staff> {})) {
        out << s.firstName;
    }
    return out;
}

TEST(StaffRecordTest, FullNameJsonAndStrictReader)
{
    Staff s = staffNamed(QStringLiteral("Vikas"));
    s.id = QStringLiteral("st1");
    // Without a middle name the full name has a single space between its two parts, not two.
    s.middleName = QString();
    EXPECT_EQ(s.fullName(), "Vikas Kulkarni");
    s.middleName = QStringLiteral("R.");
    EXPECT_EQ(s.fullName(), "Vikas R. Kulkarni");
    const Json json = StaffDto::fromDomain(s).toJson();
    // Pins the number of fields, so a field added to or lost from the JSON shows up here.
    // createdAt is written as null and not left out while the record has no such time.
    EXPECT_EQ(json.size(), 28U);
    EXPECT_EQ(json.at("experienceYears"), 4);
    EXPECT_TRUE(json.at("createdAt").is_null());
    EXPECT_EQ(StaffDto::fromJson(json).toDomain(), s);
    EXPECT_TRUE(s.toString().startsWith(QStringLiteral("Staff(id: st1, employeeId: ST-Vikas")));
    EXPECT_TRUE(StaffQueryParams {}.toString().startsWith(QStringLiteral("StaffQueryParams(searchQuery: null")));

    // What the reader forgives: a missing active counts as true, a missing archived as false, and
    // a fractional number loses its fraction, so 7.9 becomes 7.
    Json loose = json;
    loose.erase("active");
    loose.erase("archived");
    loose["experienceYears"] = 7.9;
    const Staff read = StaffDto::fromJson(loose).toDomain();
    EXPECT_TRUE(read.active);
    EXPECT_FALSE(read.archived);
    EXPECT_EQ(read.experienceYears, 7);
    // A value that is present but of the wrong kind is refused, not replaced by a default:
    // archived as 0 throws, although a missing archived reads as false. The same goes for digits
    // in a string, a number as a date and a text that is no date.
    for (const auto &[key, value] : std::vector<std::pair<const char *, Json>> {
             {"role", nullptr}, {"experienceYears", "7"}, {"dateOfBirth", 1700000000}, {"joiningDate", "soon"},
             {"middleName", 3}, {"archived", 0}}) {
        Json bad = json;
        bad[key] = value;
        EXPECT_THROW(StaffDto::fromJson(bad), std::invalid_argument) << key;
    }
}

TEST_F(StaffRepositoryTest, WritesStampTheSchoolAndItsTenant)
{
    // The tenant is not part of the staff record. It comes from the school's document, which must
    // therefore exist before the create.
    putDoc(QStringLiteral("schools/s1"), Json {{"tenantId", "t1"}});
    auto created = wait(staffRepo->createStaff(staffNamed(QStringLiteral("Asha"))));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    const QString path = QStringLiteral("staff/") + created->id;
    auto stored = doc(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("schoolId"), "s1");
    EXPECT_EQ(stored->at("tenantId"), "t1");
    // The id is the document's name and is not repeated among its fields.
    EXPECT_FALSE(stored->contains("id"));
    // Dates are stored as timestamps, not as the ISO texts of the JSON form.
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("dateOfBirth")).has_value());
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("createdAt")).has_value());
    // The returned record lacks the creation time that the document already has. A caller who
    // needs it has to read the record again, as done below.
    EXPECT_FALSE(created->createdAt.has_value());

    // A school without a tenant: the record is written without one.
    putDoc(QStringLiteral("schools/s1"), Json {{"name", "Green Field"}});
    // The same repository object writes no tenant now, so the school is looked up for each create
    // and not remembered from the first.
    auto second = wait(staffRepo->createStaff(staffNamed(QStringLiteral("Bina"))));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(doc(QStringLiteral("staff/") + second->id)->at("schoolId"), "s1");
    EXPECT_FALSE(doc(QStringLiteral("staff/") + second->id)->contains("tenantId"));

    auto read = wait(staffRepo->getStaffById(created->id));
    ASSERT_TRUE(read.has_value());
    Staff changed = *read;
    changed.role = QStringLiteral("Librarian");
    // A copy taken before the update, to compare with the document afterwards.
    const Json createdBefore = doc(path)->at("createdAt");
    ASSERT_TRUE(wait(staffRepo->updateStaff(changed)).has_value());
    stored = doc(path);
    // The school has no tenant by now, yet the record keeps t1: an update does not stamp it again.
    EXPECT_EQ(stored->at("tenantId"), "t1");
    EXPECT_EQ(stored->at("role"), "Librarian");
    EXPECT_EQ(stored->at("createdAt"), createdBefore); // an update writes only the fields it changed
    const auto again = wait(staffRepo->getStaffById(created->id));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dateOfBirth, changed.dateOfBirth);
    EXPECT_EQ(again->createdAt, read->createdAt);

    ASSERT_TRUE(wait(staffRepo->bulkArchive({created->id})).has_value());
    EXPECT_EQ(doc(path)->at("archived"), true);
    ASSERT_TRUE(wait(staffRepo->restoreStaff(created->id)).has_value());
    EXPECT_EQ(doc(path)->at("archived"), false);
    ASSERT_TRUE(wait(staffRepo->bulkDelete({created->id})).has_value());
    EXPECT_FALSE(doc(path));
    // A deleted record gives the same failure as one that belongs to another school.
    EXPECT_EQ(wait(staffRepo->getStaffById(created->id)).error(), GenericFailure(kStaffNotFound));
}

TEST_F(StaffRepositoryTest, TimestampAndIsoDatesReadAlike)
{
    // Stored as it is, with the birth date still an ISO text. The second document reuses this JSON
    // and changes just the name and the form of that date.
    Json data = StaffDto::fromDomain(staffNamed(QStringLiteral("Iso"))).toJson();
    data.erase("id");
    data["schoolId"] = "s1";
    putDoc(QStringLiteral("staff/iso"), data);
    data["firstName"] = "Stamp";
    data["dateOfBirth"] = platform::cloud::timestampValue(Timestamp::fromDateTime(staffNamed(QString()).dateOfBirth));
    putDoc(QStringLiteral("staff/stamp"), data);
    const auto iso = wait(staffRepo->getStaffById(QStringLiteral("iso")));
    const auto stamp = wait(staffRepo->getStaffById(QStringLiteral("stamp")));
    ASSERT_TRUE(iso.has_value());
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(iso->dateOfBirth.date(), QDate(1985, 3, 9));
    // Compares the exact instants, which would differ if the two forms were read in different time
    // zones.
    EXPECT_EQ(stamp->dateOfBirth.toMSecsSinceEpoch(), iso->dateOfBirth.toMSecsSinceEpoch());
}

TEST_F(StaffRepositoryTest, ListsEveryRecordSkipMalformedSearchAndPage)
{
    // 27 records: numbers 25 and 26 are archived and number 3 is the one receptionist. The zero
    // padding makes text order equal number order; without it s10 would sort before s2 and the
    // pages below would not match.
    for (int i = 0; i < 27; ++i) {
        putStaff(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Anil%1").arg(i, 2, 10, QLatin1Char('0')),
                 QStringLiteral("s1"), i >= 25, i == 3 ? QStringLiteral("Receptionist") : QStringLiteral("Driver"));
    }
    putStaff(QStringLiteral("other"), QStringLiteral("Elsewhere"), QStringLiteral("s2"));
    // A document of the right school that lacks its role, so the strict reader throws on it. One
    // such record must not spoil the whole list.
    Json broken = StaffDto::fromDomain(staffNamed(QStringLiteral("Broken"))).toJson();
    broken.erase("role");
    broken["schoolId"] = "s1";
    putDoc(QStringLiteral("staff/zz"), broken);

    test::LogCapture console;
    // 27 less the 2 archived ones gives 25. The record of s2 and the malformed one are left out
    // too.
    EXPECT_EQ(firstNames(wait(staffRepo->getStaffs({}))).size(), 25);
    EXPECT_EQ(console.count(QStringLiteral("[StaffRepository] skipping malformed staff doc zz: ")), 1);
    StaffQueryParams archived;
    archived.archived = true;
    EXPECT_EQ(firstNames(wait(staffRepo->getStaffs(archived))), (QStringList {"Anil25", "Anil26"}));

    // Skips the first 20 of the 25 active records and takes 3, so the page holds numbers 20 to 22.
    StaffQueryParams page;
    page.offset = 20;
    page.limit = 3;
    EXPECT_EQ(firstNames(wait(staffRepo->getStaffs(page))), (QStringList {"Anil20", "Anil21", "Anil22"}));
    StaffQueryParams search;
    // The search text is trimmed and compared without regard to case, and it covers the role as
    // well as the name.
    search.searchQuery = QStringLiteral(" RECEPTIONIST ");
    EXPECT_EQ(firstNames(wait(staffRepo->getStaffs(search))), QStringList {"Anil03"});
    // Matches across first and last name, so the search looks at the joined name and not at each
    // part alone.
    search.searchQuery = QStringLiteral("anil11 kulkarni");
    EXPECT_EQ(firstNames(wait(staffRepo->getStaffs(search))), QStringList {"Anil11"});
    // Nothing is left after trimming, which counts as no search and returns the full list.
    search.searchQuery = QStringLiteral("   ");
    EXPECT_EQ(firstNames(wait(staffRepo->getStaffs(search))).size(), 25);
}

TEST_F(StaffRepositoryTest, SchoolScopeFailuresAndTheTimeLimit)
{
    putStaff(QStringLiteral("theirs"), QStringLiteral("Other"), QStringLiteral("s2"));
    putStaff(QStringLiteral("ours"), QStringLiteral("Ours"));
    const QString theirs = QStringLiteral("theirs");
    // A record of another school is reported as not found, so the answer does not reveal that it
    // exists.
    EXPECT_EQ(wait(staffRepo->getStaffById(theirs)).error(), GenericFailure(kStaffNotFound));
    Staff forged = staffNamed(QStringLiteral("Forged"));
    forged.id = theirs;
    EXPECT_EQ(wait(staffRepo->updateStaff(forged)).error(), GenericFailure(kStaffNotFound));
    EXPECT_EQ(wait(staffRepo->restoreStaff(theirs)).error(), GenericFailure(kStaffNotFound));
    // Each batch mixes an own record with a foreign one and must fail as a whole. The checks below
    // show that the own record was neither archived nor deleted before the foreign one was
    // noticed.
    for (auto op : {&StaffRepository::bulkArchive, &StaffRepository::bulkRestore, &StaffRepository::bulkDelete}) {
        EXPECT_EQ(wait(((*staffRepo).*op)({QStringLiteral("ours"), theirs})).error(), GenericFailure(kStaffNotFound));
    }
    EXPECT_EQ(doc(QStringLiteral("staff/ours"))->at("archived"), false);
    EXPECT_EQ(doc(QStringLiteral("staff/theirs"))->at("firstName"), "Other");
    // An empty batch is a success with nothing to do, not an error.
    EXPECT_TRUE(wait(staffRepo->bulkArchive({})).has_value());

    faulty->setPermissionDenied(true);
    // The store's own reason has to survive in the message, and the refused delete must leave the
    // document in place.
    const auto denied = wait(staffRepo->bulkDelete({QStringLiteral("ours")}));
    ASSERT_FALSE(denied.has_value());
    EXPECT_TRUE(denied.error().message().contains(QStringLiteral("permission-denied")));
    faulty->clearFaults();
    EXPECT_TRUE(doc(QStringLiteral("staff/ours")));

    // A repository without a school refuses to list, create or change, each with its own message.
    // Reading by id is the exception: it answers not found, as for a foreign record.
    StaffRepositoryImpl noSchool(faulty, QString());
    EXPECT_EQ(wait(noSchool.getStaffs({})).error(), ServerFailure(kStaffNoSchool));
    EXPECT_EQ(wait(noSchool.createStaff(staffNamed(QStringLiteral("X")))).error(), ServerFailure(kStaffCreateNoSchool));
    EXPECT_EQ(wait(noSchool.getStaffById(QStringLiteral("ours"))).error(), GenericFailure(kStaffNotFound));
    EXPECT_EQ(wait(noSchool.restoreStaff(QStringLiteral("ours"))).error(), ServerFailure(kStaffChangeNoSchool));
    EXPECT_EQ(wait(noSchool.bulkArchive({QStringLiteral("ours")})).error(), ServerFailure(kStaffChangeNoSchool));

    faulty->setDelay(std::chrono::milliseconds(400));
    // The store takes 400 ms and this repository waits 40 ms, so the limit always runs out first.
    // The caller gets an ordinary failure with a text fit to show, not an endless wait.
    StaffRepositoryImpl impatient(faulty, QStringLiteral("s1"), std::chrono::milliseconds(40));
    EXPECT_EQ(wait(impatient.getStaffs({})).error(),
              ServerFailure(QStringLiteral("Network timed out loading staff. Check your connection and retry.")));
    faulty->clearFaults();
}

} // namespace
} // namespace veltra::staff
