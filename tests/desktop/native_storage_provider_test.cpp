/*
 * Checks that the desktop key-value storage keeps text and JSON objects in a preferences store
 * under keys that start with "native_storage.". The provider gets its store from a function passed
 * to the constructor and calls it during initialize(), so nothing can be read or written before
 * that. Handing in a shared MemoryPreferences lets the tests look at the raw text behind the
 * provider, a function that returns null stands for a missing store, and a JSON file shows that
 * values outlive the provider.
 */
#include "core/desktop/native_storage_provider.h"

#include "core/desktop/native_path_resolver.h"
#include "veltra/platform/json_file_preferences.h"
#include "veltra/platform/standard_folders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QTemporaryDir>

using namespace veltra::desktop;
using veltra::Json;
using veltra::platform::FakeStandardFolders;
using veltra::platform::MemoryPreferences;
using veltra::platform::Preferences;

namespace {

// The fake folders name nothing, so the resolver falls back to its sandbox below `root` and each
// test stays in its own temporary folder.
std::shared_ptr<NativePathResolver> sandboxPaths(const QString &root)
{
    return std::make_shared<NativePathResolver>(
        std::make_shared<NativePathResolverImpl>(std::make_shared<FakeStandardFolders>(), root));
}

TEST(NativeStorageProvider, StoresTextAndObjectsUnderThePrefixedKeys)
{
    QTemporaryDir root;
    auto prefs = std::make_shared<MemoryPreferences>();
    // The function hands out the same object that the test holds, so raw entries can be read and
    // planted next to the provider.
    NativeStorageProvider storage(sandboxPaths(root.path()), [prefs] { return prefs; });
    QCoro::waitFor(storage.initialize());
    ASSERT_TRUE(storage.hasStore());

    ASSERT_TRUE(QCoro::waitFor(storage.setString(QStringLiteral("s"), QStringLiteral("text"))));
    EXPECT_EQ(prefs->getString(QStringLiteral("native_storage.s")), QStringLiteral("text"));
    EXPECT_EQ(QCoro::waitFor(storage.getString(QStringLiteral("s"))), QStringLiteral("text"));
    EXPECT_EQ(QCoro::waitFor(storage.getString(QStringLiteral("absent"))), std::nullopt);

    Json map = {{"b", 1}, {"a", {{"nested", true}}}, {"list", {1, "two"}}};
    ASSERT_TRUE(QCoro::waitFor(storage.setJson(QStringLiteral("x"), map)));
    // The text keeps the order in which the members were added, "b" before "a". A JSON type that
    // sorts its keys would fail here.
    EXPECT_EQ(prefs->getString(QStringLiteral("native_storage.x")),
              QStringLiteral(R"({"b":1,"a":{"nested":true},"list":[1,"two"]})"));
    const auto read = QCoro::waitFor(storage.getJson(QStringLiteral("x")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, map);
    // Only an object is accepted at the top level. The array is refused before the store is
    // touched, so no entry appears under "y".
    EXPECT_FALSE(QCoro::waitFor(storage.setJson(QStringLiteral("y"), Json::array({1, 2}))));
    EXPECT_FALSE(prefs->contains(QStringLiteral("native_storage.y")));
}

TEST(NativeStorageProvider, GetJsonGivesOnlyObjects)
{
    QTemporaryDir root;
    auto prefs = std::make_shared<MemoryPreferences>();
    NativeStorageProvider storage(sandboxPaths(root.path()), [prefs] { return prefs; });
    QCoro::waitFor(storage.initialize());
    // Broken text, the empty text and valid JSON that is no object read as nullopt without an
    // exception. An object counts even when it is empty or holds a null member.
    const struct
    {
        const char *stored;
        bool object;
    } cases[] = {{"[1,2]", false}, {"not json", false}, {"\"text\"", false}, {"42", false},
                 {"null", false},  {"", false},         {"{}", true},        {"{\"k\":null}", true}};
    for (const auto &c : cases) {
        prefs->setString(QStringLiteral("native_storage.k"), QString::fromUtf8(c.stored));
        const auto read = QCoro::waitFor(storage.getJson(QStringLiteral("k")));
        EXPECT_EQ(read.has_value(), c.object) << c.stored;
    }
    // A value of another type under the key is no text.
    prefs->setInt(QStringLiteral("native_storage.k"), 3);
    EXPECT_EQ(QCoro::waitFor(storage.getString(QStringLiteral("k"))), std::nullopt);
}

TEST(NativeStorageProvider, WithoutAStoreReadsFindNothingAndWritesStoreNothing)
{
    QTemporaryDir root;
    auto paths = sandboxPaths(root.path());
    int opened = 0;
    // Counts its calls, which shows below whether the store is asked for again after it came back
    // null.
    NativeStorageProvider storage(paths, [&opened]() -> std::shared_ptr<Preferences> {
        ++opened;
        return nullptr;
    });
    // Before initialisation there is no store either.
    EXPECT_FALSE(QCoro::waitFor(storage.setString(QStringLiteral("a"), QStringLiteral("b"))));
    QCoro::waitFor(storage.initialize());
    // The second call must not open the store again, although the first attempt found none, so the
    // count stays at 1.
    QCoro::waitFor(storage.initialize());
    EXPECT_EQ(opened, 1);
    // The provider initialises the resolver it was given as part of its own initialisation.
    EXPECT_TRUE(paths->impl().isInitialized());
    EXPECT_FALSE(storage.hasStore());
    EXPECT_FALSE(QCoro::waitFor(storage.setString(QStringLiteral("a"), QStringLiteral("b"))));
    EXPECT_FALSE(QCoro::waitFor(storage.setJson(QStringLiteral("a"), Json::object())));
    EXPECT_EQ(QCoro::waitFor(storage.getString(QStringLiteral("a"))), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(storage.getJson(QStringLiteral("a"))), std::nullopt);
}

TEST(NativeStorageProvider, ValuesSurviveAReopenedFileStore)
{
    QTemporaryDir root;
    const QString file = root.filePath(QStringLiteral("preferences.json"));
    {
        // The inner scope destroys the first provider and its store. The second one opens a new
        // JsonFilePreferences on the same path, so the value can only come from the file.
        NativeStorageProvider storage(sandboxPaths(root.path()), [file] {
            return std::make_shared<veltra::platform::JsonFilePreferences>(file);
        });
        QCoro::waitFor(storage.initialize());
        ASSERT_TRUE(
            QCoro::waitFor(storage.setJson(QStringLiteral("workspace"), Json {{"layout", "finance"}})));
    }
    NativeStorageProvider storage(sandboxPaths(root.path()), [file] {
        return std::make_shared<veltra::platform::JsonFilePreferences>(file);
    });
    QCoro::waitFor(storage.initialize());
    const auto read = QCoro::waitFor(storage.getJson(QStringLiteral("workspace")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["layout"], "finance");
}

} // namespace
