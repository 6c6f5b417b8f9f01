// What the files of the store hold after a power loss or a crash at the worst moment: new files keep their
// names, a replay over a table file written just before the crash gives the table exactly, files written
// before records were numbered still load, and an append that broke the journal does not bury later ones.
#include "local_store_fixture.h"

#include "core/database/detail/table_journal.h"

#include <QDirIterator>
#include <QFileInfo>

#include <map>
#include <mutex>
#include <sys/stat.h>

using namespace veltra;
using namespace veltra::database;
using veltra::test::run;
namespace journal = veltra::database::detail::journal;

namespace {

LocalStoreJournalPolicy durabilityPolicy(int rewriteUpToRows = 0, qint64 compactionMinBytes = qint64(1) << 40)
{
    LocalStoreJournalPolicy policy;
    policy.rewriteUpToRows = rewriteUpToRows;
    policy.compactionMinBytes = compactionMinBytes;
    return policy;
}

std::shared_ptr<LocalDatabase> durabilityOpen(const QString &home, LocalStoreJournalPolicy policy = durabilityPolicy())
{
    return test::openStore(home, policy);
}

QString durabilityFolder(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("local_store/v1"));
}

Json durabilityRow(const char *id, int n)
{
    return Json {{"id", id}, {"schoolId", "S1"}, {"n", n}};
}

// The folder as a power loss would leave it. A name survives only once its folder has been synced (the
// store reports every sync); a file whose name survived holds what it holds now when the name still leads
// to the same file (its data is synced before a write counts as done), else what it held at that sync.
class PowerLossImage
{
public:
    explicit PowerLossImage(QString folder)
        : m_folder(std::move(folder))
    {
        journal::setFolderSyncObserver([this](const QString &synced) {
            if (QFileInfo(synced).absoluteFilePath() == QFileInfo(m_folder).absoluteFilePath()) {
                record();
            }
        });
    }
    ~PowerLossImage() { journal::setFolderSyncObserver({}); }

    // Builds the folder of the image under `home`; answers `home`.
    QString writeTo(const QString &home)
    {
        std::lock_guard lock(m_mutex);
        const QString into = durabilityFolder(home);
        QDir().mkpath(into);
        for (const auto &[name, entry] : m_entries) {
            struct stat now
            {
            };
            const QString path = QDir(m_folder).filePath(name);
            const bool same = ::stat(QFile::encodeName(path).constData(), &now) == 0 && now.st_ino == entry.inode;
            test::writeWholeFile(QDir(into).filePath(name), same ? test::readAll(path) : entry.bytes);
        }
        return home;
    }

private:
    struct Entry
    {
        ino_t inode = 0;
        QByteArray bytes;
    };

    void record()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        for (const QString &name : QDir(m_folder).entryList(QDir::Files)) {
            const QString path = QDir(m_folder).filePath(name);
            struct stat info
            {
            };
            if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
                m_entries[name] = Entry {info.st_ino, test::readAll(path)};
            }
        }
    }

    QString m_folder;
    std::mutex m_mutex;
    std::map<QString, Entry> m_entries;
};

// Copies the folder at the first sync that the store reports once armed: for a table file that is the
// moment after it was written and before the journal is cut, the window a crash can hit.
class CrashAfterTableFile
{
public:
    CrashAfterTableFile(QString folder, QString into)
        : m_folder(std::move(folder))
        , m_into(std::move(into))
    {
        journal::setFolderSyncObserver([this](const QString &) {
            if (m_taken.exchange(true)) {
                return;
            }
            const QString to = durabilityFolder(m_into);
            QDir().mkpath(to);
            for (const QString &name : QDir(m_folder).entryList(QDir::Files)) {
                QFile::copy(QDir(m_folder).filePath(name), QDir(to).filePath(name));
            }
        });
    }
    ~CrashAfterTableFile() { journal::setFolderSyncObserver({}); }
    bool taken() const { return m_taken; }

private:
    QString m_folder;
    QString m_into;
    std::atomic<bool> m_taken {false};
};

TEST(LocalStoreDurability, NewFilesAndTheirFirstRecordsSurviveAPowerLoss)
{
    QTemporaryDir home;
    PowerLossImage image(durabilityFolder(home.path()));
    auto db = durabilityOpen(home.path());
    // The first append creates the journal; a small table is written whole (a new table file).
    run(db->put(LocalEntityType::student, durabilityRow("a", 1)));
    run(db->put(LocalEntityType::syncQueue, durabilityRow("q", 1)));
    run(db->put(LocalEntityType::student, durabilityRow("b", 2)));
    {
        QTemporaryDir after;
        auto reopened = durabilityOpen(image.writeTo(after.path()));
        EXPECT_EQ(test::numberedRows(*reopened), (std::vector<std::pair<std::string, int>> {{"a", 1}, {"b", 2}}));
        EXPECT_EQ(test::numberedRows(*reopened, LocalEntityType::syncQueue),
                  (std::vector<std::pair<std::string, int>> {{"q", 1}}));
    }
    // A clean close folds the journal in and removes it; the table file alone must survive.
    db.reset();
    QTemporaryDir afterClose;
    auto reopened = durabilityOpen(image.writeTo(afterClose.path()));
    EXPECT_EQ(test::numberedRows(*reopened), (std::vector<std::pair<std::string, int>> {{"a", 1}, {"b", 2}}));
    EXPECT_FALSE(QFileInfo::exists(durabilityFolder(afterClose.path()) + QStringLiteral("/student.json.journal")));
}

TEST(LocalStoreDurability, ACrashBetweenTheTableFileAndTheJournalCutReplaysExactly)
{
    // b is removed and added again (it moves to the end) before e is added: replaying those records over
    // a table file that already holds them would put e before b.
    const std::vector<std::pair<std::string, int>> before {{"a", 1}, {"d", 4}, {"b", 22}, {"e", 5}};
    const struct
    {
        const char *window;
        LocalStoreJournalPolicy policy;
        std::function<void(std::shared_ptr<LocalDatabase> &)> trigger;
        std::vector<std::pair<std::string, int>> expected;
    } cases[] = {
        {"close", durabilityPolicy(), [](std::shared_ptr<LocalDatabase> &db) { db.reset(); }, before},
        {"rewrite", durabilityPolicy(0, 2048),
         [](std::shared_ptr<LocalDatabase> &db) {
             // More changes than the journal should take: the table is written whole.
             std::vector<Json> rows;
             for (int i = 0; i < 10; ++i) {
                 rows.push_back(durabilityRow("a", 100 + i));
             }
             rows.push_back(durabilityRow("f", 6));
             run(db->putAll(LocalEntityType::student, std::move(rows)));
         },
         {{"a", 109}, {"d", 4}, {"b", 22}, {"e", 5}, {"f", 6}}},
        {"compaction", durabilityPolicy(0, 1400),
         [](std::shared_ptr<LocalDatabase> &db) {
             // The journal passes its threshold: it is folded into the table file in the background.
             run(db->put(LocalEntityType::student, Json {{"id", "d"}, {"n", 44}, {"note", std::string(600, 'x')}}));
             run(db->flush());
         },
         {{"a", 1}, {"d", 44}, {"b", 22}, {"e", 5}}},
    };
    for (const auto &c : cases) {
        QTemporaryDir home;
        QTemporaryDir crashed;
        auto db = durabilityOpen(home.path(), c.policy);
        run(db->putAll(LocalEntityType::student, {durabilityRow("a", 1), durabilityRow("b", 2), durabilityRow("c", 3),
                                                  durabilityRow("d", 4)}));
        db->hardDelete(LocalEntityType::student, QStringLiteral("c"));
        db->hardDelete(LocalEntityType::student, QStringLiteral("b"));
        run(db->put(LocalEntityType::student, durabilityRow("b", 22)));
        run(db->put(LocalEntityType::student, durabilityRow("e", 5)));
        ASSERT_EQ(test::numberedRows(*db), before) << c.window;
        ASSERT_FALSE(QFileInfo::exists(test::tableFile(home.path(), QStringLiteral("student")))) << c.window;
        {
            CrashAfterTableFile crash(durabilityFolder(home.path()), crashed.path());
            c.trigger(db);
            ASSERT_TRUE(crash.taken()) << c.window;
        }
        if (db) {
            EXPECT_EQ(test::numberedRows(*db), c.expected) << c.window;
        }
        ASSERT_TRUE(QFileInfo::exists(durabilityFolder(crashed.path()) + QStringLiteral("/student.json.journal")))
            << c.window;
        auto reopened = durabilityOpen(crashed.path(), c.policy);
        EXPECT_EQ(test::numberedRows(*reopened), c.expected) << c.window;
        // Writing on from there keeps the order.
        run(reopened->put(LocalEntityType::student, durabilityRow("z", 26)));
        auto expected = c.expected;
        expected.emplace_back("z", 26);
        reopened.reset();
        EXPECT_EQ(test::numberedRows(*durabilityOpen(crashed.path(), c.policy)), expected) << c.window;
    }
}

TEST(LocalStoreDurability, FilesWrittenBeforeRecordsWereNumberedStillLoad)
{
    QTemporaryDir home;
    const QString table = test::tableFile(home.path(), QStringLiteral("student"));
    test::writeWholeFile(table, R"({"a":{"id":"a","n":1},"b":{"id":"b","n":2},"c":{"id":"c","n":3}})");
    test::writeWholeFile(table + QStringLiteral(".journal"),
                        test::journalFrame(R"([["p","d",{"id":"d","n":4}],["d","b"]])")
                            + test::journalFrame(R"([["p","b",{"id":"b","n":22}],["p","a",{"id":"a","n":11}]])"));
    const std::vector<std::pair<std::string, int>> loaded {{"a", 11}, {"c", 3}, {"d", 4}, {"b", 22}};
    auto db = durabilityOpen(home.path());
    EXPECT_EQ(test::numberedRows(*db), loaded);

    // New records follow the old ones; a crash while the store closes (table file written, journal not yet
    // removed) and a clean close both give the table back.
    run(db->put(LocalEntityType::student, durabilityRow("e", 5)));
    auto expected = loaded;
    expected.emplace_back("e", 5);
    QTemporaryDir crashed;
    {
        CrashAfterTableFile crash(durabilityFolder(home.path()), crashed.path());
        db.reset();
        ASSERT_TRUE(crash.taken());
    }
    EXPECT_EQ(test::numberedRows(*durabilityOpen(crashed.path())), expected);
    EXPECT_EQ(test::numberedRows(*durabilityOpen(home.path())), expected);
}

TEST(LocalStoreDurability, AnAppendThatCannotBeCutBackMovesTheJournalAside)
{
    QTemporaryDir home;
    auto db = durabilityOpen(home.path());
    run(db->put(LocalEntityType::student, durabilityRow("a", 1)));

    // The disk takes half of the record, then refuses to cut it off again.
    journal::setFaultHook([](journal::JournalFault) { return true; });
    const std::string error = test::errorOf(db->put(LocalEntityType::student, durabilityRow("b", 2)));
    journal::setFaultHook({});
    EXPECT_NE(error.find("Cannot append to"), std::string::npos) << error;

    // The next write must not land behind the broken record, where no replay would reach it.
    EXPECT_EQ(test::errorOf(db->put(LocalEntityType::student, durabilityRow("c", 3))), "none");
    const std::vector<std::pair<std::string, int>> expected {{"a", 1}, {"b", 2}, {"c", 3}};
    EXPECT_EQ(test::numberedRows(*db), expected);
    QTemporaryDir killed;
    const QString into = durabilityFolder(killed.path());
    QDir().mkpath(into);
    for (const QString &name : QDir(durabilityFolder(home.path())).entryList(QDir::Files)) {
        QFile::copy(QDir(durabilityFolder(home.path())).filePath(name), QDir(into).filePath(name));
    }
    EXPECT_EQ(test::numberedRows(*durabilityOpen(killed.path())), expected);
    EXPECT_EQ(QDir(into).entryList({QStringLiteral("student.json.journal.corrupt-*")}).size(), 1);
}

} // namespace

// Records written by earlier versions are checked with the same sums: the standard CRC-32 of zip and PNG,
// whatever the length and however it ends against the eight-byte steps.
TEST(LocalStoreDurability, RecordChecksumsAreTheStandardCrc32)
{
    EXPECT_EQ(journal::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(journal::crc32("", 0), 0u);
    const auto bitwise = [](const char *data, size_t size) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < size; ++i) {
            c ^= std::uint8_t(data[i]);
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
        }
        return c ^ 0xFFFFFFFFu;
    };
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(char((i * 131 + 7) ^ (i >> 3)));
    }
    for (size_t from : {size_t(0), size_t(3)}) {
        for (size_t size = 0; size + from <= bytes.size(); size += size < 40 ? 1 : 37) {
            EXPECT_EQ(journal::crc32(bytes.data() + from, size), bitwise(bytes.data() + from, size))
                << "from " << from << ", " << size << " bytes";
        }
    }
}
