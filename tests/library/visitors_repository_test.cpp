// The visitor desk's registers on the embedded back end: defaults of stored records, one school per
// repository, cross-school saves refused, no school at all, malformed documents and offline saves; and the
// report rows of the library and the visitor desk.
#include "library_test_support.h"

#include "core/reporting/report_data_source.h"
#include "features/library/data/library_report_sources.h"
#include "features/visitors/data/visitor_report_sources.h"
#include "features/visitors/data/visitors_repository_impl.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

namespace veltra::visitors {
namespace {

// Status, exit time and remarks stay as a default-constructed entry has them; a test that needs
// one sets it on its copy. Two calls with the same arguments build equal entries, so a fresh call
// can stand in for the copy a list showed when editVisitor asks for one.
VisitorEntry visitorNamed(const QString &id, const QString &name)
{
    VisitorEntry entry;
    entry.id = id;
    entry.name = name;
    entry.mobile = QStringLiteral("9876543210");
    entry.purpose = QStringLiteral("Meeting");
    entry.personToMeet = QStringLiteral("Principal");
    entry.entryTime = QStringLiteral("2026-03-02T10:00:00.000");
    return entry;
}

// No return time is set, and the school-separation test relies on that: the saved document must
// then hold an explicit null under returnTime.
GatePass passFor(const QString &id, const QString &student)
{
    GatePass pass;
    pass.id = id;
    pass.studentName = student;
    pass.className = QStringLiteral("5");
    pass.section = QStringLiteral("A");
    pass.reason = QStringLiteral("Fever");
    pass.approvedBy = QStringLiteral("Class teacher");
    pass.exitTime = QStringLiteral("2026-03-02T11:00:00.000");
    pass.guardianName = QStringLiteral("Ravi");
    pass.guardianMobile = QStringLiteral("9000000000");
    return pass;
}

// Sets a status, unlike the two helpers above. "Out" differs from the "Active" that a stored exit
// without a status reads as, so finding "Out" in the document shows that the given value was
// written.
StaffExit exitOf(const QString &id, const QString &staff)
{
    StaffExit exit;
    exit.id = id;
    exit.staffName = staff;
    exit.department = QStringLiteral("Science");
    exit.purpose = QStringLiteral("Bank");
    exit.exitTime = QStringLiteral("2026-03-02T12:00:00.000");
    exit.approvedBy = QStringLiteral("Principal");
    exit.status = QStringLiteral("Out");
    return exit;
}

class VisitorsRepositoryTest : public test::LibraryBackendTest
{
protected:
    // Each call builds a new repository over the fixture's collaborators. Repositories for s1 and
    // s2 therefore meet the same stored records, and only the school passed here tells them apart.
    std::shared_ptr<VisitorsRepositoryImpl> repoFor(const QString &school)
    {
        return std::make_shared<VisitorsRepositoryImpl>(collaborators(), school);
    }
    // A failed result is reported with its error text and then read as an empty list, so the
    // caller's comparison still runs instead of touching a value that is not there. Names keep the
    // order of the result.
    QStringList names(const Result<std::vector<VisitorEntry>> &result)
    {
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
        QStringList out;
        for (const auto &entry : result.value_or(std::vector<VisitorEntry> {})) {
            out << entry.name;
        }
        return out;
    }
};

TEST_F(VisitorsRepositoryTest, StoredRecordsWithoutStatusReadTheirDefaults)
{
    // Written straight to the back end, past the repository, so that nothing fills in a status on
    // the way. The three documents of this test leave that key out, and the defaults must come
    // from reading them.
    putDoc(QStringLiteral("visitor_entries/v1"),
           Json {{"schoolId", "s1"}, {"name", "Asha"}, {"mobile", "98"}, {"purpose", "Fees"}, {"personToMeet", "Office"},
                 {"entryTime", "2026-03-02T10:00:00.000"}});
    putDoc(QStringLiteral("visitor_gatepasses/g1"),
           Json {{"schoolId", "s1"}, {"studentName", "Ira"}, {"className", "5"}, {"section", "A"}, {"reason", "Fever"},
                 {"approvedBy", "CT"}, {"exitTime", "2026-03-02T11:00:00.000"}, {"guardianName", "Ravi"},
                 {"guardianMobile", "90"}});
    putDoc(QStringLiteral("visitor_staffexits/x1"),
           Json {{"schoolId", "s1"}, {"staffName", "Meena"}, {"department", "Maths"}, {"purpose", "Bank"},
                 {"exitTime", "2026-03-02T12:00:00.000"}, {"approvedBy", "Principal"}});
    const auto repo = repoFor(QStringLiteral("s1"));
    const auto visitors = test::awaitTask(repo->getVisitors());
    ASSERT_TRUE(visitors.has_value());
    ASSERT_EQ(visitors->size(), 1U);
    EXPECT_EQ((*visitors)[0].status, "In Campus");
    EXPECT_EQ((*visitors)[0].id, "v1");
    // The address is optional: a missing key reads as no value, and the document still counts as
    // well formed.
    EXPECT_FALSE((*visitors)[0].address);
    // at(0) throws on an empty list, so a pass or exit dropped during reading fails the test
    // instead of being read out of bounds.
    EXPECT_EQ(test::awaitTask(repo->getGatePasses())->at(0).status, "Active");
    EXPECT_EQ(test::awaitTask(repo->getStaffExits())->at(0).status, "Active");
}

TEST_F(VisitorsRepositoryTest, EachRepositoryKeepsToItsSchool)
{
    // Both repositories stay alive through the test, so a record leaking from one school's list
    // into the other's would show in the name checks below.
    auto ours = repoFor(QStringLiteral("s1"));
    auto theirs = repoFor(QStringLiteral("s2"));
    ASSERT_TRUE(test::awaitTask(ours->saveVisitor(visitorNamed(QStringLiteral("v1"), QStringLiteral("Asha")))).has_value());
    ASSERT_TRUE(test::awaitTask(theirs->saveVisitor(visitorNamed(QStringLiteral("v2"), QStringLiteral("Bala")))).has_value());
    ASSERT_TRUE(test::awaitTask(ours->saveGatePass(passFor(QStringLiteral("g1"), QStringLiteral("Ira")))).has_value());
    ASSERT_TRUE(test::awaitTask(ours->saveStaffExit(exitOf(QStringLiteral("x1"), QStringLiteral("Meena")))).has_value());
    // The helpers set no school, so the s1 found here was supplied by the repository on saving.
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/v1"))->at("schoolId"), "s1");
    EXPECT_EQ(doc(QStringLiteral("visitor_staffexits/x1"))->at("status"), "Out");
    EXPECT_TRUE(doc(QStringLiteral("visitor_gatepasses/g1"))->at("returnTime").is_null());
    EXPECT_EQ(names(test::awaitTask(ours->getVisitors())), QStringList {"Asha"});
    // The school switched: the other school's list only.
    EXPECT_EQ(names(test::awaitTask(theirs->getVisitors())), QStringList {"Bala"});
    // Having no passes is an empty list, not a failure.
    EXPECT_TRUE(test::awaitTask(theirs->getGatePasses())->empty());

    // A save under an id of another school is refused, not replaced; so is a delete.
    VisitorEntry forged = visitorNamed(QStringLiteral("v2"), QStringLiteral("Forged"));
    EXPECT_EQ(test::failureText(test::awaitTask(ours->saveVisitor(forged))), "Record belongs to another school");
    EXPECT_EQ(test::failureText(test::awaitTask(ours->deleteVisitor(QStringLiteral("v2")))), "Record belongs to another school");
    // The failure text alone would not prove that nothing was written, so the document is read
    // back: name and school are still those of the other school's save.
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/v2"))->at("name"), "Bala");
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/v2"))->at("schoolId"), "s2");
    // The first argument equals what s2 saved, so the edit has no clash over a field; the refusal
    // can come only from the school.
    EXPECT_EQ(test::failureText(test::awaitTask(ours->editVisitor(visitorNamed(QStringLiteral("v2"), QStringLiteral("Bala")), forged))),
              "Record belongs to another school");
    // An edit of our own record writes what it changed; a delete removes it.
    VisitorEntry exited = visitorNamed(QStringLiteral("v1"), QStringLiteral("Asha"));
    exited.status = QStringLiteral("Exited");
    exited.exitTime = QStringLiteral("2026-03-02T10:30:00.000");
    // The before copy is rebuilt with the helper and equals the saved entry, which leaves status
    // and exit time as the difference to write.
    ASSERT_TRUE(test::awaitTask(ours->editVisitor(visitorNamed(QStringLiteral("v1"), QStringLiteral("Asha")), exited)).has_value());
    EXPECT_EQ(test::awaitTask(ours->getVisitors())->at(0).status, "Exited");
    ASSERT_TRUE(test::awaitTask(ours->deleteVisitor(QStringLiteral("v1"))).has_value());
    EXPECT_FALSE(doc(QStringLiteral("visitor_entries/v1")));
    EXPECT_TRUE(names(test::awaitTask(ours->getVisitors())).isEmpty());
}

TEST_F(VisitorsRepositoryTest, WithoutASchoolNothingIsReadOrWritten)
{
    // Documents stored without a school stay unseen.
    putDoc(QStringLiteral("visitor_entries/v0"),
           Json {{"schoolId", ""}, {"name", "Ghost"}, {"mobile", "1"}, {"purpose", "x"}, {"personToMeet", "y"},
                 {"entryTime", "2026-03-02T10:00:00.000"}});
    // Two blanks rather than an empty string: a school made only of spaces must count as none too.
    auto none = repoFor(QStringLiteral("  "));
    EXPECT_EQ(test::failureText(test::awaitTask(none->getVisitors())), "No school selected");
    EXPECT_EQ(test::failureText(test::awaitTask(none->getGatePasses())), "No school selected");
    EXPECT_EQ(test::failureText(test::awaitTask(none->getStaffExits())), "No school selected");
    EXPECT_EQ(test::failureText(test::awaitTask(none->saveVisitor(visitorNamed(QStringLiteral("v9"), QStringLiteral("X"))))),
              "No school selected");
    // v0 does exist and its stored school is empty, so a repository that merely compared schools
    // loosely could find a match. The check further down that v0 is still there proves that the
    // refusal came before any delete.
    EXPECT_EQ(test::failureText(test::awaitTask(none->deleteVisitor(QStringLiteral("v0")))), "No school selected");
    EXPECT_FALSE(doc(QStringLiteral("visitor_entries/v9")));
    EXPECT_TRUE(doc(QStringLiteral("visitor_entries/v0")));
}

TEST_F(VisitorsRepositoryTest, AMalformedDocumentIsSkippedAndOfflineSavesAreQueued)
{
    // The document bypasses the repository, so its school has to be added by hand; without it the
    // pass would not belong to the s1 list.
    Json good = gatePassToJson(passFor(QStringLiteral("g1"), QStringLiteral("Ira")));
    good["schoolId"] = "s1";
    putDoc(QStringLiteral("visitor_gatepasses/g1"), good);
    Json broken = gatePassToJson(passFor(QStringLiteral("g2"), QStringLiteral("Broken")));
    // Compare the first test: a missing status has a default, but a missing guardian mobile makes
    // the whole document malformed. Only g2 lacks it, so one of the two passes must survive.
    broken.erase("guardianMobile");
    broken["schoolId"] = "s1";
    putDoc(QStringLiteral("visitor_gatepasses/g2"), broken);
    // Has to exist before the read below, because the skip message is logged during that read.
    test::LogCapture console;
    // A new repository, so that the count of skipped documents covers this read alone: g2 gives 1.
    auto fresh = repoFor(QStringLiteral("s1"));
    const auto passes = test::awaitTask(fresh->getGatePasses());
    ASSERT_TRUE(passes.has_value());
    ASSERT_EQ(passes->size(), 1U);
    EXPECT_EQ(passes->at(0).studentName, "Ira");
    EXPECT_EQ(fresh->skippedDocuments(), 1);
    EXPECT_EQ(console.count(QStringLiteral("[VisitorsRepository] skipping malformed visitor_gatepasses document g2")), 1);

    setOnline(false);
    auto repo = repoFor(QStringLiteral("s1"));
    ASSERT_TRUE(test::awaitTask(repo->saveStaffExit(exitOf(QStringLiteral("x1"), QStringLiteral("Meena")))).has_value());
    // The save succeeded, yet the back end has nothing. The record is in the device's list and in
    // the sync queue, which the next checks look at.
    EXPECT_FALSE(doc(QStringLiteral("visitor_staffexits/x1")));
    EXPECT_EQ(test::awaitTask(repo->getStaffExits())->size(), 1U);
    const auto items = QCoro::waitFor(bootstrap->syncQueue()->allItems());
    // One item also shows that the gate passes put on the back end earlier queued nothing.
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].entityType, "visitor_staffexit");
    // The queued payload carries its school, so the later upload does not depend on which
    // repository is in use by then.
    EXPECT_EQ(items[0].payload.at("schoolId"), "s1");
    // Offline, an id the device holds for another school is refused as well.
    auto theirs = repoFor(QStringLiteral("s2"));
    // x1 has not reached the back end yet, so this refusal can rest only on the copy the device
    // holds for s1.
    EXPECT_EQ(test::failureText(test::awaitTask(theirs->saveStaffExit(exitOf(QStringLiteral("x1"), QStringLiteral("Forged"))))),
              "Record belongs to another school");
    setOnline(true);
    // Every poll asks for an upload again, so the test does not hang on the first attempt after
    // coming back online being the one that succeeds.
    ASSERT_TRUE(test::waitUntil([&] {
        test::awaitTask(bootstrap->syncManager()->uploadPending());
        return doc(QStringLiteral("visitor_staffexits/x1")).has_value();
    }));
    const auto uploaded = doc(QStringLiteral("visitor_staffexits/x1"));
    ASSERT_TRUE(uploaded);
    // "Meena" and not "Forged": the refused save left no trace in what was uploaded.
    EXPECT_EQ(uploaded->at("staffName"), "Meena");
}

// A list answered from the device refreshes itself from the back end behind the reader's back; a save made
// while that read is under way stays what the device shows, never the older copy the refresh read.
TEST_F(VisitorsRepositoryTest, ASaveDuringABackgroundRefreshIsNotUndoneByIt)
{
    auto repo = repoFor(QStringLiteral("s1"));
    VisitorEntry entry = visitorNamed(QStringLiteral("v1"), QStringLiteral("Meena"));
    entry.status = QStringLiteral("In Campus");
    ASSERT_TRUE(test::awaitTask(repo->saveVisitor(entry)).has_value());
    // The overlap of refresh and save depends on timing, so it is tried twelve times. A single
    // round could pass merely because the refresh had finished early.
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(test::awaitTask(repo->getVisitors()).has_value()); // from the device; a refresh follows
        QCoreApplication::processEvents(); // the refresh starts reading the back end
        // Blocks this thread without running its event loop. The read gets time to proceed
        // elsewhere, while results that need this thread's events wait until after the edit has
        // begun.
        QThread::msleep(5);
        const VisitorEntry shown = entry;
        // The status starts as "In Campus", round 0 makes it "Exited", round 1 "In Campus" again,
        // and so on. Each round thus changes the value, and a stale copy put back by the refresh
        // is always visible.
        entry.status = round % 2 ? QStringLiteral("In Campus") : QStringLiteral("Exited");
        ASSERT_TRUE(test::awaitTask(repo->editVisitor(shown, entry)).has_value());
        // Runs the event loop for 30 ms so that a late refresh can deliver its older copy before
        // the list is checked; without it the fault would go unseen.
        QTest::qWait(30);
        const auto listed = test::awaitTask(repo->getVisitors());
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->size(), 1U);
        EXPECT_EQ(listed->at(0).status, entry.status) << "round " << round;
    }
}

// A register's edit (the form, or marking an exit or a return) goes from the copy the list showed: another desk's
// change of another field, saved since, stays, online and from a desk offline; the same field changed on both is
// refused with the other desk's value.
TEST_F(VisitorsRepositoryTest, AnEditFromAnOlderCopyKeepsAnotherDesksChange)
{
    auto repo = repoFor(QStringLiteral("s1"));
    // This copy is never updated. All the edits below start from it, as if each desk still had the
    // first list on its screen.
    const VisitorEntry shown = visitorNamed(QStringLiteral("v1"), QStringLiteral("Asha"));
    ASSERT_TRUE(test::awaitTask(repo->saveVisitor(shown)).has_value());
    VisitorEntry theirs = shown;
    theirs.remarks = QStringLiteral("Brought the fee receipts");
    ASSERT_TRUE(test::awaitTask(repo->editVisitor(shown, theirs)).has_value());
    VisitorEntry exited = shown;
    exited.status = QStringLiteral("Exited");
    exited.exitTime = QStringLiteral("2026-03-02T10:30:00.000");
    // The exited copy has no remarks, but neither has the shown one, so remarks are not part of
    // this edit and the stored text must stay. Writing the whole record would wipe it.
    ASSERT_TRUE(test::awaitTask(repo->editVisitor(shown, exited)).has_value());
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/v1"))->at("remarks"), "Brought the fee receipts");
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/v1"))->at("status"), "Exited");
    VisitorEntry clash = shown;
    clash.remarks = QStringLiteral("Left the receipts");
    // Here the remarks differ three ways: none in the shown copy, one text stored since, another
    // in this edit. The failure must quote the stored text.
    EXPECT_TRUE(test::failureText(test::awaitTask(repo->editVisitor(shown, clash))).contains("\"Brought the fee receipts\""));

    // A gate pass marked returned on a desk offline, from the copy listed before another desk changed its reason.
    const GatePass pass = passFor(QStringLiteral("g1"), QStringLiteral("Ira"));
    ASSERT_TRUE(test::awaitTask(repo->saveGatePass(pass)).has_value());
    GatePass reasoned = pass;
    reasoned.reason = QStringLiteral("Dental appointment");
    ASSERT_TRUE(test::awaitTask(repo->editGatePass(pass, reasoned)).has_value());
    setOnline(false);
    GatePass returned = pass;
    returned.status = QStringLiteral("Returned");
    returned.returnTime = QStringLiteral("2026-03-02T13:00:00.000");
    // Starts from the pass as first saved, with reason "Fever". Only status and return time differ
    // from it, so the device must keep "Dental appointment" at once and the upload must keep it
    // later.
    ASSERT_TRUE(test::awaitTask(repo->editGatePass(pass, returned)).has_value());
    EXPECT_EQ(test::awaitTask(repo->getGatePasses())->at(0).reason, "Dental appointment");
    setOnline(true);
    ASSERT_TRUE(test::waitUntil([&] {
        test::awaitTask(bootstrap->syncManager()->uploadPending());
        // Reading through the result needs the document to exist; it does, since the pass was
        // saved while online.
        return doc(QStringLiteral("visitor_gatepasses/g1"))->at("status") == "Returned";
    }));
    EXPECT_EQ(doc(QStringLiteral("visitor_gatepasses/g1"))->at("reason"), "Dental appointment");
}

TEST_F(VisitorsRepositoryTest, ReportRowsAreTheSchoolsOwn)
{
    using library::Book;
    // No school is passed for this book, and it turns up under s1 below; the second book names s2.
    const Book ours = test::libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 2);
    const Book theirs = test::libraryBook(QStringLiteral("b2"), QStringLiteral("Theirs"), 1, QStringLiteral("s2"));
    putBook(ours);
    putBook(theirs);
    putLoan(test::libraryLoan(QStringLiteral("L1"), ours, QStringLiteral("m1")));
    putLoan(test::libraryLoan(QStringLiteral("L2"), theirs, QStringLiteral("m2")));
    library::LibraryRepositoryImpl library(collaborators());
    // The report sources are handed only the local database, while books and loans were put on the
    // back end. These reads bring both schools' records onto the device and so must come before
    // any fetch.
    ASSERT_TRUE(test::awaitTask(library.getBooks(QStringLiteral("s1"))).has_value());
    ASSERT_TRUE(test::awaitTask(library.getBooks(QStringLiteral("s2"))).has_value());
    ASSERT_TRUE(test::awaitTask(library.getTransactions(QStringLiteral("s1"))).has_value());
    ASSERT_TRUE(test::awaitTask(library.getTransactions(QStringLiteral("s2"))).has_value());
    // The temporary repository lives until the end of the full expression, and so outlasts the
    // task awaited inside it.
    ASSERT_TRUE(test::awaitTask(repoFor(QStringLiteral("s1"))->saveVisitor(visitorNamed(QStringLiteral("v1"), QStringLiteral("Asha")))));
    ASSERT_TRUE(test::awaitTask(repoFor(QStringLiteral("s2"))->saveVisitor(visitorNamed(QStringLiteral("v2"), QStringLiteral("Bala")))));
    ASSERT_TRUE(test::awaitTask(repoFor(QStringLiteral("s1"))->saveGatePass(passFor(QStringLiteral("g1"), QStringLiteral("Ira")))));

    reporting::ReportDataSource source(bootstrap->localDb());
    // Sources are registered before the first fetch; "library" and "visitors" are the keys the
    // checks below ask for.
    library::registerLibraryReportSources(source, bootstrap->localDb());
    registerVisitorReportSources(source, bootstrap->localDb());
    // Turns each row into "record:name", such as "loan:Atlas", and sorts them, so the checks do
    // not depend on the order in which a source yields books before loans. It also checks the
    // school of each row it passes.
    const auto rowsOf = [&](const char *key, const char *school) {
        QStringList out;
        for (const Json &row : test::awaitTask(source.fetch(QString::fromLatin1(key), {}, QString::fromLatin1(school)))) {
            EXPECT_EQ(row.at("schoolId"), school);
            out << QString::fromStdString(row.at("record").get<std::string>()) + QLatin1Char(':')
                    + QString::fromStdString(row.at("name").get<std::string>());
        }
        out.sort();
        return out;
    };
    EXPECT_EQ(rowsOf("library", "s1"), (QStringList {"book:Atlas", "loan:Atlas"}));
    EXPECT_EQ(rowsOf("library", "s2"), (QStringList {"book:Theirs", "loan:Theirs"}));
    EXPECT_EQ(rowsOf("visitors", "s1"), (QStringList {"gatePass:Ira", "visitor:Asha"}));
    EXPECT_EQ(rowsOf("visitors", "s2"), QStringList {"visitor:Bala"});
    // An empty school gives no rows, rather than the rows of both schools.
    EXPECT_TRUE(rowsOf("visitors", "").isEmpty());
}

} // namespace
} // namespace veltra::visitors
