/*
 * Checks that a typed key-value store kept in a JSON file gives back what was put in, follows
 * outside changes only on reload, and keeps its state when a write fails. Where the file itself
 * matters, a second store is opened on the same path, as a restarted program or another writer
 * would do. Further tests cover a wrapper that refuses reads or writes on demand, a plugin that
 * publishes the store as a service, and a fingerprint read from the store into the backend
 * settings. That last test swaps process-wide environment variables, so the order of its calls
 * matters.
 */
#include "veltra/platform/json_file_preferences.h"

#include "veltra/foundation/atomic_file.h"
#include "support/test_env.h"
#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"
#include "veltra/platform/remote_backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace veltra::platform;

namespace {

// An unopenable file gives a marker text, so it cannot be mistaken for an empty one in a
// comparison.
QByteArray readPreferencesFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE returns from the function it stands in, so this helper must return void, and a
// failure here does not end the calling test. The folder has to exist already, since QFile creates
// no parent folders.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class JsonFilePreferencesTest : public ::testing::Test
{
protected:
    // The hook is set through a free function and outlives the fixture, so one left behind could
    // fail the writes of the next test. TearDown runs after a failed ASSERT too.
    void TearDown() override { veltra::detail::setAtomicWriteFaultHook({}); }
    QTemporaryDir dir;
    // Declared after dir because members are initialised in declaration order. The nested folder
    // does not exist yet, so the first write has to create it.
    QString path = dir.filePath(QStringLiteral("nested/preferences.json"));
};

TEST_F(JsonFilePreferencesTest, EveryTypeSurvivesReopeningAndLookalikesStayDistinct)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        // This store is gone before the next one opens, so the values checked below come from the
        // file.
        JsonFilePreferences prefs(path);
        EXPECT_TRUE(prefs.keys().isEmpty());
        ASSERT_TRUE(prefs.setBool(QStringLiteral("b"), true));
        ASSERT_TRUE(prefs.setInt(QStringLiteral("i"), 1));
        ASSERT_TRUE(prefs.setInt(QStringLiteral("big"), std::numeric_limits<qint64>::min()));
        ASSERT_TRUE(prefs.setDouble(QStringLiteral("d"), 1.0));
        // The sum is 0.30000000000000004, not 0.3. It needs 17 significant digits in the file, or
        // the exact comparison after reopening fails.
        ASSERT_TRUE(prefs.setDouble(QStringLiteral("pi"), 0.1 + 0.2));
        // JSON has no number for NaN or infinity, so these two survive only if the file holds them
        // in some other form.
        ASSERT_TRUE(prefs.setDouble(QStringLiteral("nan"), nan));
        ASSERT_TRUE(prefs.setDouble(QStringLiteral("inf"), -std::numeric_limits<double>::infinity()));
        ASSERT_TRUE(prefs.setString(QStringLiteral("s"), QStringLiteral("1")));
        ASSERT_TRUE(prefs.setString(QStringLiteral("rupee"), QStringLiteral("₹ 30,000")));
        // The empty item in the middle must keep its place, so that the list comes back with three
        // items and not two.
        ASSERT_TRUE(
            prefs.setStringList(QStringLiteral("l"), {QStringLiteral("1"), QString(), QStringLiteral("x")}));
        ASSERT_TRUE(prefs.setStringList(QStringLiteral("empty"), {}));
    }
    JsonFilePreferences prefs(path);
    EXPECT_EQ(prefs.keys().size(), 11);
    EXPECT_EQ(prefs.getBool(QStringLiteral("b")), true);
    EXPECT_EQ(prefs.getInt(QStringLiteral("i")), 1);
    // A getter of another type gives nullopt instead of converting: the integer 1, the double 1.0
    // and the string "1" stay three different values.
    EXPECT_EQ(prefs.getDouble(QStringLiteral("i")), std::nullopt);
    EXPECT_EQ(prefs.getString(QStringLiteral("i")), std::nullopt);
    EXPECT_EQ(prefs.getInt(QStringLiteral("big")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(prefs.getDouble(QStringLiteral("d")), 1.0);
    EXPECT_EQ(prefs.getInt(QStringLiteral("d")), std::nullopt);
    EXPECT_EQ(prefs.getDouble(QStringLiteral("pi")), 0.1 + 0.2);
    // NaN is unequal even to itself, so EXPECT_EQ could not pass. A lost value becomes 0 here and
    // fails the check.
    EXPECT_TRUE(std::isnan(prefs.getDouble(QStringLiteral("nan")).value_or(0)));
    EXPECT_EQ(prefs.getDouble(QStringLiteral("inf")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(prefs.getString(QStringLiteral("s")), QStringLiteral("1"));
    EXPECT_EQ(prefs.getInt(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(prefs.getString(QStringLiteral("rupee")), QStringLiteral("₹ 30,000"));
    EXPECT_EQ(prefs.getStringList(QStringLiteral("l")),
              (QStringList {QStringLiteral("1"), QString(), QStringLiteral("x")}));
    // A stored empty list is a value; an absent key would give nullopt, which does not equal an
    // empty list.
    EXPECT_EQ(prefs.getStringList(QStringLiteral("empty")), QStringList());
    EXPECT_EQ(prefs.getBool(QStringLiteral("l")), std::nullopt);
}

TEST_F(JsonFilePreferencesTest, RemoveClearAndReloadFollowTheFile)
{
    JsonFilePreferences prefs(path);
    ASSERT_TRUE(prefs.setInt(QStringLiteral("a"), 1));
    ASSERT_TRUE(prefs.setInt(QStringLiteral("b"), 2));
    ASSERT_TRUE(prefs.remove(QStringLiteral("a")));
    // Removing a key that was never set counts as success.
    ASSERT_TRUE(prefs.remove(QStringLiteral("never-set")));
    EXPECT_EQ(JsonFilePreferences(path).keys(), QStringList {QStringLiteral("b")});

    // Another writer changes the file; memory keeps the old view until reload.
    JsonFilePreferences other(path);
    ASSERT_TRUE(other.setString(QStringLiteral("b"), QStringLiteral("two")));
    EXPECT_EQ(prefs.getInt(QStringLiteral("b")), 2);
    ASSERT_TRUE(prefs.reload());
    EXPECT_EQ(prefs.getInt(QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(prefs.getString(QStringLiteral("b")), QStringLiteral("two"));

    ASSERT_TRUE(prefs.clear());
    EXPECT_TRUE(JsonFilePreferences(path).keys().isEmpty());
    QFile::remove(path);
    // An absent file reloads as an empty store and succeeds, whereas a corrupt one makes reload
    // return false.
    EXPECT_TRUE(prefs.reload());
    EXPECT_TRUE(prefs.keys().isEmpty());
}

TEST_F(JsonFilePreferencesTest, CorruptFileReadsAsEmptyAndIsKeptUntilTheNextWrite)
{
    // Three depths of damage: text that is not JSON, JSON that is not an object, and an object
    // whose "values" is a number.
    for (const QByteArray &corrupt :
         {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("{\"values\":3}")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        writeRaw(path, corrupt);
        JsonFilePreferences prefs(path);
        EXPECT_TRUE(prefs.keys().isEmpty()) << corrupt.constData();
        EXPECT_FALSE(prefs.lastError().isEmpty());
        EXPECT_FALSE(prefs.reload());
        EXPECT_EQ(readPreferencesFile(path), corrupt);
        // Storing false also shows that the getter tells a stored false from an absent key, which
        // would be nullopt.
        ASSERT_TRUE(prefs.setBool(QStringLiteral("ok"), false));
        EXPECT_EQ(JsonFilePreferences(path).getBool(QStringLiteral("ok")), false);
    }
}

TEST_F(JsonFilePreferencesTest, UnreadableEntriesAreSkippedAndTheRestKept)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // Each bad entry is dropped alone and never converted: 7.5 is not rounded to an int, "true" is
    // not taken as a bool, and one number in a string list discards that whole list.
    writeRaw(path, R"({"version":1,"values":{
        "good":{"type":"int","value":7},
        "floatAsInt":{"type":"int","value":7.5},
        "textAsBool":{"type":"bool","value":"true"},
        "mixedList":{"type":"stringList","value":["a",1]},
        "noType":{"value":1},
        "strange":{"type":"date","value":"2024-01-01"}}})");
    JsonFilePreferences prefs(path);
    EXPECT_EQ(prefs.keys(), QStringList {QStringLiteral("good")});
    EXPECT_EQ(prefs.getInt(QStringLiteral("good")), 7);
}

TEST_F(JsonFilePreferencesTest, FailedWriteKeepsMemoryAndFileAsTheyWere)
{
    JsonFilePreferences prefs(path);
    ASSERT_TRUE(prefs.setString(QStringLiteral("k"), QStringLiteral("old")));
    const QByteArray before = readPreferencesFile(path);
    // Returning true for every step makes each later write fail, whichever step comes first.
    veltra::detail::setAtomicWriteFaultHook([](veltra::detail::AtomicWriteStep) { return true; });
    EXPECT_FALSE(prefs.setString(QStringLiteral("k"), QStringLiteral("new")));
    EXPECT_FALSE(prefs.setBool(QStringLiteral("other"), true));
    EXPECT_FALSE(prefs.remove(QStringLiteral("k")));
    EXPECT_FALSE(prefs.clear());
    EXPECT_FALSE(prefs.lastError().isEmpty());
    // Memory must not run ahead of the file: after a refused write the old value is still the one
    // read.
    EXPECT_EQ(prefs.getString(QStringLiteral("k")), QStringLiteral("old"));
    EXPECT_FALSE(prefs.contains(QStringLiteral("other")));
    EXPECT_EQ(readPreferencesFile(path), before);
}

TEST(FaultyPreferences, UnavailableHidesEverythingAndFailingWritesOnlyRefusesWrites)
{
    auto inner = std::make_shared<MemoryPreferences>();
    inner->setInt(QStringLiteral("a"), 1);
    // No fault has been set yet, so the checks that follow show that the wrapper starts out
    // unavailable.
    FaultyPreferences faulty(inner);
    EXPECT_TRUE(faulty.keys().isEmpty());
    EXPECT_FALSE(faulty.contains(QStringLiteral("a")));
    EXPECT_EQ(faulty.getInt(QStringLiteral("a")), std::nullopt);
    EXPECT_FALSE(faulty.setInt(QStringLiteral("a"), 2));
    EXPECT_FALSE(faulty.reload());

    faulty.setFault(FaultyPreferences::Fault::FailingWrites);
    EXPECT_EQ(faulty.getInt(QStringLiteral("a")), 1);
    EXPECT_FALSE(faulty.setInt(QStringLiteral("a"), 2));
    EXPECT_FALSE(faulty.remove(QStringLiteral("a")));
    EXPECT_FALSE(faulty.clear());
    EXPECT_EQ(inner->getInt(QStringLiteral("a")), 1);

    faulty.setFault(FaultyPreferences::Fault::None);
    EXPECT_TRUE(faulty.setInt(QStringLiteral("a"), 2));
    EXPECT_EQ(inner->getInt(QStringLiteral("a")), 2);
}

TEST(PreferencesPlugin, PublishesTheStoreOfTheApplicationFolder)
{
    PluginRegistry registry;
    PreferencesPlugin::registerWithRegistrar(
        registry.registrarForPlugin(QStringLiteral("PreferencesPlugin")));
    // The lookup is by the interface, so callers need not know the class of the store behind it.
    auto prefs = registry.service<Preferences>();
    ASSERT_NE(prefs, nullptr);
    ASSERT_TRUE(prefs->setString(QStringLiteral("remember_me"), QStringLiteral("x")));
    EXPECT_TRUE(QFile::exists(QDir(veltra::test::veltraHome()).filePath(QStringLiteral("preferences.json"))));
}

} // namespace

// The server's pin is taken as the operator copies it: the fingerprint alone or openssl's whole line, with or
// without colons, in either case; the preference and the environment read the same way.
TEST(BackendPin, EveryFormOfTheFingerprintIsTheSamePin)
{
    const QByteArray pin = "ab12cd34ef";
    // The label "sha256 Fingerprint" holds hex digits of its own, such as a, 2, 5, 6 and F, so
    // gathering every hex digit of the line would give a wrong pin.
    const QStringList forms {
        QStringLiteral("ab12cd34ef"),
        QStringLiteral("AB:12:CD:34:EF"),
        QStringLiteral("sha256 Fingerprint=AB:12:CD:34:EF"),
        QStringLiteral("SHA256 Fingerprint=AB:12:CD:34:EF\n"),
        QStringLiteral("  ab:12:cd:34:ef  "),
    };
    for (const QString &form : forms) {
        EXPECT_EQ(veltra::platform::RemoteBackendSettings::pinFromText(form), pin) << form.toStdString();
    }

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("VELTRA_HOME");
    qputenv("VELTRA_HOME", home.path().toUtf8());
    // With both variables unset, the pin can come only from the preferences written below.
    qunsetenv("VELTRA_BACKEND_URL");
    qunsetenv("VELTRA_BACKEND_PIN");
    {
        veltra::platform::JsonFilePreferences preferences(veltra::platform::JsonFilePreferences::defaultPath());
        ASSERT_TRUE(preferences.setString(QStringLiteral("backend.url"), QStringLiteral("https://school-server:8471")));
        ASSERT_TRUE(preferences.setString(QStringLiteral("backend.pinSha256"),
                                          QStringLiteral("sha256 Fingerprint=AB:12:CD:34:EF")));
    }
    // The settings must be read while VELTRA_HOME still names the temporary folder; it is put back
    // before the check.
    const auto settings = veltra::platform::RemoteBackendSettings::fromEnvironment();
    qputenv("VELTRA_HOME", oldHome);
    EXPECT_EQ(settings.pinnedSha256, pin);
}
