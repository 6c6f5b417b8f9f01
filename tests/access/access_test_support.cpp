/*
 * Sets up the access tests on two views of one back end: `raw` takes fixtures without any check,
 * and `store` puts the access rules in front of it for the account the chosen identity has signed
 * in. `signInAs` joins the two by writing the user's profile through `raw` and then switching the
 * identity. The helpers for changing records read the current version through `raw` and commit
 * through `store`, so a role that may not read a record can still name its version correctly.
 * `SetUp` has to run before any of this.
 */
#include "access_test_support.h"

#include <QDir>
#include <QUuid>

namespace veltra::test {

namespace {

QCoro::Task<platform::PlatformResult<platform::IdentityUser>> accessSupportUserRefused()
{
    // This code differs from "permission-denied", so `AccessTest::denied` does not take a call to
    // an unsupported identity method for a refusal by the rules.
    co_return platform::platformError(QStringLiteral("operation-not-allowed"));
}

QCoro::Task<platform::PlatformResult<void>> accessSupportRefused()
{
    co_return platform::platformError(QStringLiteral("operation-not-allowed"));
}

} // namespace

void ChosenIdentity::signIn(const QString &uid, const QString &email, bool emailVerified)
{
    m_user = platform::IdentityUser {uid, email, {}, {}, {QString::fromLatin1(platform::kPasswordProviderId)}, false};
    m_user->emailVerified = emailVerified;
    notify();
}

void ChosenIdentity::signOutNow()
{
    m_user.reset();
    notify();
}

std::optional<platform::IdentityUser> ChosenIdentity::currentUser() const
{
    return m_user;
}

platform::ServiceSubscription ChosenIdentity::listenAuthStateChanges(AuthStateChangeListener listener)
{
    const int id = m_next++;
    m_listeners[id] = std::move(listener);
    // The callback refers to this object by plain pointer, so the identity must still exist when
    // the subscription is ended. Ids are not reused, so ending an old subscription cannot remove a
    // newer listener.
    return platform::ServiceSubscription([this, id] { m_listeners.erase(id); });
}

std::optional<QString> ChosenIdentity::sessionBinding() const
{
    // The binding is the uid itself: it changes with the account and is empty when nobody is
    // signed in.
    return m_user ? std::optional(m_user->uid) : std::nullopt;
}

QCoro::Task<platform::PlatformResult<void>> ChosenIdentity::undoGoogleSignIn(bool)
{
    return accessSupportRefused();
}

QCoro::Task<platform::PlatformResult<platform::IdentityUser>> ChosenIdentity::createUserWithEmailAndPassword(QString,
                                                                                                            QString)
{
    return accessSupportUserRefused();
}

QCoro::Task<platform::PlatformResult<platform::IdentityUser>> ChosenIdentity::signInWithEmailAndPassword(QString,
                                                                                                        QString)
{
    return accessSupportUserRefused();
}

QCoro::Task<platform::PlatformResult<platform::IdentityUser>> ChosenIdentity::signInWithGoogle()
{
    return accessSupportUserRefused();
}

QCoro::Task<platform::PlatformResult<void>> ChosenIdentity::signOut()
{
    signOutNow();
    co_return platform::PlatformResult<void> {};
}

QCoro::Task<platform::PlatformResult<QString>> ChosenIdentity::getIdToken(bool)
{
    co_return platform::platformError(QStringLiteral("operation-not-allowed"));
}

QCoro::Task<platform::PlatformResult<void>> ChosenIdentity::sendPasswordResetEmail(QString)
{
    return accessSupportRefused();
}

QCoro::Task<platform::PlatformResult<void>> ChosenIdentity::updatePassword(QString)
{
    return accessSupportRefused();
}

QCoro::Task<platform::PlatformResult<void>> ChosenIdentity::deleteCurrentUser()
{
    return accessSupportRefused();
}

std::shared_ptr<platform::IdentityService> ChosenIdentity::secondaryInstance(const QString &)
{
    return nullptr;
}

QCoro::Task<platform::PlatformResult<platform::SessionStanding>> ChosenIdentity::sessionStanding()
{
    ++standingLookups;
    // Works on a copy, so the answer the test put into `standing` stays as it was. A session is
    // accepted only if the test says so and an account is signed in; after a sign-out the answer
    // is false even with `standing.accepted` true.
    platform::SessionStanding answer = standing;
    answer.accepted = answer.accepted && m_user.has_value();
    co_return answer;
}

void ChosenIdentity::notify()
{
    // Goes through a copy, because a listener may subscribe or unsubscribe while it is called, and
    // erasing its entry would break a loop over `m_listeners` itself. A listener removed during
    // the round is still called in it.
    const auto listeners = m_listeners;
    platform::IdentityStateChange change;
    change.user = m_user;
    for (const auto &[id, listener] : listeners) {
        listener(change);
    }
}

namespace {
AccessStoreFactory &accessStoreFactory()
{
    // Created on first use, so a factory may be set during static initialisation, whatever the
    // order of the source files. While it is empty, `SetUp` opens the embedded back end.
    static AccessStoreFactory factory;
    return factory;
}
} // namespace

void setAccessStoreFactory(AccessStoreFactory factory)
{
    accessStoreFactory() = std::move(factory);
}

void AccessTest::SetUp()
{
    // On this path `backend` stays null; only the embedded path below fills it.
    if (const auto &factory = accessStoreFactory()) {
        raw = factory();
        if (!raw) {
            GTEST_SKIP() << "the document store of these tests is not available";
        }
        identity = std::make_shared<ChosenIdentity>();
        access = std::make_shared<platform::AccessControl>(identity, raw);
        store = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
        return;
    }
    // The random part gives every test its own database file, so no records carry over between
    // tests or parallel runs.
    const QString path = QDir(veltraHome()).filePath(
        QStringLiteral("access-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto opened = platform::EmbeddedBackend::open(path);
    ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
    backend = *opened;
    auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(backend);
    embedded->setPollInterval(10);
    raw = embedded;
    identity = std::make_shared<ChosenIdentity>();
    access = std::make_shared<platform::AccessControl>(identity, raw);
    store = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
}

void AccessTest::put(const QString &path, const Json &data)
{
    // Fixtures lay a record down afresh, as it is, version included: a record desks hold copies of takes no
    // blind write, while a new one keeps the version it names.
    platform::WriteBatch batch;
    batch.remove(path);
    batch.set(path, data);
    // A failed assertion leaves only this function. The calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(wait(raw->commit(std::move(batch))).has_value()) << path.toStdString();
}

platform::WriteOperation AccessTest::asRead(const QString &path, Json data, bool merge)
{
    const auto held = wait(raw->get(path));
    const bool exists = held && held->exists;
    // A record at revision 3 gives the precondition {true, "syncRevision", 3}, and one without
    // that field gives a null value. Where there is no record it is {false, "", null}, which makes
    // the write a creation.
    return platform::WriteOperation {
        platform::WriteOperation::Kind::Set, path, std::move(data), merge,
        platform::WritePrecondition {exists, exists ? QStringLiteral("syncRevision") : QString(),
                                     exists ? held->data.value("syncRevision", Json()) : Json()}};
}

platform::PlatformResult<void> AccessTest::writeAsRead(const QString &path, Json data, bool merge)
{
    platform::WriteBatch batch;
    batch.write(asRead(path, std::move(data), merge));
    return wait(store->commit(std::move(batch)));
}

QCoro::Task<platform::PlatformResult<void>> AccessTest::heldChange(const QString &path, Json data, bool update)
{
    // This is not a coroutine: the version is read to the end before the commit is created. The
    // precondition states that the record exists even if none was found, so use this for existing
    // records and `asRead` for new ones.
    const auto held = wait(raw->get(path));
    platform::WriteOperation change;
    change.kind = update ? platform::WriteOperation::Kind::Update : platform::WriteOperation::Kind::Set;
    change.merge = !update;
    change.path = path;
    change.data = std::move(data);
    change.precondition = platform::WritePrecondition {
        true, QStringLiteral("syncRevision"), held && held->exists ? held->data.value("syncRevision", Json()) : Json()};
    platform::WriteBatch batch;
    batch.write(std::move(change));
    return store->commit(std::move(batch));
}

void AccessTest::signInAs(const QString &uid, Json profile)
{
    // Without an e-mail of its own the profile gets the address the identity will report below, so
    // the two agree. A profile that brings one keeps it.
    if (!profile.contains("email")) {
        profile["email"] = (uid + QStringLiteral("@school.in")).toStdString();
    }
    // The profile must be stored before the identity changes, since `signIn` notifies its
    // listeners at once. After that the profile held for the previous account is dropped and a
    // preview left from it ends.
    put(QStringLiteral("users/") + uid, profile);
    identity->signIn(uid, uid + QStringLiteral("@school.in"));
    access->invalidateProfile();
    access->setPreviewSchool(std::nullopt);
}

} // namespace veltra::test
