/*
 * Checks that a file is replaced as a whole or not at all. Content goes to a temporary beside the
 * target, which is then renamed over it. A hook called at each step lets a test make that step
 * fail or look at the folder at that moment. After a write, the tests compare the target's content
 * and look for temporaries left in its folder.
 */
#include "veltra/foundation/atomic_file.h"

#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <string_view>
#include <vector>

using veltra::writeFileAtomically;
using veltra::detail::AtomicWriteStep;
using veltra::detail::setAtomicWriteFaultHook;

namespace {

// The marker tells a file that is missing from one that is empty, which reads as "".
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll();
}

// Looks in this one folder, not below it, and includes hidden files so that a temporary with a
// leading dot would be found too.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden);
}

class AtomicFileTest : public ::testing::Test
{
protected:
    // The hook and the clock are shared by the whole process. Resetting them here also covers a
    // test that stopped at a failed assertion.
    void TearDown() override
    {
        setAtomicWriteFaultHook({});
        veltra::Clock::setInstance(nullptr);
    }
    QTemporaryDir dir;
};

TEST_F(AtomicFileTest, WritesNewFileInMissingFoldersAndReplacesIt)
{
    const QString path = dir.filePath(QStringLiteral("a/b/c/data.json"));
    ASSERT_TRUE(writeFileAtomically(path, "first").has_value());
    EXPECT_EQ(readAll(path), "first");
    // Empty content is a real write: the file stays and has no bytes. Going from longer to shorter
    // also shows that no old tail remains.
    ASSERT_TRUE(writeFileAtomically(path, "").has_value());
    EXPECT_EQ(readAll(path), "");
    ASSERT_TRUE(writeFileAtomically(path, "second, longer").has_value());
    EXPECT_EQ(readAll(path), "second, longer");
    EXPECT_TRUE(leftovers(dir.filePath(QStringLiteral("a/b/c"))).isEmpty());
}

TEST_F(AtomicFileTest, WritesPiecesInOrderAcrossManyGatheredWrites)
{
    // More pieces than one gathered write takes, empty ones among them, and one of a megabyte.
    std::vector<std::string> texts;
    std::string joined;
    for (int i = 0; i < 3000; ++i) {
        // Every seventh piece is empty. The others differ in length and letter, so a lost or
        // swapped piece shows: piece 15 is "15pp", as 15 % 13 is 2 and the sixteenth letter is p.
        texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + std::string(size_t(i % 13), char('a' + i % 26)));
        if (i == 1500) {
            texts.back() = std::string(1 << 20, 'z');
        }
        joined += texts.back();
    }
    // The views point into the strings, so they are made only once the list is complete; a growing
    // vector moves its strings and would leave earlier views dangling.
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    const QString path = dir.filePath(QStringLiteral("table.json"));
    ASSERT_TRUE(writeFileAtomically(path, "old").has_value());
    ASSERT_TRUE(writeFileAtomically(path, std::span<const std::string_view>(pieces)).has_value());
    EXPECT_EQ(readAll(path), QByteArray::fromStdString(joined));
    // No pieces at all still replaces the file, with an empty one.
    ASSERT_TRUE(writeFileAtomically(path, std::span<const std::string_view>()).has_value());
    EXPECT_EQ(readAll(path), "");
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST_F(AtomicFileTest, KeepsOldContentAndLeavesNoTemporaryWhenAStepFails)
{
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    ASSERT_TRUE(writeFileAtomically(path, "old").has_value());
    for (const AtomicWriteStep step : {AtomicWriteStep::CreateTemporary, AtomicWriteStep::Write,
                                       AtomicWriteStep::Sync, AtomicWriteStep::Rename}) {
        // Returning true makes the step fail. Each round replaces the hook, so one step fails at a
        // time and the same old file has to outlive all four.
        setAtomicWriteFaultHook([step](AtomicWriteStep at) { return at == step; });
        const auto result = writeFileAtomically(path, "new content");
        ASSERT_FALSE(result.has_value()) << static_cast<int>(step);
        EXPECT_FALSE(result.error().message().isEmpty());
        EXPECT_EQ(readAll(path), "old") << static_cast<int>(step);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << static_cast<int>(step);
    }
}

TEST_F(AtomicFileTest, FailsWhenTargetIsAFolderAndKeepsIt)
{
    const QString path = dir.filePath(QStringLiteral("taken"));
    // The inner folder keeps the target from being empty, and its survival shows that the target
    // was not cleared away to make room.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inner")));
    EXPECT_FALSE(writeFileAtomically(path, "x").has_value());
    EXPECT_TRUE(QDir(path + QStringLiteral("/inner")).exists());
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    // A parent that is a file cannot become a folder.
    ASSERT_TRUE(writeFileAtomically(dir.filePath(QStringLiteral("file")), "x").has_value());
    EXPECT_FALSE(writeFileAtomically(dir.filePath(QStringLiteral("file/child")), "y").has_value());
}

// With the clock fixed, the temporary's name is known beforehand: the target's name, ".tmp." and
// the clock's value. When that name is taken the number goes up by one, here from 1700000000123456
// to 1700000000123457.
TEST_F(AtomicFileTest, TemporaryIsNamedAfterTheClockAndCollisionsTakeTheNextName)
{
    veltra::Clock::setInstance(std::make_shared<veltra::FakeClock>(1700000000123456));
    const QString path = dir.filePath(QStringLiteral("x.bin"));
    QStringList seen;
    // This hook only watches. By the write step the temporary exists and can be listed, and
    // returning false lets the write go on.
    setAtomicWriteFaultHook([&](AtomicWriteStep at) {
        if (at == AtomicWriteStep::Write) {
            seen = leftovers(dir.path());
        }
        return false;
    });
    // A stale temporary under the clock's name does not block the write, and survives it.
    QFile stale(path + QStringLiteral(".tmp.1700000000123456"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_TRUE(writeFileAtomically(path, "payload").has_value());
    EXPECT_TRUE(seen.contains(QStringLiteral("x.bin.tmp.1700000000123457"))) << seen.join(',').toStdString();
    EXPECT_EQ(readAll(path), "payload");
    // The write's own temporary became the target by the rename, so only the stale one is left.
    EXPECT_EQ(leftovers(dir.path()), QStringList {QStringLiteral("x.bin.tmp.1700000000123456")});
}

} // namespace
