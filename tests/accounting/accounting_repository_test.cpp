#include "core/database/detail/local_table.h"
#include "core/database/local_database_io.h"
#include "core/enterprise/audit_logger.h"
#include "features/accounting/domain/accounting_engine.h"
#include "ledger_backend_fixture.h"
#include "veltra/platform/cloud_values.h"

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <tuple>

using namespace veltra;
using namespace veltra::accounting;
using namespace veltra::test;

namespace {

const QString kSchool = QStringLiteral("s1");

QDateTime repoDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

class AccountingRepositoryTest : public LedgerBackendTest
{
protected:
    // A repository that checks the user `actor` names and writes audit entries.
    std::shared_ptr<AccountingRepositoryImpl> userRepository()
    {
        AccountingRepositoryCollaborators c;
        c.documents = cloud;
        c.localCache = cache;
        auto who = actor;
        c.auditLogger = std::make_shared<enterprise::AuditLogger>(embedded, [who] {
            platform::AccessSubject subject;
            if (*who) {
                subject.uid = (*who)->uid;
                subject.hasProfile = true;
                subject.role = (*who)->role;
                subject.schoolId = (*who)->schoolId;
                subject.approved = true;
            }
            return enterprise::AuditLogger::fixedSubject(subject)();
        });
        c.actor = [who] { return *who; };
        return std::make_shared<AccountingRepositoryImpl>(std::move(c));
    }

    void seed()
    {
        auto seeded = ledgerRun(repository()->ensureDefaultChart(kSchool));
        ASSERT_TRUE(seeded.has_value());
    }

    Result<JournalEntry> post(std::vector<JournalLine> lines, QString module = QStringLiteral("manual"),
                              std::optional<QString> source = std::nullopt, bool withLocal = true)
    {
        return ledgerRun(repository(withLocal)->postJournal(kSchool, repoDay(2026, 4, 5), QStringLiteral("n"),
                                                            std::move(lines), module, source));
    }

    QStringList auditDetails()
    {
        QStringList details;
        for (const auto &doc : cloudDocs("audit_logs")) {
            details << QString::fromStdString(doc.data.value("action", std::string())) + QLatin1Char(' ')
                    + QString::fromStdString(doc.data.value("details", std::string()));
        }
        details.sort();
        return details;
    }

    std::shared_ptr<std::optional<AccountingActor>> actor = std::make_shared<std::optional<AccountingActor>>(
        AccountingActor {QStringLiteral("u1"), QStringLiteral("accountant"), kSchool, true, true});
};

} // namespace

TEST_F(AccountingRepositoryTest, SeedsTheChartOnceAndAudits)
{
    // Two seeds at once (every cloud call waits a little, so they interleave): the chart is written once.
    cloud->setDelay(std::chrono::milliseconds(3));
    auto repo = userRepository();
    auto other = userRepository();
    auto firstSeed = repo->ensureDefaultChart(kSchool);
    auto secondSeed = other->ensureDefaultChart(kSchool);
    auto seeded = ledgerRun(std::move(firstSeed));
    ASSERT_TRUE(seeded.has_value());
    EXPECT_EQ(seeded->size(), 11u);
    EXPECT_EQ(ledgerRun(std::move(secondSeed))->size(), 11u);
    cloud->setDelay(std::chrono::milliseconds(0));
    const auto docs = cloudDocs("fin_accounts");
    ASSERT_EQ(docs.size(), 11u);
    EXPECT_TRUE(platform::cloud::asTimestamp(docs.front().data["updatedAt"]).has_value());
    EXPECT_EQ(ledgerRun(repo->ensureDefaultChart(kSchool))->size(), 11u);
    EXPECT_EQ(auditDetails(), QStringList {QStringLiteral("accounting.coa.seed Seeded 11 accounts")});
    EXPECT_EQ(ledgerRun(cache->listAccounts(kSchool)).size(), 11u);

    // A school with one account keeps it and is not seeded.
    Account own;
    own.schoolId = QStringLiteral("s2");
    own.code = QStringLiteral("9000");
    own.name = QStringLiteral("Own");
    ASSERT_TRUE(ledgerRun(repository()->saveAccount(own)).has_value());
    auto kept = ledgerRun(repository()->ensureDefaultChart(QStringLiteral("s2")));
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().code, "9000");
}

TEST_F(AccountingRepositoryTest, EntryNumbersModesAndPayrollDates)
{
    seed();
    ids->prefixes = {QStringLiteral("3fa2c1")};
    auto first = post({line("1000", 10, 0), line("4000", 0, 10)});
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    EXPECT_EQ(first->entryNo, "JV-202604-3FA2C1");
    EXPECT_EQ(first->status, "posted");
    const auto stored = ledgerRun(embedded->get(QStringLiteral("fin_journal_entries/") + first->id));
    ASSERT_TRUE(stored && stored->exists);
    EXPECT_EQ(platform::cloud::asTimestamp(stored->data["date"]), Timestamp::fromDateTime(repoDay(2026, 4, 5)));
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->data["createdAt"]).has_value());
    EXPECT_EQ(stored->data["totalDebit"], 10.0);

    const std::vector<std::pair<const char *, const char *>> modes {
        {"Cash", "1000"}, {"cash", "1000"}, {"petty cash", "1000"}, {"csh", "1000"},
        {"UPI", "1010"},  {"cheque", "1010"}, {"bank transfer", "1010"}, {"card", "1010"},
    };
    int n = 0;
    for (const auto &[mode, code] : modes) {
        auto entry = ledgerRun(repository()->postFeeCollection(kSchool, QStringLiteral("p%1").arg(++n), money(1500),
                                                                QString::fromLatin1(mode), QStringLiteral("Fee")));
        ASSERT_TRUE(entry.has_value()) << mode;
        EXPECT_EQ(entry->lines[0].accountCode, code) << mode;
        EXPECT_EQ(entry->lines[1].accountCode, "4000") << mode;
        EXPECT_EQ(entry->sourceModule, "fees");
    }
    EXPECT_EQ(ledgerRun(repository()->postFeeCollection(kSchool, QStringLiteral("p0"), Money(), QStringLiteral("Cash"),
                                                         QStringLiteral("Fee")))
                  .error()
                  .message(),
              "Invalid fee amount");

    auto payroll = ledgerRun(repository()->postPayrollRun(kSchool, QStringLiteral("R1"), 4, 2026, money(25613.63)));
    ASSERT_TRUE(payroll.has_value());
    EXPECT_EQ(payroll->date, repoDay(2026, 4, 28));
    EXPECT_EQ(payroll->narration, "Payroll 4/2026");
    EXPECT_EQ(payroll->lines[0].narration, "Payroll 4/2026 run R1");
    EXPECT_EQ(payroll->lines[0].accountCode, "5000");
    EXPECT_EQ(payroll->lines[1].accountCode, "1010");
    EXPECT_EQ(ledgerRun(repository()->postPayrollRun(kSchool, QStringLiteral("R0"), 4, 2026, Money())).error().message(),
              "Nothing to post for payroll");
}

TEST_F(AccountingRepositoryTest, ModulePostingsCheckTheirLinesAgainstTheChartTheyMadeSureOf)
{
    // "s2" keeps its own one-account chart (never seeded); "s3" has none, so its first posting seeds it.
    Account own;
    own.schoolId = QStringLiteral("s2");
    own.code = QStringLiteral("9000");
    own.name = QStringLiteral("Own");
    ASSERT_TRUE(ledgerRun(repository()->saveAccount(own)).has_value());
    using Post = std::function<QCoro::Task<Result<JournalEntry>>(AccountingRepositoryImpl &, QString)>;
    const Post fee = [](AccountingRepositoryImpl &r, QString school) {
        return r.postFeeCollection(school, QStringLiteral("pay1"), money(500), QStringLiteral("Cash"), QStringLiteral("Fee"));
    };
    const Post refund = [](AccountingRepositoryImpl &r, QString school) {
        return r.postFeeRefund(school, QStringLiteral("ref1"), money(200), QStringLiteral("UPI"), QStringLiteral("Refund"));
    };
    const Post payroll = [](AccountingRepositoryImpl &r, QString school) {
        return r.postPayrollRun(school, QStringLiteral("R1"), 4, 2026, money(900));
    };
    struct Case
    {
        const char *what;
        const char *school;
        Post post;
        const char *refusal; // empty: posted
    };
    const std::vector<Case> cases {
        {"fee collection, own chart", "s2", fee, "Unknown account code 1000"},
        {"fee refund, own chart", "s2", refund, "Unknown account code 1010"},
        {"payroll, own chart", "s2", payroll, "Unknown account code 5000"},
        {"fee collection, no chart yet", "s3", fee, ""},
        {"fee refund, seeded chart", "s3", refund, ""},
        {"payroll, seeded chart", "s3", payroll, ""},
    };
    for (const auto &c : cases) {
        const QString school = QString::fromLatin1(c.school);
        auto posted = ledgerRun(c.post(*repository(), school));
        if (*c.refusal) {
            ASSERT_FALSE(posted.has_value()) << c.what;
            EXPECT_EQ(posted.error().message(), c.refusal) << c.what;
        } else {
            ASSERT_TRUE(posted.has_value()) << c.what << ": " << posted.error().message().toStdString();
            EXPECT_EQ(posted->schoolId, school) << c.what;
        }
    }
    size_t s2Entries = 0;
    size_t s3Entries = 0;
    for (const auto &doc : cloudDocs("fin_journal_entries")) {
        const auto school = doc.data.value("schoolId", std::string());
        s2Entries += school == "s2" ? 1 : 0;
        s3Entries += school == "s3" ? 1 : 0;
    }
    EXPECT_EQ(s2Entries, 0u);
    EXPECT_EQ(s3Entries, 3u);
    EXPECT_EQ(ledgerRun(cache->listAccounts(QStringLiteral("s2"))).size(), 1u);
    EXPECT_EQ(ledgerRun(cache->listAccounts(QStringLiteral("s3"))).size(), 11u);
}

TEST_F(AccountingRepositoryTest, AChartReadRewritesOnlyTheAccountsThatChangedInTheLocalCopy)
{
    seed();
    const auto stamps = [this] {
        std::map<std::string, std::pair<std::string, std::string>> byId; // id -> (updatedAt, payload name)
        for (const Json &row : ledgerRun(db->getAll(database::LocalEntityType::finAccount, kSchool))) {
            byId[row.value("id", std::string())] = {row.value("updatedAt", std::string()),
                                                    row["payload"].value("name", std::string())};
        }
        return byId;
    };
    const auto before = stamps();
    ASSERT_EQ(before.size(), 11u);
    // Another desk renames one account in the cloud; this desk reads the chart an hour later.
    const auto renamed = cloudDocs("fin_accounts").front();
    // The other desk renames it from the copy it read, naming that copy's version.
    platform::WriteBatch rename;
    rename.write(platform::WriteOperation {platform::WriteOperation::Kind::Update, renamed.path, Json {{"name", "Cash in hand"}},
                                           false,
                                           platform::WritePrecondition {true, QStringLiteral("syncRevision"),
                                                                        renamed.data.value("syncRevision", Json())}});
    ASSERT_TRUE(ledgerRun(embedded->commit(std::move(rename))).has_value());
    clock->advanceSeconds(3600);
    ASSERT_EQ(ledgerRun(repository()->listAccounts(kSchool)).size(), 11u);

    const auto after = stamps();
    ASSERT_EQ(after.size(), 11u);
    for (const auto &[id, then] : before) {
        const auto &now = after.at(id);
        if (QString::fromStdString(id) == renamed.id) {
            EXPECT_EQ(now.second, "Cash in hand");
            EXPECT_NE(now.first, then.first) << "the renamed account's row is written again";
        } else {
            EXPECT_EQ(now, then) << id << ": an unchanged account's row is left as it was";
        }
    }
}

TEST_F(AccountingRepositoryTest, PayrollPostsOnThe28thWhenThatMidnightIsSkipped)
{
    seed();
    // Beirut and Havana moved their clocks from 00:00 to 01:00 on these 28ths: the entry is dated at the
    // first moment of the day, 01:00; on an ordinary day it is midnight.
    const struct
    {
        const char *zone;
        int year;
        int month;
        int hour;
    } cases[] = {{"Asia/Beirut", 2021, 3, 1}, {"America/Havana", 2004, 3, 1}, {"Asia/Kolkata", 2026, 4, 0}};
    for (const auto &c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        auto payroll = ledgerRun(repository()->postPayrollRun(kSchool, QStringLiteral("R%1").arg(c.year), c.month,
                                                               c.year, money(1000)));
        ASSERT_TRUE(payroll.has_value()) << c.zone << ": " << payroll.error().message().toStdString();
        EXPECT_EQ(payroll->date.value_or(QDateTime()).toLocalTime(),
                  QDateTime(QDate(c.year, c.month, 28), QTime(c.hour, 0), Qt::LocalTime))
            << c.zone;
    }
}

TEST_F(AccountingRepositoryTest, PostJournalRefusals)
{
    seed();
    struct Case
    {
        QString school;
        QDateTime date;
        std::vector<JournalLine> lines;
        const char *message;
    };
    const std::vector<Case> cases {
        {QString(), repoDay(2026, 4, 1), {line("1000", 1, 0), line("4000", 0, 1)}, "School required"},
        {kSchool, repoDay(2026, 4, 1), {line("1000", 1, 0), line("9999", 0, 1)}, "Unknown account code 9999"},
        {kSchool, repoDay(2026, 4, 1), {line("1000", 1, 0), line(" 4000", 0, 1)}, "Unknown account code  4000"},
        {kSchool, QDateTime(), {line("1000", 1, 0), line("4000", 0, 1)}, "Invalid journal date"},
        {kSchool, repoDay(2026, 4, 1), {line("1000", 1, 0)}, "Journal requires at least two lines"},
        {kSchool, repoDay(2026, 4, 1), {line("1000", 100, 0), line("4000", 0, 99.99)},
         "Journal not balanced: debit=100.0 credit=99.99"},
    };
    for (const auto &c : cases) {
        auto posted = ledgerRun(repository()->postJournal(c.school, c.date, QStringLiteral("n"), c.lines));
        ASSERT_FALSE(posted.has_value()) << c.message;
        EXPECT_EQ(posted.error().message(), c.message);
    }
    EXPECT_TRUE(cloudDocs("fin_journal_entries").empty());
    EXPECT_EQ(ledgerRun(queue->count()), 0);
}

TEST_F(AccountingRepositoryTest, OneEntryPerSourceEvenWhenPostedAtOnce)
{
    seed();
    auto first = post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("pay1"));
    auto second = post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("pay1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->id, first->id);
    // Manual entries and entries without a source are never merged.
    post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("manual"), QStringLiteral("pay1"));
    post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("manual"), QStringLiteral("pay1"));
    post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"));
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 4u);

    // Started together (every cloud call waits a little, so the postings interleave), with and without a
    // local store: each source ends with one entry.
    cloud->setDelay(std::chrono::milliseconds(3));
    for (const bool withLocal : {true, false}) {
        const QString source = withLocal ? QStringLiteral("pay2") : QStringLiteral("pay3");
        std::vector<QCoro::Task<Result<JournalEntry>>> tasks;
        std::vector<std::shared_ptr<AccountingRepositoryImpl>> repos;
        for (int i = 0; i < 4; ++i) {
            repos.push_back(repository(withLocal));
            tasks.push_back(repos.back()->postJournal(kSchool, repoDay(2026, 4, 5), QStringLiteral("n"),
                                                      {line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"),
                                                      source));
        }
        QSet<QString> entryIds;
        for (auto &task : tasks) {
            auto outcome = ledgerRun(std::move(task));
            ASSERT_TRUE(outcome.has_value());
            entryIds.insert(outcome->id);
        }
        EXPECT_EQ(entryIds.size(), 1) << source.toStdString();
    }
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 6u);
    EXPECT_EQ(cloudDocs("fin_journal_sources").size(), 3u);
}

TEST_F(AccountingRepositoryTest, ARefusedWriteIsKeptLocallyAndQueuedOrFails)
{
    seed();
    cloud->setUnreachable(true);
    auto kept = post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("payX"));
    ASSERT_TRUE(kept.has_value()) << kept.error().message().toStdString();
    const auto listed = ledgerRun(repository()->listJournals(kSchool));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, kept->id);
    const auto items = ledgerRun(queue->allItems());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().entityType, "fin_journal");
    EXPECT_EQ(items.front().operation, "UPSERT");
    EXPECT_EQ(items.front().priority, 3);
    EXPECT_EQ(items.front().entityId, kept->id);
    // Offline, the same source reads the local row: still one entry.
    auto again = post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("payX"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, kept->id);
    EXPECT_EQ(ledgerRun(queue->count()), 1);

    // Without a local store nothing is kept, and it is a failure, not "posted".
    auto lost = post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("payY"), false);
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(lost.error().message().contains(QLatin1String("unavailable")));

    // Back online, the list adds the local entry the cloud does not have yet, and the same source still
    // gives the kept entry.
    cloud->clearFaults();
    ASSERT_EQ(ledgerRun(repository()->listJournals(kSchool)).size(), 1u);
    EXPECT_EQ(post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("payX"))->id,
              kept->id);
    EXPECT_TRUE(cloudDocs("fin_journal_entries").empty());
}

// Offline, a source is found in the local copy among the other entries, whoever wrote its row: a mirror of
// the cloud's entries, another school's entry of the same source, a deleted row, an entry changed to
// another source after the first look-up.
TEST_F(AccountingRepositoryTest, OfflineTheSourceIsFoundInTheLocalCopyAmongOtherEntries)
{
    seed();
    std::vector<JournalEntry> mirrored;
    for (int i = 0; i < 40; ++i) {
        JournalEntry entry = journal({line("1000", 5, 0), line("4000", 0, 5)});
        entry.id = QStringLiteral("mirrored%1").arg(i);
        entry.schoolId = kSchool;
        entry.sourceModule = QStringLiteral("fees");
        entry.sourceId = QStringLiteral("pay%1").arg(i);
        mirrored.push_back(entry);
    }
    ledgerRun(cache->mirrorJournals(kSchool, mirrored));
    JournalEntry elsewhere = mirrored[7];
    elsewhere.id = QStringLiteral("elsewhere");
    elsewhere.schoolId = QStringLiteral("another-school");
    elsewhere.sourceId = QStringLiteral("pay40");
    ledgerRun(cache->putJournal(elsewhere));
    ledgerRun(db->softDelete(database::LocalEntityType::finJournal, QStringLiteral("mirrored3")));
    cloud->setUnreachable(true);

    const auto again = post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("pay7"));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, "mirrored7");
    EXPECT_EQ(ledgerRun(queue->count()), 0);

    // Another module's source of the same id, another school's source, a deleted row's source: new entries.
    for (const auto &[module, source] : std::vector<std::pair<QString, QString>> {
             {QStringLiteral("library"), QStringLiteral("pay7")},
             {QStringLiteral("fees"), QStringLiteral("pay40")},
             {QStringLiteral("fees"), QStringLiteral("pay3")}}) {
        const auto fresh = post({line("1000", 5, 0), line("4000", 0, 5)}, module, source);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_FALSE(fresh->id.startsWith(QLatin1String("mirrored"))) << source.toStdString();
        EXPECT_NE(fresh->id, "elsewhere");
    }
    EXPECT_EQ(ledgerRun(queue->count()), 3);

    // An entry that the local copy now holds under another source is found under that one only.
    JournalEntry moved = mirrored[9];
    moved.sourceId = QStringLiteral("pay90");
    ledgerRun(cache->putJournal(moved));
    EXPECT_EQ(post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("pay90"))->id,
              "mirrored9");
    EXPECT_NE(post({line("1000", 5, 0), line("4000", 0, 5)}, QStringLiteral("fees"), QStringLiteral("pay9"))->id,
              "mirrored9");
}

// A later session of the program finds each source in the local copy as the session that wrote it did:
// the rows loaded with the journal table's kept keys give their source from those, the rows written since
// from themselves.
TEST(AccountingLocalCopy, ALaterSessionFindsEachSourceAsTheSessionThatWroteIt)
{
    QTemporaryDir home;
    const auto open = [&home] {
        auto db = database::LocalDatabase::createForTest(
            std::make_unique<database::LocalDatabaseIo>(home.path()));
        ledgerRun(db->initialize());
        return db;
    };
    const auto entry
        = [](const QString &id, const QString &school, const QString &module, const QString &source) {
              JournalEntry e = journal({line("1000", 5, 0), line("4000", 0, 5)});
              e.id = id;
              e.schoolId = school;
              e.sourceModule = module;
              e.sourceId = source;
              return e;
          };
    {
        auto db = open();
        AccountingLocalCache cache(db, std::make_shared<sync::SyncQueueStore>(db));
        std::vector<JournalEntry> mirrored;
        for (int i = 0; i < 30; ++i) {
            mirrored.push_back(entry(QStringLiteral("j%1").arg(i), kSchool, QStringLiteral("fees"),
                                     QStringLiteral("pay%1").arg(i)));
        }
        mirrored.push_back(entry(QStringLiteral("unsourced"), kSchool, QString(), QString()));
        ledgerRun(cache.mirrorJournals(kSchool, mirrored));
        ledgerRun(cache.putJournal(entry(QStringLiteral("elsewhere"), QStringLiteral("s2"),
                                         QStringLiteral("fees"), QStringLiteral("pay5"))));
        ledgerRun(db->softDelete(database::LocalEntityType::finJournal, QStringLiteral("j3")));
        ledgerRun(db->flush());
    }
    auto db = open();
    const auto loaded = db->store().storedRowNow(database::LocalEntityType::finJournal, QStringLiteral("j7"));
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(db->store().keptKeysForm(database::LocalEntityType::finJournal).empty());
    EXPECT_FALSE(loaded->keptKeys(db->store().keptKeysForm(database::LocalEntityType::finJournal)).empty())
        << "the journal rows come back with their kept keys";
    AccountingLocalCache cache(db, std::make_shared<sync::SyncQueueStore>(db));
    // Written in this session before the first look-up: an entry moved to another source, a new entry.
    ledgerRun(cache.putJournal(
        entry(QStringLiteral("j9"), kSchool, QStringLiteral("fees"), QStringLiteral("pay90"))));
    ledgerRun(cache.putJournal(
        entry(QStringLiteral("j40"), kSchool, QStringLiteral("fees"), QStringLiteral("pay40"))));
    const std::vector<std::tuple<QString, QString, QString, QString>> cases {
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay7"), QStringLiteral("j7")},
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay29"), QStringLiteral("j29")},
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay5"), QStringLiteral("j5")},
        {QStringLiteral("s2"), QStringLiteral("fees"), QStringLiteral("pay5"), QStringLiteral("elsewhere")},
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay3"), QString()}, // deleted
        {kSchool, QStringLiteral("library"), QStringLiteral("pay7"), QString()},
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay90"), QStringLiteral("j9")},
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay9"), QString()},
        {kSchool, QStringLiteral("fees"), QStringLiteral("pay40"), QStringLiteral("j40")},
    };
    for (const auto &[school, module, source, expected] : cases) {
        const auto found = ledgerRun(cache.journalBySource(school, module, source));
        EXPECT_EQ(found ? found->id : QString(), expected)
            << school.toStdString() << " " << source.toStdString();
    }
    // Written after the index was built: found at once.
    ledgerRun(cache.putJournal(
        entry(QStringLiteral("j41"), kSchool, QStringLiteral("fees"), QStringLiteral("pay41"))));
    EXPECT_EQ(ledgerRun(cache.journalBySource(kSchool, QStringLiteral("fees"), QStringLiteral("pay41")))->id,
              "j41");
}

TEST_F(AccountingRepositoryTest, ListsAndReportsCoverEveryJournal)
{
    seed();
    platform::WriteBatch batch;
    for (int i = 0; i < 1200; ++i) {
        JournalEntry entry = journal({line("1000", 0.1, 0), line("4000", 0, 0.1)});
        entry.id = QStringLiteral("bulk%1").arg(i, 4, 10, QLatin1Char('0'));
        entry.schoolId = kSchool;
        batch.set(QStringLiteral("fin_journal_entries/") + entry.id, entry.toMap());
        if (batch.size() == platform::WriteBatch::kMaxOperations) {
            ASSERT_TRUE(ledgerRun(embedded->commit(batch)).has_value());
            batch = {};
        }
    }
    // An entry of another school, and one whose date cannot be read.
    batch.set(QStringLiteral("fin_journal_entries/other"),
              Json {{"schoolId", "s2"}, {"lines", Json::array({line("1000", 7, 0).toMap(), line("4000", 0, 7).toMap()})}});
    batch.set(QStringLiteral("fin_journal_entries/undated"),
              Json {{"schoolId", "s1"}, {"date", "31/02/2026"},
                    {"lines", Json::array({line("1000", 1, 0).toMap(), line("4000", 0, 1).toMap()})}});
    ASSERT_TRUE(ledgerRun(embedded->commit(batch)).has_value());

    const auto journals = ledgerRun(repository()->listJournals(kSchool));
    ASSERT_EQ(journals.size(), 1201u);
    EXPECT_EQ(journals.back().id, "undated"); // newest first: the undated entry comes last
    auto rows = ledgerRun(repository()->trialBalance(kSchool));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(trialBalanceText(*rows), "1000 Dr 121.0; 4000 Cr 121.0; total Dr 121.0 Cr 121.0");
    // The undated entry is mirrored with its stored date and never rewritten in the cloud.
    const auto row = ledgerRun(db->getById(database::LocalEntityType::finJournal, QStringLiteral("undated")));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)["payload"]["date"], "31/02/2026");
    EXPECT_EQ(ledgerRun(embedded->get(QStringLiteral("fin_journal_entries/undated")))->data["date"], "31/02/2026");
    auto cashBook = ledgerRun(repository()->cashBook(kSchool));
    ASSERT_TRUE(cashBook.has_value());
    EXPECT_EQ(cashBook->front().id, "undated");
}

TEST_F(AccountingRepositoryTest, SaveAccountRules)
{
    seed();
    Account account;
    account.schoolId = kSchool;
    account.name = QStringLiteral("Petty");
    EXPECT_EQ(ledgerRun(repository()->saveAccount(account)).error().message(), "Code required");
    account.code = QStringLiteral(" 1000 ");
    account.name = QStringLiteral("  ");
    EXPECT_EQ(ledgerRun(repository()->saveAccount(account)).error().message(), "Name required");
    // A new account whose trimmed code exists is refused: "Cash in Hand" stays.
    account.name = QStringLiteral("Petty");
    EXPECT_EQ(ledgerRun(repository()->saveAccount(account)).error().message(), "Account code already exists");
    const auto cash = ledgerRun(embedded->get(QStringLiteral("fin_accounts/s1_1000")));
    EXPECT_EQ(cash->data["name"], "Cash in Hand");
    EXPECT_EQ(cash->data["isCash"], true);

    account.code = QStringLiteral(" 7000 ");
    auto saved = ledgerRun(userRepository()->saveAccount(account));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->code, "7000");
    EXPECT_EQ(saved->id, "s1_ 7000 ");
    EXPECT_TRUE(ledgerRun(embedded->get(QStringLiteral("fin_accounts/s1_ 7000 ")))->exists);
    EXPECT_EQ(auditDetails(), QStringList {QStringLiteral("accounting.account.save 7000 Petty")});

    // A save under a stored account's id does not write over it.
    Account edit = *saved;
    edit.name = QStringLiteral("Petty Cash");
    EXPECT_EQ(ledgerRun(repository()->saveAccount(edit)).error().message(), "Account code already exists");
    EXPECT_EQ(ledgerRun(embedded->get(QStringLiteral("fin_accounts/s1_ 7000 ")))->data["name"], "Petty");

    EXPECT_EQ(ledgerRun(repository()->ledger(kSchool, QStringLiteral("8888"))).error().message(), "Account not found");
}

TEST_F(AccountingRepositoryTest, BooksFallBackToTheStandardCodes)
{
    Account plain;
    plain.schoolId = kSchool;
    plain.code = QStringLiteral("1000");
    plain.name = QStringLiteral("Cash");
    plain.type = AccountType::asset;
    ASSERT_TRUE(ledgerRun(repository()->saveAccount(plain)).has_value());
    plain.id.clear();
    plain.code = QStringLiteral("4000");
    plain.type = AccountType::income;
    ASSERT_TRUE(ledgerRun(repository()->saveAccount(plain)).has_value());
    ASSERT_TRUE(post({line("1000", 5, 0), line("4000", 0, 5)}).has_value());
    auto book = ledgerRun(repository()->cashBook(kSchool));
    ASSERT_TRUE(book.has_value());
    EXPECT_EQ(book->size(), 1u);
    EXPECT_TRUE(ledgerRun(repository()->bankBook(kSchool))->empty());
}

TEST_F(AccountingRepositoryTest, UsersNeedTheirRightsInTheirSchool)
{
    seed();
    ASSERT_TRUE(post({line("1000", 5, 0), line("4000", 0, 5)}).has_value());
    auto repo = userRepository();
    EXPECT_EQ(ledgerRun(repo->listJournals(kSchool)).size(), 1u);
    auto entry = ledgerRun(repo->postJournal(kSchool, repoDay(2026, 4, 6), QStringLiteral("x"),
                                             {line("1000", 1, 0), line("4000", 0, 1)}));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->createdBy, "u1");

    struct Case
    {
        std::optional<AccountingActor> who;
        bool mayRead;
        bool mayWrite;
    };
    const std::vector<Case> cases {
        {AccountingActor {QStringLiteral("p1"), QStringLiteral("parent"), kSchool, false, false}, false, false},
        {AccountingActor {QStringLiteral("v1"), QStringLiteral("teacher"), kSchool, true, false}, true, false},
        {AccountingActor {QStringLiteral("a2"), QStringLiteral("accountant"), QStringLiteral("s2"), true, true}, false,
         false},
        {std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        *actor = c.who;
        const std::string who = c.who ? c.who->uid.toStdString() : "nobody";
        EXPECT_EQ(ledgerRun(repo->listJournals(kSchool)).size(), c.mayRead ? 2u : 0u) << who;
        EXPECT_EQ(ledgerRun(repo->listAccounts(kSchool)).empty(), !c.mayRead) << who;
        auto report = ledgerRun(repo->trialBalance(kSchool));
        EXPECT_EQ(report.has_value(), c.mayRead) << who;
        if (!report) {
            EXPECT_TRUE(report.error().message().startsWith(QLatin1String("permission-denied"))) << who;
        }
        auto write = ledgerRun(repo->postJournal(kSchool, repoDay(2026, 4, 6), QStringLiteral("x"),
                                                 {line("1000", 1, 0), line("4000", 0, 1)}));
        EXPECT_EQ(write.has_value(), c.mayWrite) << who;
        EXPECT_FALSE(ledgerRun(repo->ensureDefaultChart(kSchool)).has_value()) << who;
    }
    EXPECT_EQ(cloudDocs("fin_journal_entries").size(), 2u);
}
