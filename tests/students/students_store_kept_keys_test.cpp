// The local store's kept keys of a table: written beside the table file with it, attached to the rows loaded
// from that very file only, and never to a row that changed since.
#include "core/database/detail/local_table.h"
#include "core/database/detail/row_keys.h"
#include "core/database/detail/row_text.h"
#include "core/database/local_database.h"
#include "core/database/local_database_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace veltra::database {
namespace {

constexpr auto kKeptType = LocalEntityType::teacher;

// Keys of the teacher table in this process: a row's "name", marked so that an absent one is not empty.
const std::string &keptKeysForm()
{
    static const std::string form = [] {
        static const detail::RowFields fields {false, {"name"}, {}, false};
        auto keys = std::make_shared<detail::RowKeys>();
        keys->form = "test-keys/1";
        keys->fields = &fields;
        keys->keyOf = [](const Json &view) {
            const auto name = view.find("name");
            return "k:" + (name != view.end() && name->is_string() ? name->get<std::string>() : std::string());
        };
        detail::keepRowKeys(kKeptType, keys);
        return keys->form;
    }();
    return form;
}

struct KeptKeysFolder
{
    QTemporaryDir support;

    QString table() const { return QDir(support.path()).filePath(QStringLiteral("local_store/v1/teacher.json")); }
    QString keys() const { return detail::rowKeysPath(table()); }

    std::shared_ptr<LocalDatabase> open() const
    {
        auto db = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(support.path()));
        QCoro::waitFor(db->initialize());
        return db;
    }
};

Json keptKeysRow(int i, const std::string &name)
{
    return Json {{"id", "t" + std::to_string(1000 + i)}, {"schoolId", "s1"}, {"name", name}};
}

// The kept keys of each stored row by id ("" for a row without any).
std::map<std::string, std::string> keptKeysOf(LocalDatabase &db)
{
    std::map<std::string, std::string> keys;
    for (const detail::RowPtr &row : db.store().rowSnapshot(kKeptType)) {
        keys[row->id] = std::string(row->keptKeys(keptKeysForm()));
    }
    return keys;
}

void keptKeysCopy(const QString &from, const QString &to)
{
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
}

// A table file is written in pieces and read back whole: its hash must not depend on where the pieces end.
TEST(LocalStoreKeptKeys, TheHashOfBytesIsTheSameWhateverPiecesTheyComeIn)
{
    std::string bytes;
    for (int i = 0; bytes.size() < 1000; ++i) {
        bytes += std::to_string(i * 7919) + char('a' + i % 26);
    }
    const std::uint64_t whole = detail::rowKeysHash(std::string_view(bytes));
    // Piece lengths, used in turn until the bytes are spent: around the hash's 32-byte block.
    const std::vector<std::vector<size_t>> splits {
        {1000}, {1}, {31}, {32}, {33}, {0, 5, 0, 64, 3}, {17, 40, 0, 96, 1, 31}, {999, 1},
    };
    for (const auto &lengths : splits) {
        std::vector<std::string_view> pieces;
        size_t at = 0;
        for (size_t n = 0; at < bytes.size(); ++n) {
            const size_t length = std::min(lengths[n % lengths.size()], bytes.size() - at);
            pieces.emplace_back(bytes.data() + at, length);
            at += length;
        }
        EXPECT_EQ(detail::rowKeysHash(std::span<const std::string_view>(pieces)), whole) << lengths.size();
    }
    std::string changed = bytes;
    changed[500] ^= 1;
    EXPECT_NE(detail::rowKeysHash(std::string_view(changed)), whole);
    EXPECT_NE(detail::rowKeysHash(std::string_view(bytes).substr(0, 999)), whole);
}

TEST(LocalStoreKeptKeys, KeysFollowTheRowsOfTheTableFileTheyWereWrittenWith)
{
    keptKeysForm();
    KeptKeysFolder folder;
    {
        auto db = folder.open();
        std::vector<Json> rows;
        for (int i = 0; i < 100; ++i) {
            rows.push_back(keptKeysRow(i, "name " + std::to_string(i)));
        }
        QCoro::waitFor(db->putAll(kKeptType, std::move(rows)));
        EXPECT_EQ(keptKeysOf(*db)["t1005"], "") << "a row written in this session has no kept keys";
    }
    ASSERT_TRUE(QFile::exists(folder.keys()));
    {
        auto db = folder.open();
        EXPECT_EQ(db->store().keptKeysForm(kKeptType), keptKeysForm());
        const auto keys = keptKeysOf(*db);
        ASSERT_EQ(keys.size(), 100u);
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(keys.at("t" + std::to_string(1000 + i)), "k:name " + std::to_string(i));
        }
        EXPECT_TRUE(db->store().storedRowNow(kKeptType, QStringLiteral("t1001"))->keptKeys("another form").empty());

        // Changes: the changed row loses its kept keys at once; the others keep theirs.
        QCoro::waitFor(db->put(kKeptType, keptKeysRow(5, "renamed")));
        QCoro::waitFor(db->softDelete(kKeptType, QStringLiteral("t1006")));
        QCoro::waitFor(db->hardDelete(kKeptType, QStringLiteral("t1007")));
        QCoro::waitFor(db->flush());
        const auto changed = keptKeysOf(*db);
        EXPECT_EQ(changed.at("t1005"), "");
        EXPECT_EQ(changed.at("t1006"), "");
        EXPECT_EQ(changed.count("t1007"), 0u);
        EXPECT_EQ(changed.at("t1008"), "k:name 8");

        // The files as a crash now would leave them: the changes in the journal, not in the table file.
        QTemporaryDir crashed;
        const QString crashedTable = QDir(crashed.path()).filePath(QStringLiteral("local_store/v1/teacher.json"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(crashedTable).absolutePath()));
        for (const QString &suffix : {QString(), QStringLiteral(".journal"), QStringLiteral(".keys")}) {
            keptKeysCopy(folder.table() + suffix, crashedTable + suffix);
        }
        auto reopened = LocalDatabase::createForTest(std::make_unique<LocalDatabaseIo>(crashed.path()));
        QCoro::waitFor(reopened->initialize());
        const auto replayed = keptKeysOf(*reopened);
        EXPECT_EQ(replayed.size(), 99u);
        EXPECT_EQ(replayed.at("t1005"), "") << "a row replayed from the journal has no kept keys";
        EXPECT_EQ(replayed.at("t1006"), "");
        EXPECT_EQ(replayed.at("t1008"), "k:name 8");
    }
    // Closing folds the journal into the table file, which writes the keys of every row again.
    auto db = folder.open();
    const auto keys = keptKeysOf(*db);
    EXPECT_EQ(keys.at("t1005"), "k:renamed");
    EXPECT_EQ(keys.at("t1006"), "k:name 6") << "a soft-deleted row stays in the table file, with its keys";
    EXPECT_EQ(keys.count("t1007"), 0u);
}

TEST(LocalStoreKeptKeys, KeysThatDoNotMatchTheTableFileAreNotUsed)
{
    keptKeysForm();
    KeptKeysFolder folder;
    {
        auto db = folder.open();
        std::vector<Json> rows;
        for (int i = 0; i < 80; ++i) {
            rows.push_back(keptKeysRow(i, "first " + std::to_string(i)));
        }
        QCoro::waitFor(db->putAll(kKeptType, std::move(rows)));
    }
    const QString older = folder.keys() + QStringLiteral(".older");
    keptKeysCopy(folder.keys(), older);
    {
        // The same ids in the same order and the same size, one name changed: only the bytes of the table
        // file tell them apart.
        auto db = folder.open();
        QCoro::waitFor(db->put(kKeptType, keptKeysRow(3, "FIRST 3")));
    }
    QFile file(folder.keys());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray current = file.readAll();
    file.close();
    const auto writeKeys = [&](const QByteArray &bytes) {
        QFile out(folder.keys());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    const std::vector<std::pair<const char *, std::function<void()>>> cases {
        // A crash after the table file was replaced and before its keys were.
        {"keys of the table file before", [&] { keptKeysCopy(older, folder.keys()); }},
        {"keys file cut short", [&] { writeKeys(current.left(current.size() - 3)); }},
        {"a byte of a key changed", [&] {
             QByteArray damaged = current;
             damaged[damaged.size() - 2] = char(damaged[damaged.size() - 2] ^ 0x20);
             writeKeys(damaged);
         }},
        {"no keys file (written before keys were kept)", [&] { QFile::remove(folder.keys()); }},
    };
    for (const auto &[name, damage] : cases) {
        damage();
        auto db = folder.open();
        EXPECT_TRUE(db->store().keptKeysForm(kKeptType).empty()) << name;
        const auto keys = keptKeysOf(*db);
        ASSERT_EQ(keys.size(), 80u) << name;
        for (const auto &[id, key] : keys) {
            EXPECT_EQ(key, "") << name << " " << id;
        }
        EXPECT_EQ(db->store().rowNow(kKeptType, QStringLiteral("t1003"))->value("name", ""), "FIRST 3") << name;
        writeKeys(current);
    }
    // The intact file is used again.
    EXPECT_EQ(keptKeysOf(*folder.open()).at("t1003"), "k:FIRST 3");
}

TEST(LocalStoreKeptKeys, TheNextWriteOfAnOldTableFileKeepsItsKeys)
{
    keptKeysForm();
    KeptKeysFolder folder;
    {
        auto db = folder.open();
        std::vector<Json> rows;
        for (int i = 0; i < 70; ++i) {
            rows.push_back(keptKeysRow(i, "old " + std::to_string(i)));
        }
        QCoro::waitFor(db->putAll(kKeptType, std::move(rows)));
    }
    ASSERT_TRUE(QFile::remove(folder.keys()));
    {
        auto db = folder.open();
        EXPECT_EQ(keptKeysOf(*db).at("t1010"), "");
        QCoro::waitFor(db->put(kKeptType, keptKeysRow(70, "new")));
    }
    const auto keys = keptKeysOf(*folder.open());
    ASSERT_EQ(keys.size(), 71u);
    EXPECT_EQ(keys.at("t1010"), "k:old 10");
    EXPECT_EQ(keys.at("t1070"), "k:new");
}

} // namespace
} // namespace veltra::database
