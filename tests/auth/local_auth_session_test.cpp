/*
 * Checks how a remembered sign-in is judged, turned into JSON, signed and stored on this machine.
 * The tests start from one valid session, change a field at a time, and send it through the JSON
 * conversion or through a store that keeps the text and its signature in preferences and the
 * signing key in a file. Every test gets fresh in-memory preferences, a temporary folder and a
 * fake clock, so ages can be tested to the second. The clock is shared by the whole process and
 * has to be put back after a test.
 */
#include "core/session/local_auth_session_store.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace veltra;
using namespace veltra::auth;

namespace {

// A local time, because the stored stamp carries no offset: the JSON test expects
// 2026-06-15T10:00:00.000 in whatever time zone it runs.
const QDateTime kNow(QDate(2026, 6, 15), QTime(10, 0), Qt::LocalTime);

class LocalAuthSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_clock = std::make_shared<FakeClock>(kNow);
        Clock::setInstance(m_clock);
        m_prefs = std::make_shared<platform::MemoryPreferences>();
    }
    // Without this, later tests in the same process would go on reading the frozen time.
    void TearDown() override { Clock::setInstance(std::make_shared<SystemClock>()); }

    // Each call builds a new store over the same preferences and the same key path, so two stores
    // made in one test can read each other's records. The lambda holds its own shared pointer to
    // the preferences.
    LocalAuthSessionStore store()
    {
        return LocalAuthSessionStore([prefs = m_prefs] { return prefs; },
                                     SessionSigningKey(m_dir.filePath(QStringLiteral("session.key"))));
    }

    // A session that passes for restore. Its lastLogin comes from the fake clock, so two calls
    // give equal sessions, which the round-trip comparisons rely on.
    static LocalAuthSession session(const QString &uid = QStringLiteral("u1"))
    {
        AppUser user;
        user.uid = uid;
        user.email = QStringLiteral("t@s.in");
        user.firstName = QStringLiteral("Ravi");
        user.lastName = QStringLiteral("Kumar");
        user.role = UserRole::teacher;
        user.schoolId = QStringLiteral("S1");
        user.approved = true;
        user.approvalStatus = QStringLiteral("approved");
        return LocalAuthSession::fromAppUser(user, QStringLiteral("AB12"), QStringLiteral("T1"), false);
    }

    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<platform::MemoryPreferences> m_prefs;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(LocalAuthSessionTest, ValidityWindow)
{
    struct Row
    {
        qint64 ageSeconds;
        bool expired;
    };
    const qint64 day = 24 * 3600;
    // The limit includes its last second: 30 days, or 2,592,000 seconds, is still valid and
    // 2,592,001 is expired. An age of -60 is a login one minute in the future, which counts as
    // expired too.
    const Row rows[] = {{0, false},           {29 * day, false}, {30 * day, false},
                        {30 * day + 1, true}, {31 * day, true},  {-60, true}};
    for (const Row &row : rows) {
        LocalAuthSession s = session();
        s.lastLogin = kNow.addSecs(-row.ageSeconds);
        EXPECT_EQ(s.isExpired(), row.expired) << row.ageSeconds;
        EXPECT_EQ(s.isValidForRestore(), !row.expired) << row.ageSeconds;
    }

    // Each case but the last starts from a fresh valid session, so the one changed field decides
    // the result.
    LocalAuthSession s = session();
    s.rememberMe = false;
    EXPECT_FALSE(s.isValidForRestore());
    s = session();
    s.authenticated = false;
    EXPECT_FALSE(s.isValidForRestore());
    s = session(QString());
    EXPECT_FALSE(s.isValidForRestore());
    s = session();
    s.tenantSuspended = true;
    EXPECT_FALSE(s.isValidForRestore());
    // The tenant is still suspended from the lines above: the role alone turns the refusal into a
    // restore.
    s.role = UserRole::superAdmin;
    EXPECT_TRUE(s.isValidForRestore());
}

TEST_F(LocalAuthSessionTest, JsonRoundTripAndDefaults)
{
    LocalAuthSession s = session();
    s.mustChangePassword = true;
    const Json json = s.toJson();
    EXPECT_EQ(json["role"], "teacher");
    EXPECT_EQ(json["lastLogin"], "2026-06-15T10:00:00.000");
    EXPECT_EQ(json["displayName"], "Ravi Kumar");
    // The count and the first entry pin the teacher's permission list, so a change to what
    // teachers may do shows up here.
    EXPECT_EQ(json["permissions"].size(), 21u);
    EXPECT_EQ(json["permissions"][0], "dashboardTeacherView");
    const auto back = LocalAuthSession::fromJson(json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);

    // Missing fields take defaults and do not fail the record. A missing lastLogin becomes 1970,
    // so the session is expired although rememberMe defaults to true.
    const auto empty = LocalAuthSession::fromJson(Json::object());
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->role, UserRole::schoolAdmin);
    EXPECT_TRUE(empty->approved);
    EXPECT_EQ(empty->approvalStatus, QStringLiteral("approved"));
    EXPECT_EQ(empty->lastLogin, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_TRUE(empty->rememberMe);
    EXPECT_TRUE(empty->isExpired());

    // Without a status the approved flag supplies one: false gives the pending status. An empty
    // status, as in the next case, is treated like a missing one.
    const auto pending = LocalAuthSession::fromJson(Json::parse(R"({"uid":"u","approved":false})"));
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->approvalStatus, QStringLiteral("pending_school_approval"));
    const auto statusOnly = LocalAuthSession::fromJson(Json::parse(R"({"uid":"u","approvalStatus":""})"));
    ASSERT_TRUE(statusOnly.has_value());
    EXPECT_TRUE(statusOnly->approved);
    EXPECT_EQ(statusOnly->approvalStatus, QStringLiteral("approved"));

    // A field that is present but has the wrong type, or names an unknown role, fails the whole
    // record; it does not fall back to the default.
    for (const char *bad : {R"({"role":"wizard"})", R"({"approved":1})", R"({"uid":7})",
                            R"({"permissions":[1]})", R"({"rememberMe":"yes"})"}) {
        EXPECT_FALSE(LocalAuthSession::fromJson(Json::parse(bad)).has_value()) << bad;
    }
}

TEST_F(LocalAuthSessionTest, NamesFromDisplayName)
{
    LocalAuthSession s = session();
    // The display name is split only for a session without names of its own. The first word
    // becomes the first name, the rest the last name, with runs of spaces reduced to one.
    s.firstName.clear();
    s.lastName.clear();
    s.displayName = QStringLiteral("  Anita   Devi  Sharma ");
    AppUser user = s.toAppUser();
    EXPECT_EQ(user.firstName, QStringLiteral("Anita"));
    EXPECT_EQ(user.lastName, QStringLiteral("Devi Sharma"));
    s.displayName = QStringLiteral("   ");
    user = s.toAppUser();
    EXPECT_TRUE(user.firstName.isEmpty());
    EXPECT_TRUE(user.lastName.isEmpty());
    EXPECT_EQ(session().toAppUser().fullName(), QStringLiteral("Ravi Kumar"));
    EXPECT_EQ(session().toAppUser().schoolId, QStringLiteral("S1"));
    EXPECT_EQ(session().toAppUser().tenantId, QStringLiteral("T1"));
}

TEST_F(LocalAuthSessionTest, StoreSaveLoadAndClear)
{
    auto s = store();
    EXPECT_FALSE(s.load().has_value());
    // Before anything is saved the flag is absent, which is not the same as the false it holds
    // after clearAllIncludingRememberMe below.
    EXPECT_FALSE(s.loadRememberMeFlag().has_value());
    ASSERT_TRUE(s.save(session()).has_value());
    const auto loaded = s.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, session());
    EXPECT_EQ(s.loadRememberMeFlag(), true);

    s.clear();
    EXPECT_FALSE(s.load().has_value());
    // clear() drops the session but leaves the choice to be remembered.
    EXPECT_EQ(s.loadRememberMeFlag(), true);

    ASSERT_TRUE(s.save(session()).has_value());
    s.clearAllIncludingRememberMe();
    EXPECT_FALSE(s.load().has_value());
    EXPECT_EQ(s.loadRememberMeFlag(), false);

    // Another store over the same preferences and key sees what this one wrote.
    ASSERT_TRUE(s.save(session(QStringLiteral("u9"))).has_value());
    EXPECT_EQ(store().load()->uid, QStringLiteral("u9"));

    // An expired record still loads: validity is the caller's decision.
    LocalAuthSession old = session();
    old.lastLogin = kNow.addDays(-40);
    ASSERT_TRUE(s.save(old).has_value());
    ASSERT_TRUE(s.load().has_value());
    EXPECT_FALSE(s.load()->isValidForRestore());
}

TEST_F(LocalAuthSessionTest, EditedSessionIsRejected)
{
    auto s = store();
    ASSERT_TRUE(s.save(session()).has_value());
    const QString key = QString::fromLatin1(LocalAuthSessionStore::kSessionKey);
    const QString macKey = QString::fromLatin1(LocalAuthSessionStore::kSessionMacKey);
    const QString original = *m_prefs->getString(key);
    const QString originalMac = *m_prefs->getString(macKey);

    // Promote the account by editing the stored text.
    QString edited = original;
    // The match needs compact JSON with no space after the colon; the assertion below stops the
    // test if nothing was replaced.
    edited.replace(QStringLiteral("\"role\":\"teacher\""), QStringLiteral("\"role\":\"superadmin\""));
    ASSERT_NE(edited, original);
    m_prefs->setString(key, edited);
    EXPECT_FALSE(s.load().has_value());

    // Bad, missing or borrowed signatures.
    m_prefs->setString(key, original);
    m_prefs->setString(macKey, QString(64, QLatin1Char('0')));
    EXPECT_FALSE(s.load().has_value());
    m_prefs->remove(macKey);
    EXPECT_FALSE(s.load().has_value());
    // With the original signature back the record loads again, so a refused load leaves the stored
    // text in place.
    m_prefs->setString(macKey, originalMac);
    EXPECT_TRUE(s.load().has_value());

    // A session signed with another installation's key does not pass here.
    QTemporaryDir otherDir;
    LocalAuthSessionStore other([prefs = m_prefs] { return prefs; },
                                SessionSigningKey(otherDir.filePath(QStringLiteral("session.key"))));
    EXPECT_FALSE(other.load().has_value());

    // Without its key file no stored session restores.
    QFile::remove(m_dir.filePath(QStringLiteral("session.key")));
    EXPECT_FALSE(s.load().has_value());
}

TEST_F(LocalAuthSessionTest, KeyFileIsPrivateAndStable)
{
    // The folder "sub" does not exist yet. load() reports a missing key without making one, while
    // loadOrCreate() makes the folder and the file, and returns the same key when called again.
    SessionSigningKey key(m_dir.filePath(QStringLiteral("sub/session.key")));
    EXPECT_FALSE(key.load().has_value());
    const auto created = key.loadOrCreate();
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->size(), SessionSigningKey::kKeyBytes);
    EXPECT_EQ(key.loadOrCreate().value(), *created);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(key.path()).constData(), &info), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(*created,
              SessionSigningKey(m_dir.filePath(QStringLiteral("other.key"))).loadOrCreate().value());
    EXPECT_TRUE(SessionSigningKey::defaultPath().startsWith(qEnvironmentVariable("VELTRA_HOME")));
}

TEST_F(LocalAuthSessionTest, ForcedPasswordChangeIsKept)
{
    auto s = store();
    LocalAuthSession forced = session();
    forced.mustChangePassword = true;
    ASSERT_TRUE(s.save(forced).has_value());
    EXPECT_TRUE(s.load()->mustChangePassword);
}
