/*
 * Runs the academic year, class, section, subject and school repositories against the fixture's
 * document store and compares what they return with the raw documents left behind. Small helpers
 * wait for a coroutine and turn its Result into a value, a failure or a list of names, so a test
 * reads as a row of plain calls. Tests seed and inspect documents by path, without going through a
 * repository, while the store's record of written paths and its call counter show what a
 * repository did. All but the school repository are built for one school id, and much of the code
 * checks that this id limits both reads and writes.
 */
#include "structure_test_support.h"

#include "features/structure/data/structure_repositories_impl.h"

namespace veltra::structure {
namespace {

using test::StructureBackendTest;

// QCoro::waitFor runs an event loop until the task ends, so the caller gets its result
// synchronously. An unexpected failure is recorded with its text but does not stop the test: the
// caller goes on with a default-built T, and its later comparisons may fail as a consequence of
// the first one.
template<typename T> T structureValue(QCoro::Task<Result<T>> task)
{
    auto result = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(result.has_value()) << (result ? std::string() : result.error().toString().toStdString());
    return result ? std::move(*result) : T {};
}

// The mirror of structureValue: success is what fails the test here.
template<typename T> Failure structureFailure(QCoro::Task<Result<T>> task)
{
    auto result = QCoro::waitFor(std::move(task));
    EXPECT_FALSE(result.has_value());
    // An unexpected success holds no error to return, so a Generic failure with empty text stands
    // in for it. That matches neither "Not found" nor a "permission-denied" prefix, so the
    // caller's own check fails too.
    return result ? Failure(Failure::Kind::Generic, QString()) : result.error();
}

// Keeps the order of the records, so comparing the result checks sorting as well as content. It
// needs a member called name; School has schoolName instead, which is why the school test collects
// its names itself.
template<typename T> QStringList structureNames(const std::vector<T> &records)
{
    QStringList names;
    for (const auto &record : records) {
        names << record.name;
    }
    return names;
}

// Without a parent the query is left unrestricted by parent. An empty text with a parent set, as
// the class test uses it, filters by parent alone.
StructureQueryParams structureSearch(const char *text, std::optional<QString> parent = std::nullopt)
{
    StructureQueryParams query;
    query.searchQuery = QString::fromLatin1(text);
    query.parentId = std::move(parent);
    return query;
}

class StructureRepositoriesTest : public StructureBackendTest
{
};

TEST_F(StructureRepositoriesTest, AcademicYearCreateChangeDelete)
{
    AcademicYearRepositoryImpl years(store, QStringLiteral("s1"));
    AcademicYear year;
    // The caller's id must not survive creation: the repository picks its own, and no document may
    // appear under this one.
    year.id = QStringLiteral("ignored");
    year.schoolId = QStringLiteral("s1");
    year.name = QStringLiteral("2025-26");
    year.startDate = QDateTime(QDate(2025, 4, 1), QTime(0, 0));
    year.endDate = QDateTime(QDate(2026, 3, 31), QTime(0, 0));
    const AcademicYear created = structureValue(years.createAcademicYear(year));
    EXPECT_NE(created.id, QStringLiteral("ignored"));
    // Twenty characters is the length of Firestore's automatic ids.
    EXPECT_EQ(created.id.size(), 20);
    EXPECT_FALSE(exists(QStringLiteral("academic_years/ignored")));

    // The id lives in the document's path only; the stored body must not repeat it.
    const Json stored = data(QStringLiteral("academic_years/") + created.id);
    EXPECT_FALSE(stored.contains("id"));
    EXPECT_EQ(platform::cloud::kindOf(stored["startDate"]), platform::cloud::ValueKind::Timestamp);
    EXPECT_EQ(structureValue(years.getAcademicYearById(created.id)), created);

    AcademicYear changed = created;
    changed.name = QStringLiteral("2025-2026");
    changed.active = false;
    // The update takes the copy that was opened and the edited one. Nobody else wrote in between,
    // so the result equals the edited copy exactly.
    EXPECT_EQ(structureValue(years.updateAcademicYear(created, changed)), changed);
    EXPECT_EQ(data(QStringLiteral("academic_years/") + created.id)["active"], false);
    // The old name "2025-26" does not contain "2026" while "2025-2026" does, so this match also
    // proves that the new name reached the store.
    EXPECT_EQ(structureNames(structureValue(years.getAcademicYears(structureSearch("2026")))), QStringList({"2025-2026"}));

    EXPECT_TRUE(QCoro::waitFor(years.deleteAcademicYear(created.id)).has_value());
    EXPECT_EQ(structureFailure(years.getAcademicYearById(created.id)), UnknownFailure(QStringLiteral("Not found")));
    // Updating a record that is gone fails.
    EXPECT_EQ(structureFailure(years.updateAcademicYear(created, changed)).kind(), Failure::Kind::Server);
}

TEST_F(StructureRepositoriesTest, ReadsAndWritesStayInsideTheSchool)
{
    put(QStringLiteral("academic_years/y2"), R"({"schoolId":"s2","name":"2025-26"})");
    put(QStringLiteral("classes/o1"), R"({"schoolId":"s2","name":"Class 1"})");
    // A class with no school at all; it must be treated like another school's, not as shared by
    // everyone.
    put(QStringLiteral("classes/n1"), R"({"name":"Class 1"})");
    // A section carries no schoolId. Its school follows from its class, here o1 of school s2.
    put(QStringLiteral("sections/os"), R"({"classId":"o1","name":"A"})");
    put(QStringLiteral("subjects/m2"), R"({"schoolId":"s2","name":"Maths","code":"M","displayOrder":1})");
    put(QStringLiteral("classes/c1"), R"({"schoolId":"s1","academicYearId":"y1","name":"Class 1"})");

    AcademicYearRepositoryImpl years(store, QStringLiteral("s1"));
    ClassRepositoryImpl classes(store, QStringLiteral("s1"));
    SectionRepositoryImpl sections(store, QStringLiteral("s1"));
    SubjectRepositoryImpl subjects(store, QStringLiteral("s1"));

    // Lists hold only the school's own documents.
    EXPECT_TRUE(structureValue(years.getAcademicYears({})).empty());
    // Three classes are stored, but o1 belongs to s2 and n1 to nobody, which leaves c1.
    EXPECT_EQ(structureValue(classes.getClasses({})).size(), 1U);
    EXPECT_TRUE(structureValue(sections.getSections({})).empty());
    EXPECT_TRUE(structureValue(subjects.getSubjects({})).empty());
    // Another school's id as the parent is refused, not read.
    StructureQueryParams otherSchool;
    otherSchool.parentId = QStringLiteral("s2");
    EXPECT_TRUE(structureFailure(years.getAcademicYears(otherSchool)).message().startsWith(QStringLiteral("permission-denied")));
    EXPECT_TRUE(structureFailure(subjects.getSubjects(otherSchool)).message().startsWith(QStringLiteral("permission-denied")));
    // For classes any other parent is an academic year of the school: s2 is none.
    EXPECT_TRUE(structureValue(classes.getClasses(otherSchool)).empty());
    StructureQueryParams otherClass;
    otherClass.parentId = QStringLiteral("o1");
    // The parent of a section is a class, whose school can be looked up. So a foreign class is
    // refused outright, where the class list above just came back empty.
    EXPECT_TRUE(structureFailure(sections.getSections(otherClass)).message().startsWith(QStringLiteral("permission-denied")));

    // By id: another school's record is not found.
    EXPECT_EQ(structureFailure(years.getAcademicYearById(QStringLiteral("y2"))), UnknownFailure(QStringLiteral("Not found")));
    EXPECT_EQ(structureFailure(classes.getClassById(QStringLiteral("o1"))), UnknownFailure(QStringLiteral("Not found")));
    EXPECT_EQ(structureFailure(classes.getClassById(QStringLiteral("n1"))), UnknownFailure(QStringLiteral("Not found")));
    EXPECT_EQ(structureFailure(sections.getSectionById(QStringLiteral("os"))), UnknownFailure(QStringLiteral("Not found")));
    EXPECT_EQ(structureFailure(subjects.getSubjectById(QStringLiteral("m2"))), UnknownFailure(QStringLiteral("Not found")));

    // Writes of another school's records, or records for another school, are refused and change nothing.
    ClassEntity stolen {QStringLiteral("o1"), QStringLiteral("s1"), QString(), QStringLiteral("Mine now"), 1, true};
    // The entity claims school s1 while the stored o1 says s2. The refusal must therefore rest on
    // the stored document, not on what the caller passes in.
    EXPECT_TRUE(structureFailure(classes.updateClass(stolen, stolen)).message().startsWith(QStringLiteral("permission-denied")));
    EXPECT_TRUE(structureFailure(classes.deleteClass(QStringLiteral("o1"))).message().startsWith(QStringLiteral("permission-denied")));
    ClassEntity foreign {QString(), QStringLiteral("s2"), QString(), QStringLiteral("Class 9"), 0, true};
    EXPECT_FALSE(QCoro::waitFor(classes.createClass(foreign)).has_value());
    // A missing school id is refused just like a wrong one; it is not filled in from the
    // repository's own school.
    foreign.schoolId.clear();
    EXPECT_FALSE(QCoro::waitFor(classes.createClass(foreign)).has_value());
    // The opposite case: c1 really is the school's own, but the entity would carry it over to s2.
    ClassEntity moved {QStringLiteral("c1"), QStringLiteral("s2"), QString(), QStringLiteral("Class 1"), 0, true};
    EXPECT_FALSE(QCoro::waitFor(classes.updateClass(moved, moved)).has_value());
    EXPECT_FALSE(QCoro::waitFor(sections.createSection({QString(), QStringLiteral("o1"), QStringLiteral("B"), true})).has_value());
    EXPECT_FALSE(QCoro::waitFor(sections.deleteSection(QStringLiteral("os"))).has_value());
    EXPECT_FALSE(QCoro::waitFor(subjects.deleteSubject(QStringLiteral("m2"))).has_value());
    EXPECT_FALSE(QCoro::waitFor(years.deleteAcademicYear(QStringLiteral("y2"))).has_value());
    // The documents seeded with put() are not in this list, so an empty list means that not one of
    // the refused calls above wrote anything.
    EXPECT_TRUE(store->writtenPaths.isEmpty()) << store->writtenPaths.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(data(QStringLiteral("classes/o1"))["name"], "Class 1");
}

TEST_F(StructureRepositoriesTest, NoSchoolMeansAClearFailureAndNoDatabaseWork)
{
    // Blanks alone count as no school, the same as an empty id.
    AcademicYearRepositoryImpl years(store, QStringLiteral("  "));
    ClassRepositoryImpl classes(store, QString());
    SectionRepositoryImpl sections(store, QString());
    SubjectRepositoryImpl subjects(store, QString());
    const Failure expected = missingSchoolFailure();
    EXPECT_EQ(structureFailure(years.getAcademicYears({})), expected);
    EXPECT_EQ(structureFailure(classes.getClasses({})), expected);
    EXPECT_EQ(structureFailure(sections.getSections({})), expected);
    EXPECT_EQ(structureFailure(subjects.getSubjects({})), expected);
    // The missing school is reported ahead of anything wrong with the entity, which is empty here.
    EXPECT_EQ(structureFailure(classes.createClass({})), expected);
    EXPECT_EQ(structureFailure(sections.deleteSection(QStringLiteral("x"))), expected);
    // The check has to come before the first access to the store: a single read in any of the
    // calls above would raise this counter.
    EXPECT_EQ(store->calls, 0);
    EXPECT_TRUE(expected.message().startsWith(QStringLiteral("No school selected")));
}

TEST_F(StructureRepositoriesTest, ClassesAndSectionsOfTheSchool)
{
    ClassRepositoryImpl classes(store, QStringLiteral("s1"));
    SectionRepositoryImpl sections(store, QStringLiteral("s1"));
    // Four of these five names contain "Class 1", which gives the searches below something to tell
    // apart.
    for (const char *name : {"Class 1", "Class 10", "Class 11", "Class 12", "Class 2"}) {
        ClassEntity entity {QString(), QStringLiteral("s1"), QStringLiteral("y1"), QString::fromLatin1(name), 0, true};
        structureValue(classes.createClass(entity));
    }
    ClassEntity other {QString(), QStringLiteral("s1"), QStringLiteral("y2"), QStringLiteral("Nursery"), 0, true};
    const ClassEntity nursery = structureValue(classes.createClass(other));

    // The search text is matched as one unbroken piece: "cl 1" occurs in no name, although "cl"
    // and "1" both do.
    EXPECT_TRUE(structureValue(classes.getClasses(structureSearch("cl 1"))).empty());
    // Case is ignored. Class 1, 10, 11 and 12 match; Class 2 and Nursery do not.
    EXPECT_EQ(structureValue(classes.getClasses(structureSearch("class 1"))).size(), 4U);
    EXPECT_EQ(structureNames(structureValue(classes.getClasses(structureSearch("", QStringLiteral("y2"))))),
              QStringList({"Nursery"}));
    // The school's own id as the parent means all its classes whatever their year: five in y1 and
    // one in y2 make six.
    EXPECT_EQ(structureValue(classes.getClasses(structureSearch("", QStringLiteral("s1")))).size(), 6U);

    // As with years, an id given by the caller is replaced on creation.
    const Section a = structureValue(sections.createSection({QStringLiteral("x"), nursery.id, QStringLiteral("A"), true}));
    EXPECT_NE(a.id, QStringLiteral("x"));
    Section renamed = a;
    renamed.name = QStringLiteral("Rose");
    structureValue(sections.updateSection(a, renamed));
    StructureQueryParams ofNursery;
    ofNursery.parentId = nursery.id;
    EXPECT_EQ(structureNames(structureValue(sections.getSections(ofNursery))), QStringList({"Rose"}));
    EXPECT_EQ(structureValue(sections.getSectionById(a.id)), renamed);

    // Deleting a class leaves its sections.
    EXPECT_TRUE(QCoro::waitFor(classes.deleteClass(nursery.id)).has_value());
    EXPECT_TRUE(exists(QStringLiteral("sections/") + a.id));
    // The section's class is already gone at this point, so its school can no longer be found
    // through the class. Deleting such an orphan must still work; a stricter ownership check would
    // have to keep this case.
    EXPECT_TRUE(QCoro::waitFor(sections.deleteSection(a.id)).has_value());
    EXPECT_FALSE(exists(QStringLiteral("sections/") + a.id));
}

TEST_F(StructureRepositoriesTest, SubjectsAreReadStrictly)
{
    SubjectRepositoryImpl subjects(store, QStringLiteral("s1"));
    const Subject maths = structureValue(subjects.createSubject(
        {QString(), QStringLiteral("s1"), QStringLiteral("Mathematics"), QStringLiteral("MTH"), 1, false, true}));
    // "Mathematics" does not contain "mth", so the hit comes from the code MTH: subjects are
    // searched by code as well as by name.
    EXPECT_EQ(structureValue(subjects.getSubjects(structureSearch("mth"))).size(), 1U);
    EXPECT_EQ(structureValue(subjects.getSubjectById(maths.id)), maths);
    // This document lacks its name. It is stored last because from here on listing the school's
    // subjects fails.
    put(QStringLiteral("subjects/broken"), R"({"schoolId":"s1","code":"X","displayOrder":2})");
    // One malformed document fails the whole list instead of being skipped, and the message names
    // the record type and the field.
    const Failure failure = structureFailure(subjects.getSubjects({}));
    EXPECT_EQ(failure.kind(), Failure::Kind::Server);
    EXPECT_EQ(failure.message(), QStringLiteral("Subject: field \"name\" must be text"));
}

// Two desks open the same record's form; one saves a change, then the other saves a change of another field from
// the copy it opened: both stay. The second desk's change of the field the first changed is refused with the first
// desk's value, and that value stays. `theirs` and `mine` change the opened copy; `clash` changes theirs' field.
template<typename Record, typename Update>
void expectBothDesksKept(const char *kind, Update update, const Record &opened, const std::function<void(Record &)> &theirs,
                         const std::function<void(Record &)> &mine, const std::function<void(Record &)> &clash,
                         const QString &theirValue)
{
    // Puts the record kind into each failure message, since the same lines run for all five kinds.
    SCOPED_TRACE(kind);
    Record first = opened;
    theirs(first);
    structureValue(update(opened, first));
    Record second = opened;
    mine(second);
    // The expected merge is the first desk's record with the second desk's change on top. This
    // holds only if theirs and mine touch different fields.
    Record both = first;
    mine(both);
    // The base passed is still the opened copy, though the store has moved on. For the year, the
    // name "2025-2026" comes from the first desk and active = false from the second.
    EXPECT_EQ(structureValue(update(opened, second)), both);
    // Starts again from the opened copy, so its new value differs both from what was opened and
    // from what is stored now. That is what makes it a conflict.
    Record same = opened;
    clash(same);
    const Failure refused = structureFailure(update(opened, same));
    EXPECT_TRUE(refused.message().contains(QLatin1Char('"') + theirValue + QLatin1Char('"'))) << refused.message().toStdString();
}

TEST_F(StructureRepositoriesTest, AFormSavedFromAnOlderCopyKeepsAnotherDesksChange)
{
    AcademicYearRepositoryImpl years(store, QStringLiteral("s1"));
    ClassRepositoryImpl classes(store, QStringLiteral("s1"));
    SectionRepositoryImpl sections(store, QStringLiteral("s1"));
    SubjectRepositoryImpl subjects(store, QStringLiteral("s1"));
    SchoolRepositoryImpl schools(store);

    AcademicYear year {QString(), QStringLiteral("s1"), QStringLiteral("2025-26"), QDateTime(QDate(2025, 4, 1), QTime(0, 0)),
                       QDateTime(QDate(2026, 3, 31), QTime(0, 0)), true};
    // The record type is spelled out because the compiler cannot deduce it from lambdas passed as
    // std::function.
    expectBothDesksKept<AcademicYear>(
        "academic year", [&](AcademicYear o, AcademicYear e) { return years.updateAcademicYear(o, e); },
        structureValue(years.createAcademicYear(year)), [](AcademicYear &y) { y.name = QStringLiteral("2025-2026"); },
        [](AcademicYear &y) { y.active = false; }, [](AcademicYear &y) { y.name = QStringLiteral("Session 25"); },
        QStringLiteral("2025-2026"));
    // Kept in a variable because its id is the parent of the section created below.
    const ClassEntity cls = structureValue(classes.createClass({QString(), QStringLiteral("s1"), QStringLiteral("y1"), QStringLiteral("Class 1"), 1, true}));
    expectBothDesksKept<ClassEntity>(
        "class", [&](ClassEntity o, ClassEntity e) { return classes.updateClass(o, e); }, cls,
        [](ClassEntity &c) { c.name = QStringLiteral("Class One"); }, [](ClassEntity &c) { c.displayOrder = 4; },
        [](ClassEntity &c) { c.name = QStringLiteral("Class I"); }, QStringLiteral("Class One"));
    expectBothDesksKept<Section>(
        "section", [&](Section o, Section e) { return sections.updateSection(o, e); },
        structureValue(sections.createSection({QString(), cls.id, QStringLiteral("A"), true})),
        [](Section &x) { x.name = QStringLiteral("Rose"); }, [](Section &x) { x.active = false; },
        [](Section &x) { x.name = QStringLiteral("Lily"); }, QStringLiteral("Rose"));
    expectBothDesksKept<Subject>(
        "subject", [&](Subject o, Subject e) { return subjects.updateSubject(o, e); },
        structureValue(subjects.createSubject({QString(), QStringLiteral("s1"), QStringLiteral("Maths"), QStringLiteral("MTH"), 1, false, true})),
        [](Subject &x) { x.name = QStringLiteral("Mathematics"); }, [](Subject &x) { x.code = QStringLiteral("MAT"); },
        [](Subject &x) { x.name = QStringLiteral("Maths I"); }, QStringLiteral("Mathematics"));
    put(QStringLiteral("schools/S1"), R"({"schoolName":"Hill School","schoolCode":"AB01","board":"State"})");
    expectBothDesksKept<School>(
        "school", [&](School o, School e) { return schools.updateSchool(o, e); },
        structureValue(schools.getSchoolById(QStringLiteral("S1"))), [](School &x) { x.board = QStringLiteral("CBSE"); },
        [](School &x) { x.principalName = QStringLiteral("R. Rao"); }, [](School &x) { x.board = QStringLiteral("ICSE"); },
        QStringLiteral("CBSE"));
    // Read raw after the refused save: the board is still the first desk's CBSE, not ICSE, next to
    // the second desk's principal.
    const Json school = data(QStringLiteral("schools/S1"));
    EXPECT_EQ(school["board"], "CBSE");
    EXPECT_EQ(school["principalName"], "R. Rao");
}

TEST_F(StructureRepositoriesTest, SchoolsAreListedFromTheirStoredShapes)
{
    // An older shape: the name is under "name" instead of "schoolName", and the pincode is a
    // number.
    put(QStringLiteral("schools/S1"), R"({"name":"Hill School","schoolCode":"AB01","primaryEmail":"a@hill.in",
                                         "tenantId":"T1","pincode":411001})");
    put(QStringLiteral("schools/S2"), R"({"schoolName":"apple Academy","schoolCode":"ZZ","active":false,
                                         "email":"old@apple.in","contactEmail":"office@apple.in","contactPhone":"020-1234"})");
    // A logo that is not text makes this school unreadable. It is left out and the others are
    // still listed, unlike the subject list, which fails as a whole.
    put(QStringLiteral("schools/S3"), R"({"schoolName":"Broken","logoUrl":7})");
    put(QStringLiteral("schools/S4"), R"({"schoolCode":"NN"})");
    SchoolRepositoryImpl schools(store);

    const auto listed = structureValue(schools.getSchools({}));
    QStringList names;
    for (const auto &school : listed) {
        names << school.schoolName;
    }
    // Sorted without regard to case, as "Hill School" would otherwise come before "apple Academy".
    // S4 has no name and gets a placeholder; S3 is missing.
    EXPECT_EQ(names, QStringList({"apple Academy", "Hill School", "Unnamed School"}));
    // The owner's sign-in address is not the school's contact.
    EXPECT_TRUE(listed[1].email.isEmpty()) << listed[1].email.toStdString();
    EXPECT_EQ(listed[1].pincode, QStringLiteral("411001"));
    EXPECT_FALSE(listed[0].active);
    // The contact the office set in the school's profile.
    EXPECT_EQ(listed[0].email, QStringLiteral("office@apple.in"));
    EXPECT_EQ(listed[0].phone, QStringLiteral("020-1234"));

    // Only the code AB01 contains "ab" in any case, so schools are found by code too.
    const auto byCode = structureValue(schools.getSchools(structureSearch("ab")));
    ASSERT_EQ(byCode.size(), 1U);
    EXPECT_EQ(byCode[0].id, QStringLiteral("S1"));

    School hill = structureValue(schools.getSchoolById(QStringLiteral("S1")));
    EXPECT_EQ(hill.schoolName, QStringLiteral("Hill School"));
    // The untouched copy is taken before the edit, because the update compares the two to find
    // what changed.
    const School opened = hill;
    hill.board = QStringLiteral("CBSE");
    structureValue(schools.updateSchool(opened, hill));
    const Json stored = data(QStringLiteral("schools/S1"));
    EXPECT_EQ(stored["board"], "CBSE");
    // The update must leave the tenant link in place; writing a fresh document over the old one
    // could lose it.
    EXPECT_EQ(stored["tenantId"], "T1");
    EXPECT_FALSE(stored.contains("id"));
    EXPECT_EQ(structureFailure(schools.getSchoolById(QStringLiteral("nope"))), UnknownFailure(QStringLiteral("School not found")));
}

} // namespace
} // namespace veltra::structure
