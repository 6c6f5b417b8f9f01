/*
 * Builds a complete back end for each sign-up test and supplies the faults and shortcuts the tests
 * use. SetUp stacks the stores: the raw embedded store, the access checks over it, and the fault
 * double on top, which is the one the service gets. The helpers put, get and all go to the raw
 * store, so they pass by both the checks and the faults. Accounts, documents and the console share
 * one database file, and mailed codes land in an outbox folder beside it.
 */
#include "signup_test_support.h"
#include "support/console_run.h"
#include "support/mailed_code.h"

#include "veltra/platform/account_store.h"
#include "veltra/platform/document_semantics.h"

#include <QFileInfo>

namespace veltra::test {

// Tries its switches in order: failCommit refuses the batch outright, then a pending meanwhile
// save is written, and then the caller's batch goes on to the base class. That batch thus meets a
// document changed after the caller read it.
QCoro::Task<platform::PlatformResult<void>> WriteFaultyDocumentStore::commit(platform::WriteBatch batch)
{
    if (failCommit) {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("commit failed"));
    }
    if (meanwhile) {
        // Emptied before the first co_await, so the save happens once. If the caller retries its
        // commit, the second attempt meets no new change.
        const auto [path, fields] = *std::exchange(meanwhile, std::nullopt);
        // The office's save, from the copy it read (held to that version, as every office save is).
        const auto read = co_await meanwhileStore->get(path);
        if (!read) {
            co_return std::unexpected(read.error());
        }
        const char *version = platform::documentsemantics::kSyncRevisionField;
        platform::WriteOperation save;
        save.kind = platform::WriteOperation::Kind::Set;
        save.path = path;
        save.data = fields;
        save.merge = true;
        // An existing document is held to the revision just read, or to null if it has no such
        // field. A missing document has no revision to compare, so the save goes without a
        // precondition.
        if (read->exists) {
            save.precondition = platform::WritePrecondition {true, QString::fromLatin1(version),
                                                             read->data.is_object() ? read->data.value(version, Json()) : Json()};
        }
        platform::WriteBatch saved;
        saved.write(std::move(save));
        const auto written = co_await meanwhileStore->commit(std::move(saved));
        // If the interfering save fails, its error is returned and the caller's batch is not
        // attempted, so a broken set-up is not mistaken for a conflict.
        if (!written) {
            co_return std::unexpected(written.error());
        }
    }
    auto result = co_await FaultyDocumentStore::commit(std::move(batch));
    co_return result;
}

// failSet gets the document path and decides for each write. It covers single sets only: writes in
// a batch go through commit, which does not ask it.
QCoro::Task<platform::PlatformResult<void>> WriteFaultyDocumentStore::set(QString documentPath, Json data,
                                                                          platform::SetOptions options)
{
    if (failSet && failSet(documentPath)) {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write failed"));
    }
    auto result = co_await FaultyDocumentStore::set(documentPath, std::move(data), options);
    co_return result;
}

// Adds a verified account straight to the database, with no code mailed and no users document. The
// uid is chosen by the caller, so a test can tie it to documents of its own.
void SignupBackendTest::provedAccount(const QString &uid, const QString &email)
{
    auto accounts = platform::openSqliteAccountStore(databasePath);
    ASSERT_TRUE(accounts.has_value()) << accounts.error().toString().toStdString();
    platform::AccountRecord account;
    account.uid = uid;
    account.email = email.toLower();
    ASSERT_TRUE((*accounts)->insert(account).has_value()) << email.toStdString();
    ASSERT_TRUE((*accounts)->markEmailVerified(uid, email).has_value());
}

SignupBackendTest::SignupBackendTest() = default;
SignupBackendTest::~SignupBackendTest() = default;

void SignupBackendTest::SetUp()
{
    // A fresh folder per test keeps accounts, documents and mailed codes from leaking into the
    // next one.
    databasePath = QDir(veltraHome()).filePath(
        QStringLiteral("signup-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto opened = platform::EmbeddedBackend::open(databasePath);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
    embedded->setPollInterval(10);
    raw = embedded;
    platform::EmbeddedIdentityOptions options;
    options.databasePath = databasePath;
    options.persistSession = false;
    options.hashing = platform::PasswordHashing::cheapest();
    options.installationId = QStringLiteral("signup-tests");
    outbox = QFileInfo(databasePath).absolutePath() + QStringLiteral("/outbox");
    options.outboxFolder = outbox;
    identity = std::make_shared<platform::FaultyIdentityService>(
        std::make_shared<platform::EmbeddedIdentityService>(options));
    // Takes the raw store because the checked store is itself built on this object.
    access = std::make_shared<platform::AccessControl>(identity, raw);
    checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
    faulty = std::make_shared<WriteFaultyDocumentStore>(checked);
    faulty->meanwhileStore = raw;
    store = faulty;
    // Works on the same file and hashing as the identity service, so an account created here can
    // sign in there.
    admin = std::make_unique<platform::IdentityAdmin>(databasePath, platform::PasswordHashing::cheapest());
    // Started before its base URL is read into the settings below.
    ASSERT_TRUE(relay.start());
    communication::RelaySettings settings;
    settings.baseUrl = relay.baseUrl();
    settings.apiKey = QStringLiteral("relay-key");
    relayClient = std::make_shared<communication::NotificationBackendClient>(&network, settings);
    notifications = std::make_shared<auth::SignupNotificationService>(store, relayClient,
                                                                      QString::fromLatin1(kOperatorInbox));
    service = std::make_shared<auth::SignupService>(identity, store, notifications, limits);
}

void SignupBackendTest::TearDown()
{
    // Keep-alive connections would hold the double's threads until they time out.
    network.clearConnectionCache();
    relay.stop();
}

// The limits are handed over at construction, so the service is built anew. The identity, stores
// and relay client stay, and with them the accounts and documents so far.
void SignupBackendTest::useLimits(auth::SignupTimeLimits newLimits)
{
    limits = newLimits;
    service = std::make_shared<auth::SignupService>(identity, store, notifications, limits);
}


void SignupBackendTest::put(const QString &path, const Json &data)
{
    ASSERT_TRUE(wait(raw->set(path, data)).has_value()) << path.toStdString();
}
// A missing document and a failed read both give a null Json.
Json SignupBackendTest::get(const QString &path)
{
    auto snapshot = wait(raw->get(path));
    return snapshot && snapshot->exists ? snapshot->data : Json();
}
std::vector<platform::DocumentSnapshot> SignupBackendTest::all(const QString &collection)
{
    auto result = wait(raw->runQuery(platform::Query(collection)));
    return result ? result->docs : std::vector<platform::DocumentSnapshot> {};
}

// Checks with EXPECT because ASSERT cannot be used in a function that returns a value; the output
// is returned even after a failing exit code.
QString SignupBackendTest::console(const QStringList &arguments)
{
    const ConsoleAnswer answer = runConsole(QStringList {QStringLiteral("--database"), databasePath} + arguments);
    EXPECT_EQ(answer.code, 0) << answer.err.toStdString();
    return answer.out;
}

void SignupBackendTest::listSchool(const QStringList &options)
{
    console(QStringList {QStringLiteral("directory-add")} + options);
}

// The profile is written before signing in, and the cached one is dropped afterwards, so the next
// access check judges the new user and not the previous one.
QString SignupBackendTest::signInWith(const QString &email, Json profile)
{
    auto created = admin->createAccount(email, QStringLiteral("secret-pass"));
    EXPECT_TRUE(created.has_value());
    const QString uid = created->user.uid;
    profile["email"] = email.toStdString();
    put(QStringLiteral("users/") + uid, profile);
    EXPECT_TRUE(wait(identity->signInWithEmailAndPassword(email, QStringLiteral("secret-pass"))).has_value());
    access->invalidateProfile();
    return uid;
}

// Asks the database through admin, so delays set on the identity double do not affect the answer.
bool SignupBackendTest::accountExists(const QString &email)
{
    return admin->accountByEmail(email).has_value();
}

QString SignupBackendTest::mailedCode(const QString &email)
{
    // Qualified because the member of the same name hides the free function. The address is
    // trimmed and lower-cased first, so tests may pass it as the applicant typed it.
    return test::mailedCode(outbox, email.trimmed().toLower());
}

// Runs both steps as an applicant would. If sending the code fails, that error is returned and
// signupSchool is not called. The request is a copy, so the caller's keeps its empty code.
Result<void> SignupBackendTest::signUp(auth::SchoolSignupRequest request)
{
    const auto sent = wait(service->sendSignupCode(request.email, request.password));
    if (!sent) {
        return sent;
    }
    request.verificationCode = mailedCode(request.email);
    return wait(service->signupSchool(request));
}

// The same two steps for a role applicant, chosen by the request's type; just the final call
// differs.
Result<void> SignupBackendTest::signUp(auth::RoleSignupRequest request)
{
    const auto sent = wait(service->sendSignupCode(request.email, request.password));
    if (!sent) {
        return sent;
    }
    request.verificationCode = mailedCode(request.email);
    return wait(service->signupSchoolUser(request));
}

} // namespace veltra::test
