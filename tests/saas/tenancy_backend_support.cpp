/*
 * Gives each test its own embedded back end: a new database file, a clock that stands still, fixed
 * tenancy settings and a signed-in operator. The document store comes in two layers, raw for the
 * data itself and checked for the same data behind the access rules of the signed-in user. The
 * helpers seed and read through raw or admin, so they work whoever is signed in. SetUp replaces
 * the global clock and tenancy settings, and TearDown has to put them back.
 */
#include "tenancy_backend_support.h"
#include "support/installation_options.h"

#include "veltra/platform/embedded_backend.h"

#include <QDir>
#include <QTimeZone>
#include <QUuid>

namespace veltra::test {

TenancyBackendTest::TenancyBackendTest() = default;
TenancyBackendTest::~TenancyBackendTest() = default;

void TenancyBackendTest::SetUp()
{
    clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 15), QTime(10, 0)));
    Clock::setInstance(clock);
    // Saved before it is replaced, since TearDown restores from this copy.
    previousConfig = saas::TenancyConfig::current();
    saas::TenancyConfig::setCurrent({QStringLiteral("veltra.app"), QStringLiteral("cname.veltra.app"),
                                     QStringLiteral("schools.veltra.app")});
    // A random part in the path keeps tests from seeing each other's data.
    databasePath = QDir(veltraHome()).filePath(
        QStringLiteral("tenancy-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto opened = platform::EmbeddedBackend::open(databasePath);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    embedded->setPollInterval(10);
    raw = embedded;
    // Works on the same database file as the identity services. The cheapest hashing keeps tests
    // that create many accounts fast.
    admin = std::make_unique<platform::IdentityAdmin>(databasePath, platform::PasswordHashing::cheapest());
    identity = makeIdentity();
    // Access rules read through raw, since checked is itself built on them.
    access = std::make_shared<platform::AccessControl>(identity, raw);
    checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
    // Created through admin and raw, because nobody is signed in yet.
    operatorUid = account(QString::fromLatin1(kOperatorEmail), Json {{"role", "superadmin"}, {"firstName", "Olga"}});
    signIn(identity, QString::fromLatin1(kOperatorEmail));
}

void TenancyBackendTest::TearDown()
{
    saas::TenancyConfig::setCurrent(previousConfig);
    Clock::setInstance(std::make_shared<SystemClock>());
}

std::shared_ptr<platform::EmbeddedIdentityService> TenancyBackendTest::makeIdentity()
{
    // Each call gives a separate session on the same database, which lets a test play several
    // machines.
    return std::make_shared<platform::EmbeddedIdentityService>(installationOptions(databasePath));
}

std::shared_ptr<platform::DocumentStore>
TenancyBackendTest::checkedFor(const std::shared_ptr<platform::IdentityService> &on)
{
    // Shares the documents with the other stores but judges access by the session of the given
    // identity.
    return std::make_shared<platform::AuthorizedDocumentStore>(raw, std::make_shared<platform::AccessControl>(on, raw));
}

QString TenancyBackendTest::account(const QString &email, Json profile)
{
    auto created = admin->createAccount(email, QString::fromLatin1(kPassword));
    EXPECT_TRUE(created.has_value()) << email.toStdString();
    if (!created) {
        // The failure is already reported; the empty uid only lets the caller carry on.
        return {};
    }
    profile["email"] = email.toStdString();
    EXPECT_TRUE(wait(raw->set(QStringLiteral("users/") + created->user.uid, profile)).has_value());
    return created->user.uid;
}

void TenancyBackendTest::signIn(const std::shared_ptr<platform::IdentityService> &on, const QString &email,
                                const QString &password)
{
    auto result = wait(on->signInWithEmailAndPassword(email, password));
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
}

Json TenancyBackendTest::data(const QString &path)
{
    auto snapshot = wait(raw->get(path));
    // A missing document and a failed read both give a null value; use exists where only presence
    // matters.
    return snapshot && snapshot->exists ? snapshot->data : Json();
}

bool TenancyBackendTest::seed(const QString &path, Json fields)
{
    platform::WriteBatch batch;
    // Merging keeps the fields already stored that are not named here.
    batch.replace(path, std::move(fields), QStringLiteral("seeding"), platform::SetOptions {.merge = true});
    return wait(raw->commit(std::move(batch))).has_value();
}

bool TenancyBackendTest::exists(const QString &path)
{
    auto snapshot = wait(raw->get(path));
    return snapshot && snapshot->exists;
}

int TenancyBackendTest::countOf(const char *collection)
{
    auto all = wait(raw->runQuery(platform::Query(QString::fromLatin1(collection))));
    // The -1 keeps a failed query from passing as an empty collection.
    return all ? int(all->size()) : -1;
}

bool TenancyBackendTest::accountExists(const QString &email)
{
    return admin->accountByEmail(email).has_value();
}

} // namespace veltra::test
