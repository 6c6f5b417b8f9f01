// The compliance repository on the embedded back end and its file storage, as a school administrator of S1
// behind the access rules.
#include "features/compliance/data/compliance_repository.h"
#include "tasks_test_support.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/printing.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

using namespace veltra;
using namespace veltra::compliance;

namespace {

// Wires the repository to embedded storage behind the access check and to a recording printer.
// Tests act through repo, then look at the stored documents and at the unchecked storage directly,
// so that what they verify does not depend on the path being tested.
class ComplianceRepositoryTest : public test::TasksTest
{
protected:
    void SetUp() override
    {
        // Runs before the rest because the services built below are handed access and writes,
        // which this class does not create itself.
        TasksTest::SetUp();
        // A new random folder for each test keeps files apart. Two tests upload noc.pdf as the
        // first version for an item called "fire", and one of them expects no file to be left at
        // that path.
        files = std::make_shared<platform::EmbeddedFileStorage>(QDir(test::veltraHome()).filePath(
            QStringLiteral("storage-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
        checkedFiles = std::make_shared<platform::AuthorizedFileStorage>(files, access);
        printing = std::make_shared<platform::RecordingPrinting>();
        // The report test needs a saved file: it takes the path that the export returns and opens
        // it with command-line PDF tools.
        printing->setCanPrint(false);
        folder = QDir(test::veltraHome()).filePath(QStringLiteral("reports"));
        repo = std::make_shared<ComplianceRepository>(
            ComplianceRepository::Services {writes, checkedFiles, printing, folder}, QStringLiteral("S1"));
    }

    // The id doubles as title and category, so a test can recognise an item by one word in
    // documents, lists and report text. Reminder days, documents and the responsible person are
    // left at their defaults.
    ComplianceItem item(const QString &id, ComplianceItemStatus status, std::optional<QDateTime> deadline,
                        CompliancePortal portal = CompliancePortal::udise)
    {
        ComplianceItem i;
        i.id = id;
        i.schoolId = QStringLiteral("S1");
        i.title = id;
        i.category = id;
        i.portal = portal;
        i.status = status;
        i.deadline = deadline;
        return i;
    }

    // The item as the catalogue stores it.
    ComplianceItem stored(const ComplianceItem &i)
    {
        // Written without going through the repository, so the history entries that tests count
        // come from the calls under test and not from this preparation.
        put(QStringLiteral("compliance_items/") + i.id, i.toFirestore());
        return i;
    }

    // The same storage that checkedFiles wraps. The repository gets the wrapper, while tests look
    // up metadata here.
    std::shared_ptr<platform::EmbeddedFileStorage> files;
    std::shared_ptr<platform::AuthorizedFileStorage> checkedFiles;
    std::shared_ptr<platform::RecordingPrinting> printing;
    QString folder;
    std::shared_ptr<ComplianceRepository> repo;
};

TEST_F(ComplianceRepositoryTest, CatalogOnceWithDeadlinesFromToday)
{
    ASSERT_TRUE(wait(repo->ensureCatalog(QStringLiteral("S1"))).has_value());
    // The second call has to succeed without adding anything; otherwise the count below would be
    // 70 instead of 35.
    ASSERT_TRUE(wait(repo->ensureCatalog(QStringLiteral("S1"))).has_value());
    const auto items = docsWhere(QStringLiteral("compliance_items"), "schoolId", "S1");
    ASSERT_EQ(items.size(), 35u);
    for (const char *portal : {"udise", "saras", "psp"}) {
        // Portal and title are both compared because "School Profile" occurs under udise as well
        // as psp.
        const auto first = std::find_if(items.begin(), items.end(), [portal](const Json &d) {
            return d.at("portal") == portal
                && d.at("title")
                    == (std::string(portal) == "udise" ? "School Profile" : std::string(portal) == "saras" ? "Affiliation" : "School Profile");
        });
        // Stops the test before the end iterator would be dereferenced in the checks that follow.
        ASSERT_NE(first, items.end()) << portal;
        // Thirty days after the fake clock: 16 December 2026 at 10:00 gives 15 January 2027, with
        // the hour kept.
        EXPECT_EQ(first->at("deadline"), toLocalIsoString(at(QDate(2027, 1, 15), 10)).toStdString()) << portal;
        EXPECT_EQ(first->at("status"), "pending");
        EXPECT_EQ(first->at("isDemo"), false);
    }
}

TEST_F(ComplianceRepositoryTest, EvidenceVersionsAndTheirHistory)
{
    ComplianceItem fire = stored(item(QStringLiteral("fire"), ComplianceItemStatus::pending, at(QDate(2027, 1, 30), 9)));
    const auto first = wait(repo->uploadDocument(QByteArray("one"), QStringLiteral("application/pdf"),
                                                 QStringLiteral("my file (1).pdf"), fire, QStringLiteral("u1")));
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    // The path is made of school, item, version folder and the converted file name. The name as
    // uploaded survives in fileName.
    EXPECT_EQ(first->storagePath, QStringLiteral("schools/S1/compliance/fire/v1/my_file__1_.pdf"));
    EXPECT_EQ(first->fileName, QStringLiteral("my file (1).pdf"));
    // Brings the local copy level with the stored record before the next upload. The two-officer
    // test leaves this out and still gets version 2.
    fire.documents.append(*first);
    const auto second = wait(repo->uploadDocument(QByteArray("two"), QStringLiteral("application/pdf"),
                                                  QStringLiteral("../secret.pdf"), fire));
    ASSERT_TRUE(second.has_value()) << second.error().message().toStdString();
    // The slash in "../secret.pdf" turns into an underscore, so the name remains a single path
    // segment inside the v2 folder.
    EXPECT_EQ(second->storagePath, QStringLiteral("schools/S1/compliance/fire/v2/.._secret.pdf"));

    // From here on this variable hides the fixture's helper of the same name, which was last
    // needed at the start of the test.
    const ComplianceItem stored = ComplianceItem::fromFirestore(QStringLiteral("fire"), *doc(QStringLiteral("compliance_items/fire")));
    ASSERT_EQ(stored.documents.size(), 2);
    EXPECT_EQ(stored.documents[0].version, 1);
    EXPECT_EQ(stored.documents[1].version, 2);
    EXPECT_EQ(stored.documents[0].uploadedBy, QStringLiteral("u1"));
    EXPECT_TRUE(wait(files->getMetadata(first->storagePath)).has_value());
    EXPECT_TRUE(wait(files->getMetadata(second->storagePath)).has_value());
    // One history entry per upload. The size and the count of upload actions are both 2, so no
    // other kind of entry was written.
    const auto history = docsWhere(QStringLiteral("compliance_history"), "itemId", "fire");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(std::count_if(history.begin(), history.end(), [](const Json &h) { return h.at("action") == "document_upload"; }), 2);
}

// Two officers open the same item: each uploads evidence and saves the dialog from the copy it opened. Both versions
// stay, numbered one after the other in their own folders, and each save keeps the other officer's change.
TEST_F(ComplianceRepositoryTest, TwoOfficersUploadingToOneItemKeepBothVersions)
{
    // Never changed afterwards, so both officers work from a copy that has no documents, even once
    // the first version has been stored.
    const ComplianceItem opened = stored(item(QStringLiteral("fire"), ComplianceItemStatus::pending, at(QDate(2027, 1, 30), 9)));
    for (const char *officer : {"u1", "u2"}) {
        // For u2 the copy passed in is out of date. Version 2 can therefore not be derived from
        // it, but has to come from the record as it is stored at that time.
        const auto version = wait(repo->uploadDocument(QByteArray(officer), QStringLiteral("application/pdf"),
                                                       QStringLiteral("noc.pdf"), opened, QString::fromLatin1(officer)));
        ASSERT_TRUE(version.has_value()) << officer << ": " << version.error().message().toStdString();
        // Starts from the opened copy again, so u2's version lacks both u1's document and u1's
        // remark.
        ComplianceItem saved = opened;
        saved.documents.append(*version);
        if (QLatin1String(officer) == QLatin1String("u1")) {
            saved.remarks = QStringLiteral("NOC applied");
        } else {
            saved.status = ComplianceItemStatus::inProgress;
        }
        // Passing both copies lets the repository tell what the officer changed. For u2 that is
        // the status and one added document; the remarks are equal in both copies, so the stored
        // "NOC applied" must survive.
        ASSERT_TRUE(wait(repo->updateItem(opened, saved)).has_value()) << officer;
    }
    const ComplianceItem now = ComplianceItem::fromFirestore(QStringLiteral("fire"), *doc(QStringLiteral("compliance_items/fire")));
    ASSERT_EQ(now.documents.size(), 2);
    EXPECT_EQ(now.documents[0].uploadedBy, QStringLiteral("u1"));
    EXPECT_EQ(now.documents[1].uploadedBy, QStringLiteral("u2"));
    EXPECT_EQ(now.documents[1].version, 2);
    // Both files are called noc.pdf, so it is the version folder that keeps the second from
    // replacing the first.
    EXPECT_NE(now.documents[0].storagePath, now.documents[1].storagePath);
    EXPECT_EQ(now.remarks, QStringLiteral("NOC applied"));
    EXPECT_EQ(now.status, ComplianceItemStatus::inProgress);
}

TEST_F(ComplianceRepositoryTest, AFailedVersionWriteLeavesNoFile)
{
    ComplianceItem fire = stored(item(QStringLiteral("fire"), ComplianceItemStatus::pending, std::nullopt));
    writes->failWrites = true;
    const auto failed = wait(repo->uploadDocument(QByteArray("x"), QStringLiteral("application/pdf"),
                                                  QStringLiteral("noc.pdf"), fire));
    // Reset before the checks, so that the failure covers the upload alone.
    writes->failWrites = false;
    ASSERT_FALSE(failed.has_value());
    // This must match the path the upload would have used, meaning version 1 and the converted
    // name. If the path pattern changes and this line does not, the check passes without proving
    // anything.
    const auto gone = wait(files->getMetadata(QStringLiteral("schools/S1/compliance/fire/v1/noc.pdf")));
    ASSERT_FALSE(gone.has_value());
    // The reason matters: a refusal or another storage error would also give no metadata, but
    // would not show that the file is gone.
    EXPECT_TRUE(gone.error().is("object-not-found"));
    EXPECT_TRUE(ComplianceItem::fromFirestore(QStringLiteral("fire"), *doc(QStringLiteral("compliance_items/fire"))).documents.isEmpty());
}

TEST_F(ComplianceRepositoryTest, UpdateWritesTheItemAndItsHistoryTogether)
{
    const ComplianceItem opened = stored(item(QStringLiteral("labs"), ComplianceItemStatus::pending, at(QDate(2027, 1, 30), 9)));
    ComplianceItem labs = opened;
    labs.status = ComplianceItemStatus::inProgress;
    // The history entry refused: the item is not written either.
    writes->refuseCollection = QStringLiteral("compliance_history");
    EXPECT_FALSE(wait(repo->updateItem(opened, labs)).has_value());
    writes->refuseCollection.clear();
    EXPECT_EQ(doc(QStringLiteral("compliance_items/labs"))->at("status"), "pending");
    EXPECT_TRUE(docsWhere(QStringLiteral("compliance_history"), "itemId", "labs").empty());
    // The same two copies work again once the refusal is lifted, because the failed attempt
    // changed nothing in the stored item.
    ASSERT_TRUE(wait(repo->updateItem(opened, labs)).has_value());
    EXPECT_EQ(doc(QStringLiteral("compliance_items/labs"))->at("status"), "inProgress");
    const auto history = docsWhere(QStringLiteral("compliance_history"), "itemId", "labs");
    // Exactly one entry, so the refused attempt did not leave one behind either.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("status"), "inProgress");
    EXPECT_EQ(history[0].at("action"), "update");
}

TEST_F(ComplianceRepositoryTest, ReminderCandidatesAndTheirNotifications)
{
    const QDate today(2026, 12, 16);
    // Seen from 16 December, seven days ahead is a reminder day and five is not. Overdue items
    // qualify with or without a date, and a completed item is left out although its date equals
    // that of "seven".
    const QList<ComplianceItem> items {
        item(QStringLiteral("seven"), ComplianceItemStatus::pending, at(today.addDays(7), 9)),
        item(QStringLiteral("five"), ComplianceItemStatus::pending, at(today.addDays(5), 9)),
        item(QStringLiteral("late"), ComplianceItemStatus::overdue, at(today.addDays(-2), 9)),
        item(QStringLiteral("done"), ComplianceItemStatus::completed, at(today.addDays(7), 9)),
        item(QStringLiteral("undated"), ComplianceItemStatus::overdue, std::nullopt),
    };
    QStringList picked;
    // Candidates keep the order of the list they were picked from, which the comparison below
    // relies on.
    for (const ComplianceItem &i : ComplianceRepository::reminderCandidates(items)) {
        picked << i.id;
    }
    EXPECT_EQ(picked, (QStringList {QStringLiteral("seven"), QStringLiteral("late"), QStringLiteral("undated")}));

    const auto written = wait(repo->generateReminderNotifications(items, QStringLiteral("S1")));
    ASSERT_TRUE(written.has_value()) << written.error().message().toStdString();
    EXPECT_EQ(*written, 3);
    const auto late = docsWhere(QStringLiteral("notifications"), "itemId", "late");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].at("body"), "UDISE+ — late is OVERDUE (status: Overdue)");
    EXPECT_EQ(late[0].at("title"), "Compliance reminder: late");
    // The reminder is not addressed to a single user.
    EXPECT_FALSE(late[0].contains("userId"));
    // From 10:00 on the 16th to 09:00 on the 23rd is 6 days and 23 hours, so the text counts 6
    // whole days, whereas the selection above treats the item as seven calendar days away.
    EXPECT_EQ(docsWhere(QStringLiteral("notifications"), "itemId", "seven").at(0).at("body"),
              "UDISE+ — seven is 6 days (status: Pending)");
    // A repeated run finds the reminders already there and writes none. The fallback of -1 keeps a
    // failed call from passing as a count of zero.
    EXPECT_EQ(wait(repo->generateReminderNotifications(items, QStringLiteral("S1"))).value_or(-1), 0);
    EXPECT_EQ(docsWhere(QStringLiteral("notifications"), "type", "compliance_reminder").size(), 3u);
    // An empty list must return before any commit, which the result of 0 alone would not show.
    const int commits = writes->commits;
    EXPECT_EQ(wait(repo->generateReminderNotifications({}, QStringLiteral("S1"))).value_or(-1), 0);
    EXPECT_EQ(writes->commits, commits);
}

TEST_F(ComplianceRepositoryTest, SummaryTextAndRiskReport)
{
    // One completed item and one undated pending item: 1 of 2 gives 50.0%, a score of 50 and, with
    // nothing overdue, a Medium risk.
    QList<ComplianceItem> items {item(QStringLiteral("Fire NOC"), ComplianceItemStatus::completed, at(QDate(2027, 1, 5), 9),
                                      CompliancePortal::saras)};
    items[0].responsiblePerson = QStringLiteral("Principal");
    items.append(item(QStringLiteral("Labs"), ComplianceItemStatus::pending, std::nullopt));
    const ComplianceDashboardSummary summary = ComplianceDashboardSummary::fromItems(items);
    const QString text = ComplianceRepository::buildSummaryReportText(QStringLiteral("Green Valley"), summary, items);
    // Compared character by character. The time comes from the fake clock, a missing deadline
    // prints as a dash, and an empty responsible person leaves a space after the last bar.
    EXPECT_EQ(text, QStringLiteral("SCHOOL COMPLIANCE SUMMARY\nSchool: Green Valley\nGenerated: 2026-12-16T10:00:00.000\n\n"
                                   "Total: 2\nCompleted: 1\nPending: 1\nOverdue: 0\nCompletion: 50.0%\nRisk: Medium\n"
                                   "School score: 50/100\n\n--- ITEMS ---\n"
                                   "[CBSE SARAS] Fire NOC | Completed | deadline: 05/01/2027 | Principal\n"
                                   "[UDISE+] Labs | Pending | deadline: - | \n"));

    // Neither item belongs in the risk report, so its list is empty while the score still comes
    // from the summary.
    const auto saved = wait(repo->exportPdfReport(QStringLiteral("Green Valley"), summary, items, QStringLiteral("risk")));
    // Two layers are checked: the call succeeded, and it returned a path. The message reads the
    // error only if the call itself failed, since a missing path carries none.
    ASSERT_TRUE(saved.has_value() && saved->has_value()) << (saved ? "" : saved.error().message().toStdString());
    QProcess pdf;
    // The dash sends the text to standard output. pdftotext, and pdfinfo further down, must be
    // installed; if a program cannot start, waiting for it returns false and the test stops there.
    pdf.start(QStringLiteral("pdftotext"), {**saved, QStringLiteral("-")});
    ASSERT_TRUE(pdf.waitForFinished(30000));
    // The page number printed under the page is not the report's.
    const QString printed
        = QString::fromUtf8(pdf.readAllStandardOutput()).trimmed().remove(QRegularExpression(QStringLiteral("\\s*\\d+$")));
    // Trimming comes before the removal of the page number because the pattern matches digits at
    // the very end of the text. Without both steps the endsWith check below would fail.
    EXPECT_TRUE(printed.startsWith(QStringLiteral("Compliance Risk Report"))) << printed.toStdString();
    EXPECT_TRUE(printed.endsWith(QStringLiteral("No items for this report."))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Score 50/100")));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {**saved});
    ASSERT_TRUE(info.waitForFinished(30000));
    // The line break in the pattern rules out counts such as 10 or 12.
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
}

TEST_F(ComplianceRepositoryTest, DemoSeedTouchesOnlyDemoItems)
{
    // Belongs to the same school but is marked as not being demo data, so the seeding has to leave
    // it in place.
    put(QStringLiteral("compliance_items/real"), Json {{"schoolId", "S1"}, {"title", "Real"}, {"isDemo", false}});
    // The second run reports 35 again, yet 35 demo items remain in total, so seeding replaces the
    // earlier set instead of adding to it.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(wait(repo->seedDemoData(QStringLiteral("S1"))).value_or(-1), 35);
    }
    EXPECT_TRUE(doc(QStringLiteral("compliance_items/real")).has_value());
    const auto demo = docsWhere(QStringLiteral("compliance_items"), "isDemo", true);
    ASSERT_EQ(demo.size(), 35u);
    // With 17 completed and 5 overdue, 13 of the 35 are left for the other statuses.
    EXPECT_EQ(std::count_if(demo.begin(), demo.end(), [](const Json &d) { return d.at("status") == "completed"; }), 17);
    EXPECT_EQ(std::count_if(demo.begin(), demo.end(), [](const Json &d) { return d.at("status") == "overdue"; }), 5);
}

TEST_F(ComplianceRepositoryTest, StreamByTitleSkippingUnreadableDocuments)
{
    put(QStringLiteral("compliance_items/b"), Json {{"schoolId", "S1"}, {"title", "labs"}});
    put(QStringLiteral("compliance_items/a"), Json {{"schoolId", "S1"}, {"title", "Toilets"}});
    // Text where a number is expected makes this document unreadable. It is left out of the list
    // and counted as skipped, and the other two are still delivered.
    put(QStringLiteral("compliance_items/c"), Json {{"schoolId", "S1"}, {"title", "Bad"}, {"progressPercent", "x"}});
    // Declared before the registration, whose callback appends here by reference, so the list is
    // destroyed after it.
    std::vector<QStringList> deliveries;
    auto registration = repo->watchItems(QStringLiteral("S1"), [&](const Result<QList<ComplianceItem>> &items) {
        ASSERT_TRUE(items.has_value());
        QStringList titles;
        for (const ComplianceItem &i : *items) {
            titles << i.title;
        }
        deliveries.push_back(titles);
    });
    ASSERT_TRUE(test::waitUntil([&] { return deliveries.size() == 1; }));
    // Capital letters sort before small ones, which puts "Toilets" ahead of "labs"; ignoring case
    // would reverse them.
    EXPECT_EQ(deliveries[0], (QStringList {QStringLiteral("Toilets"), QStringLiteral("labs")}));
    EXPECT_EQ(repo->skippedDocuments(), 1);
    const ComplianceItem affiliation = item(QStringLiteral("Affiliation"), ComplianceItemStatus::pending, std::nullopt);
    ComplianceItem started = affiliation;
    started.status = ComplianceItemStatus::inProgress;
    stored(affiliation);
    ASSERT_TRUE(wait(repo->updateItem(affiliation, started)).has_value());
    // Storing and then updating may cause more than one delivery, so the latest is examined rather
    // than the number of them. It reaches three titles, not four, because the unreadable document
    // stays out.
    ASSERT_TRUE(test::waitUntil([&] { return deliveries.back().size() == 3; }));
    EXPECT_EQ(deliveries.back().first(), QStringLiteral("Affiliation"));

    // An empty school id is reported as an error result with a readable message, not as an empty
    // catalogue.
    ComplianceRepository none(ComplianceRepository::Services {writes, checkedFiles, printing, folder}, QString());
    EXPECT_EQ(wait(none.ensureCatalog(QString())).error().message(), QStringLiteral("No school selected"));
}

} // namespace
