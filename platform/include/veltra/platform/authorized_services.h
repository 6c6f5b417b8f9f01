#pragma once

#include "veltra/platform/document_store.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/push_messaging.h"
#include "veltra/platform/stored_texts.h"

#include <memory>

namespace veltra::platform {

class AccessControl;
class AccessRules;

// The document store that the application holds: every call is checked against the access rules
// (access_rules.cpp) for the caller that `access` names, before the unchecked store behind it is
// touched. Writes are decided inside one transaction of the store behind, on the stored and the new
// document; queries on their filters and on every document they return; listeners on every result they
// deliver (a refused result ends the listening with "permission-denied").
class AuthorizedDocumentStore : public DocumentStore
{
public:
    AuthorizedDocumentStore(std::shared_ptr<DocumentStore> store, std::shared_ptr<AccessControl> access,
                            const AccessRules *rules = nullptr);
    ~AuthorizedDocumentStore() override;

    // The checked store of the program's default app, bound to AccessControl::shared() (or to `access`).
    static std::shared_ptr<DocumentStore> defaultApp(std::shared_ptr<AccessControl> access = nullptr);

    QCoro::Task<PlatformResult<DocumentSnapshot>> get(QString documentPath) override;
    QCoro::Task<PlatformResult<void>> set(QString documentPath, Json data, SetOptions options = {}) override;
    QCoro::Task<PlatformResult<void>> update(QString documentPath, Json fields) override;
    QCoro::Task<PlatformResult<void>> remove(QString documentPath) override;
    QCoro::Task<PlatformResult<QString>> add(QString collectionPath, Json data) override;
    QCoro::Task<PlatformResult<void>> commit(WriteBatch batch) override;
    QCoro::Task<PlatformResult<void>> runTransaction(TransactionHandler handler,
                                                     TransactionOptions options = {}) override;
    QCoro::Task<PlatformResult<QuerySnapshot>> runQuery(Query query) override;
    QCoro::Task<PlatformResult<qint64>> count(Query query) override;
    ListenerRegistration listenDocument(QString documentPath, DocumentListener listener) override;
    ListenerRegistration listenQuery(Query query, QueryListener listener) override;
    QString newDocumentPath(const QString &collectionPath) override;
    QCoro::Task<bool> mayRunQuery(Query query) override;
    // runQuery, with each document's stored text beside it when the store behind keeps texts
    // (StoredTextQueries; no texts otherwise): decided by the same rules, a text left out with its document.
    // The caller reads the texts where there are some: a document the rules did not decide on one by one may
    // come with its data unparsed (discarded).
    QCoro::Task<PlatformResult<TextedQuerySnapshot>> runQueryKeepingTexts(Query query);

    const std::shared_ptr<AccessControl> &access() const { return m_access; }

private:
    QCoro::Task<PlatformResult<TextedQuerySnapshot>> runCheckedQuery(Query query, bool keepTexts);

    std::shared_ptr<DocumentStore> m_store;
    std::shared_ptr<AccessControl> m_access;
    const AccessRules *m_rules;
};

// File storage checked by the storage areas of the access rules: "<area>/<school id>/..." (metadata paths
// included). Objects larger than kMaxObjectBytes are refused.
class AuthorizedFileStorage : public FileStorage
{
public:
    // `records`: the unchecked document store the rules' records of files are read from (a catalogued
    // document's entry); without one such a record counts as unreadable.
    AuthorizedFileStorage(std::shared_ptr<FileStorage> storage, std::shared_ptr<AccessControl> access,
                          const AccessRules *rules = nullptr, std::shared_ptr<DocumentStore> records = nullptr);

    QCoro::Task<PlatformResult<StorageObject>> putData(QString path, QByteArray data,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<StorageObject>> putFile(QString path, QString localFile,
                                                       QString contentType = {}) override;
    QCoro::Task<PlatformResult<QString>> getDownloadUrl(QString path) override;
    QCoro::Task<PlatformResult<StorageObject>> getMetadata(QString path) override;
    QCoro::Task<PlatformResult<void>> deleteObject(QString path) override;
    bool isOwnDownloadUrl(const QUrl &url) const override { return m_storage->isOwnDownloadUrl(url); }
    QString storagePathOf(const QUrl &url) const override { return m_storage->storagePathOf(url); }

private:
    QCoro::Task<PlatformResult<void>> check(QString path, bool write);

    std::shared_ptr<FileStorage> m_storage;
    std::shared_ptr<AccessControl> m_access;
    const AccessRules *m_rules;
    std::shared_ptr<DocumentStore> m_records;
};

// Push messaging whose topic subscriptions are checked: the caller's role and school only.
class AuthorizedPushMessaging : public PushMessaging
{
public:
    AuthorizedPushMessaging(std::shared_ptr<PushMessaging> messaging, std::shared_ptr<AccessControl> access);

    QCoro::Task<PlatformResult<PushAuthorizationStatus>> requestPermission(bool alert = true, bool badge = true,
                                                                           bool sound = true) override;
    PushAuthorizationStatus authorizationStatus() const override;
    void setForegroundNotificationPresentationOptions(bool alert, bool badge, bool sound) override;
    QCoro::Task<PlatformResult<QString>> getToken() override;
    QCoro::Task<PlatformResult<void>> deleteToken() override;
    ServiceSubscription onTokenRefresh(TokenHandler handler) override;
    QCoro::Task<PlatformResult<void>> subscribeToTopic(QString topic) override;
    QCoro::Task<PlatformResult<void>> unsubscribeFromTopic(QString topic) override;
    ServiceSubscription onMessage(MessageHandler handler) override;
    ServiceSubscription onMessageOpenedApp(MessageHandler handler) override;
    QCoro::Task<PlatformResult<std::optional<PushMessage>>> getInitialMessage() override;
    void setBackgroundMessageHandler(MessageHandler handler) override;

private:
    std::shared_ptr<PushMessaging> m_messaging;
    std::shared_ptr<AccessControl> m_access;
};

} // namespace veltra::platform
