/*
 * Checks how a school's academic years, classes and sections are seeded, validated and repaired.
 * The bootstrap's ensure() is the outer entry: it yields a report and does no further database
 * work for a school it has handled. The validator reports missing and duplicate records, and the
 * seeder creates what is missing under ids built from the school and the name. Tests run them
 * through store, which counts calls, records written paths and injects failures. The handled state
 * lives in the bootstrap object, so a new one checks the school again.
 */
#include "structure_test_support.h"

#include "features/structure/data/structure_master_bootstrap.h"
#include "features/structure/data/structure_master_seeder.h"
#include "features/structure/data/structure_master_validator.h"

namespace veltra::structure {
namespace {

using test::StructureBackendTest;

class StructureBootstrapTest : public StructureBackendTest
{
protected:
    // Runs ensure() to its end. Failure is checked with EXPECT because ASSERT needs a function
    // that returns void; a failed call gives a default report, and the caller's own checks go on.
    StructureMasterValidationReport ensure(StructureMasterBootstrap &bootstrap, const QString &school)
    {
        auto report = QCoro::waitFor(bootstrap.ensure(school));
        EXPECT_TRUE(report.has_value());
        return report ? *report : StructureMasterValidationReport {};
    }
    std::vector<platform::DocumentSnapshot> where(const char *collection, const char *field, const QString &value)
    {
        // Goes to embedded instead of store, so these reads do not change store->calls. A failed
        // query looks like no matches, which the size checks in the tests then catch.
        auto snapshot = QCoro::waitFor(embedded->runQuery(
            platform::Query(QString::fromLatin1(collection)).whereEqualTo(QString::fromLatin1(field), value.toStdString())));
        return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
    }
};

TEST_F(StructureBootstrapTest, NewSchoolIsSeededOnceWithStableIds)
{
    StructureMasterBootstrap bootstrap(store);
    // The spaces must be trimmed before the id is used, or the ids checked below would not contain
    // plain s1.
    const auto report = ensure(bootstrap, QStringLiteral(" s1 "));
    EXPECT_EQ(report.schoolId, QStringLiteral("s1"));
    // The report describes the school as it was found: the 15 missing classes stay listed as
    // issues even though the same pass creates them.
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.stats.value(QStringLiteral("missing_classes")), 15);
    EXPECT_EQ(report.issues.size(), 15);
    EXPECT_EQ(report.issues.first(), QStringLiteral("Missing class: Nursery"));
    // 15 classes with 4 sections each give the 60 sections.
    EXPECT_EQ(report.repairs,
              QStringList({"seed.sessions_created=5", "seed.classes_created=15", "seed.sections_created=60",
                           "seed.sessions_existing=0", "seed.classes_existing=0", "seed.sections_existing=0"}));

    const auto years = where("academic_years", "schoolId", QStringLiteral("s1"));
    ASSERT_EQ(years.size(), 5U);
    QStringList current;
    for (const auto &doc : years) {
        EXPECT_EQ(doc.data["seeded"], true);
        EXPECT_TRUE(platform::cloud::asTimestamp(doc.data["createdAt"]).has_value());
        // Gathers the ids marked as current; exactly one of the five years may be.
        if (doc.data["isCurrent"] == true) {
            current << doc.id;
        }
    }
    EXPECT_EQ(current, QStringList({"ay_s1_2027_28"}));
    // A year runs from 1 April to 31 March, both stored as local midnight, so this one covers
    // 2027-04-01 to 2028-03-31.
    const Json year = data(QStringLiteral("academic_years/ay_s1_2027_28"));
    EXPECT_EQ(platform::cloud::asTimestamp(year["startDate"])->toDateTime(),
              QDateTime(QDate(2027, 4, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(platform::cloud::asTimestamp(year["endDate"])->toDateTime(),
              QDateTime(QDate(2028, 3, 31), QTime(0, 0), Qt::LocalTime));

    const Json class12 = data(QStringLiteral("classes/cls_s1_class_12"));
    // The order is the place among the 15 classes, not the number in the name, so Class 12 has 15.
    EXPECT_EQ(class12["displayOrder"], 15);
    EXPECT_EQ(class12["academicYearId"], "ay_s1_2027_28");
    EXPECT_EQ(where("classes", "schoolId", QStringLiteral("s1")).size(), 15U);
    // The section id is built on its class id: sec_, then cls_s1_nursery, then _d.
    EXPECT_EQ(data(QStringLiteral("sections/sec_cls_s1_nursery_d"))["classId"], "cls_s1_nursery");
    EXPECT_EQ(all("sections").size(), 60U);

    // Handled: a second ensure in this run answers the kept report without any database work.
    const int calls = store->calls;
    // The id comes without spaces this time, so the handled state has to be kept under the trimmed
    // id.
    EXPECT_EQ(ensure(bootstrap, QStringLiteral("s1")).toString(), report.toString());
    EXPECT_EQ(store->calls, calls);

    // A fresh run (a new bootstrap) checks again, finds everything and creates nothing.
    StructureMasterBootstrap nextRun(store);
    const auto again = ensure(nextRun, QStringLiteral("s1"));
    EXPECT_TRUE(again.ok) << again.issues.join(QLatin1Char('\n')).toStdString();
    // Only the first three entries, the created counts, are compared; the existing counts come
    // after them.
    EXPECT_EQ(again.repairs.mid(0, 3),
              QStringList({"seed.sessions_created=0", "seed.classes_created=0", "seed.sections_created=0"}));
    EXPECT_EQ(all("sections").size(), 60U);
}

TEST_F(StructureBootstrapTest, ConcurrentCallersShareOneRun)
{
    StructureMasterBootstrap bootstrap(store);
    // The database work of one pass over a new school.
    ensure(bootstrap, QStringLiteral("s2"));
    // Measured on s2 so that s1 is still new for the two callers.
    const int onePass = store->calls;
    std::optional<Result<StructureMasterValidationReport>> first;
    std::optional<Result<StructureMasterValidationReport>> second;
    // The coroutine uses its capture and out by reference, so runOne, bootstrap and both results
    // must live until the two tasks have ended.
    auto runOne = [&bootstrap](std::optional<Result<StructureMasterValidationReport>> &out) -> QCoro::Task<void> {
        out = co_await bootstrap.ensure(QStringLiteral("s1"));
    };
    // QCoro tasks start running when called, so the second request can arrive while the first is
    // still suspended.
    auto a = runOne(first);
    auto b = runOne(second);
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }, 20000));
    EXPECT_EQ((*first)->toString(), (*second)->toString());
    // One pass for s2 and one shared pass for s1. If each caller had its own run, the count would
    // be higher.
    EXPECT_EQ(store->calls, 2 * onePass);
    EXPECT_EQ(all("classes").size(), 30U);
}

TEST_F(StructureBootstrapTest, SeederReusesStableIdsAfterDeletionAndCountsExisting)
{
    StructureMasterSeeder seeder(store);
    // Fills the school with its 5 years, 15 classes and 60 sections.
    ASSERT_TRUE(QCoro::waitFor(seeder.seedIfMissing(QStringLiteral("s1"))).has_value());
    // The class documents are deleted; the seeder writes them again under the same ids.
    for (const auto &doc : all("classes")) {
        ASSERT_TRUE(QCoro::waitFor(embedded->remove(QStringLiteral("classes/") + doc.id)).has_value());
    }
    auto counters = QCoro::waitFor(seeder.seedIfMissing(QStringLiteral("s1")));
    ASSERT_TRUE(counters.has_value());
    // Only the classes are made anew. The sections left behind still fit, because their classId
    // values name the very ids that come back.
    EXPECT_EQ(counters->value(QStringLiteral("classes_created")), 15);
    EXPECT_EQ(counters->value(QStringLiteral("sessions_existing")), 5);
    EXPECT_EQ(counters->value(QStringLiteral("sections_existing")), 60);
    EXPECT_TRUE(exists(QStringLiteral("classes/cls_s1_class_1")));
    EXPECT_EQ(all("classes").size(), 15U);
}

TEST_F(StructureBootstrapTest, RepairSoftDeactivatesOnlyThisSchoolsDuplicates)
{
    // School s1: a duplicate session, an active duplicate class, an inactive "Class 1" next to an active
    // "class  1", and duplicate sections.
    put(QStringLiteral("academic_years/a1"), R"({"schoolId":"s1","name":"2025-26"})");
    // b7 is already inactive and still counts as a duplicate session, whereas the inactive class
    // c3 is not counted against c4.
    put(QStringLiteral("academic_years/b7"), R"({"schoolId":"s1","name":"2025-26","active":false})");
    put(QStringLiteral("classes/c1"), R"({"schoolId":"s1","name":"Class 2"})");
    // The name sits under className with other case and spacing, yet it must match c1: both come
    // down to "class 2". In the same way " a" under sectionName matches "A" below.
    put(QStringLiteral("classes/c2"), R"({"schoolId":"s1","className":"class  2"})");
    put(QStringLiteral("classes/c3"), R"({"schoolId":"s1","name":"Class 1","active":false})");
    put(QStringLiteral("classes/c4"), R"({"schoolId":"s1","name":"class 1"})");
    put(QStringLiteral("sections/x1"), R"({"classId":"c1","name":"A"})");
    put(QStringLiteral("sections/x2"), R"({"classId":"c1","sectionName":" a"})");
    // School s2 holds the same duplicates; they must stay as they are.
    put(QStringLiteral("academic_years/o1"), R"({"schoolId":"s2","name":"2025-26"})");
    put(QStringLiteral("academic_years/o2"), R"({"schoolId":"s2","name":"2025-26"})");
    put(QStringLiteral("classes/oc1"), R"({"schoolId":"s2","name":"Class 2"})");
    put(QStringLiteral("classes/oc2"), R"({"schoolId":"s2","name":"Class 2"})");
    put(QStringLiteral("sections/oy1"), R"({"classId":"oc1","name":"A"})");
    put(QStringLiteral("sections/oy2"), R"({"classId":"oc1","name":"A"})");
    // A class without a school id belongs to no school: not counted, not repaired.
    put(QStringLiteral("classes/orphan"), R"({"schoolId":"","name":"Class 5"})");

    StructureMasterValidator validator(store);
    auto report = QCoro::waitFor(validator.validateAndRepair(QStringLiteral("s1")));
    ASSERT_TRUE(report.has_value());
    // Inactive records are counted too: a1 and b7 here, c1 to c4 for the classes. The sections are
    // x1 and x2, which carry no schoolId and belong to s1 only through their classId.
    EXPECT_EQ(report->stats.value(QStringLiteral("sessions")), 2);
    EXPECT_EQ(report->stats.value(QStringLiteral("classes")), 4);
    EXPECT_EQ(report->stats.value(QStringLiteral("sections")), 2);
    EXPECT_EQ(report->stats.value(QStringLiteral("dup_sessions")), 1);
    EXPECT_EQ(report->stats.value(QStringLiteral("dup_classes")), 1);
    EXPECT_EQ(report->stats.value(QStringLiteral("dup_sections")), 1);
    // b7, c2 and x2, one from each kind of record.
    EXPECT_EQ(report->stats.value(QStringLiteral("soft_deactivated")), 3);
    EXPECT_TRUE(report->issues.contains(QStringLiteral("Duplicate academic session \"2025-26\" x2")));
    EXPECT_TRUE(report->issues.contains(QStringLiteral("Duplicate class \"class 2\" x2")));
    // The key joins the class id and the section name, so a section A in another class is no
    // duplicate.
    EXPECT_TRUE(report->issues.contains(QStringLiteral("Duplicate section \"c1|a\" x2")));
    // The active c4 fills the place of Class 1, so the inactive c3 raises no issue.
    EXPECT_FALSE(report->issues.contains(QStringLiteral("Missing class: Class 1")));
    EXPECT_TRUE(report->issues.contains(QStringLiteral("Missing class: Class 5")));
    // In each of the three groups the record with the lower id is kept: a1, c1 and x1.
    EXPECT_TRUE(report->repairs.contains(QStringLiteral("soft-deactivated academic_years/b7 \u2192 keep a1")));
    // a1 counts as the existing 2025-26 session, which is why no ay_s1_2025_26 is created, as
    // checked further down.
    EXPECT_TRUE(report->repairs.contains(QStringLiteral("seed.sessions_existing=1")));
    EXPECT_FALSE(report->ok);

    // The repair adds its own fields and leaves the name as it was, so the record can still be
    // recognised.
    const Json b7 = data(QStringLiteral("academic_years/b7"));
    EXPECT_EQ(b7["active"], false);
    EXPECT_EQ(b7["duplicateOf"], "a1");
    EXPECT_EQ(b7["repairNote"], "Soft-deactivated duplicate; original preserved");
    EXPECT_TRUE(platform::cloud::asTimestamp(b7["repairedAt"]).has_value());
    EXPECT_EQ(b7["name"], "2025-26");
    EXPECT_EQ(data(QStringLiteral("classes/c2"))["duplicateOf"], "c1");
    EXPECT_EQ(data(QStringLiteral("sections/x2"))["duplicateOf"], "x1");
    // c1 is the record kept, and c3 and c4 are not treated as a duplicate pair.
    EXPECT_FALSE(data(QStringLiteral("classes/c1")).contains("duplicateOf"));
    EXPECT_FALSE(data(QStringLiteral("classes/c3")).contains("duplicateOf"));
    EXPECT_FALSE(data(QStringLiteral("classes/c4")).contains("duplicateOf"));

    // Nothing of s2 (or of no school) was touched; nothing was deleted.
    for (const char *path : {"academic_years/o1", "academic_years/o2", "classes/oc1", "classes/oc2", "sections/oy1",
                             "sections/oy2", "classes/orphan"}) {
        // The first check proves that no write went to the path, even one that left the content
        // unchanged; the second looks at the content itself.
        EXPECT_FALSE(store->writtenPaths.contains(QString::fromLatin1(path))) << path;
        EXPECT_FALSE(data(QString::fromLatin1(path)).contains("duplicateOf")) << path;
    }
    EXPECT_TRUE(exists(QStringLiteral("academic_years/b7")));
    // The seeder created s1's Class 5 under its stable id instead of adopting the orphan.
    EXPECT_TRUE(exists(QStringLiteral("classes/cls_s1_class_5")));
    EXPECT_FALSE(exists(QStringLiteral("academic_years/ay_s1_2025_26")));
    // std::as_const keeps the loop from detaching the implicitly shared Qt container.
    for (const QString &path : std::as_const(store->writtenPaths)) {
        EXPECT_FALSE(path.contains(QStringLiteral("school_1"))) << path.toStdString();
    }
}

TEST_F(StructureBootstrapTest, FailedSoftDeactivationIsAnIssueAndThePassGoesOn)
{
    put(QStringLiteral("classes/c1"), R"({"schoolId":"s1","name":"Class 2"})");
    put(QStringLiteral("classes/c2"), R"({"schoolId":"s1","name":"Class 2"})");
    put(QStringLiteral("classes/c3"), R"({"schoolId":"s1","name":"Class 2"})");
    // c1 is kept, so c2 and c3 are the two duplicates. Only the write to c2 fails, and the pass
    // must still reach c3.
    store->failingWrites.insert(QStringLiteral("classes/c2"));
    StructureMasterValidator validator(store);
    auto report = QCoro::waitFor(validator.validateAndRepair(QStringLiteral("s1")));
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->issues.contains(
        QStringLiteral("Could not soft-deactivate classes/c2: unavailable: injected write failure")));
    // Two deactivations were tried and one succeeded; the failed one must not be counted.
    EXPECT_EQ(report->stats.value(QStringLiteral("soft_deactivated")), 1);
    EXPECT_EQ(data(QStringLiteral("classes/c3"))["duplicateOf"], "c1");
}

TEST_F(StructureBootstrapTest, UnreadableYearsEndThePassOnceAndAreNotRetried)
{
    store->failingQueries.insert(QStringLiteral("academic_years"));
    StructureMasterBootstrap bootstrap(store);
    const auto report = ensure(bootstrap, QStringLiteral("s1"));
    EXPECT_FALSE(report.ok);
    // The read failure arrives as an issue inside a report, not as an error from the bootstrap, so
    // callers have to look at ok and issues.
    EXPECT_EQ(report.issues, QStringList({"bootstrap failed: unavailable: injected read failure"}));
    EXPECT_TRUE(report.repairs.isEmpty());
    EXPECT_TRUE(bootstrap.isHandled(QStringLiteral("s1")));
    // Reads would work again from here, but the school is already marked as handled: the second
    // call answers ok without touching the store, so no classes are seeded in this run.
    store->failingQueries.clear();
    const int calls = store->calls;
    EXPECT_TRUE(ensure(bootstrap, QStringLiteral("s1")).ok);
    EXPECT_EQ(store->calls, calls);
    EXPECT_TRUE(all("classes").empty());
}

TEST_F(StructureBootstrapTest, EmptySchoolIdIsRefusedWithoutDatabaseWork)
{
    StructureMasterBootstrap bootstrap(store);
    StructureMasterValidator validator(store);
    StructureMasterSeeder seeder(store);
    // Covers an id that is empty and one that becomes empty after trimming.
    for (const QString &blank : {QString(), QStringLiteral("   ")}) {
        auto ensured = QCoro::waitFor(bootstrap.ensure(blank));
        ASSERT_FALSE(ensured.has_value());
        EXPECT_TRUE(ensured.error().message().startsWith(QStringLiteral("No school selected")));
        EXPECT_FALSE(QCoro::waitFor(validator.validateAndRepair(blank)).has_value());
        EXPECT_FALSE(QCoro::waitFor(seeder.seedIfMissing(blank)).has_value());
    }
    // A slash separates the parts of a document path, so an id that contains one could not become
    // part of a single document id.
    EXPECT_FALSE(QCoro::waitFor(seeder.seedIfMissing(QStringLiteral("a/b"))).has_value());
    // Covers the bootstrap, the validator and the seeder together: each must refuse before its
    // first read.
    EXPECT_EQ(store->calls, 0);
    // A refused id must not be recorded as handled.
    EXPECT_FALSE(bootstrap.isHandled(QString()));
}

} // namespace
} // namespace veltra::structure
