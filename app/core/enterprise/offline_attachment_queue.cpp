/*
 * Keeps attachments that wait for upload in memory and in the preference store, and sends them
 * through an uploader that the caller supplies. processQueue() loads the stored list if needed,
 * uploads pending and failed items one at a time and notes each result in m_items. persist() then
 * writes back the unfinished items, so completed ones stay visible in items() until reset() but
 * leave the stored list. The preference store has to be set before the first load.
 */
#include "core/enterprise/offline_attachment_queue.h"

#include "core/enterprise/enterprise_environment.h"
#include "core/enterprise/enterprise_logger.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

namespace veltra::enterprise {

namespace {

// These texts are the stored form, and fromJson() compares against the same ones. A text changed
// only here would read back as pending.
QString statusName(AttachmentQueueStatus status)
{
    switch (status) {
    case AttachmentQueueStatus::pending:
        return QStringLiteral("pending");
    case AttachmentQueueStatus::uploading:
        return QStringLiteral("uploading");
    case AttachmentQueueStatus::completed:
        return QStringLiteral("completed");
    case AttachmentQueueStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString attachmentTextOr(const Json &json, const char *key, const QString &fallback = {})
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : fallback;
}

// An absent text is written as null, which fromJson() reads back as absent because it accepts only
// strings.
Json attachmentOptionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json();
}

} // namespace

Json OfflineAttachmentItem::toJson() const
{
    return Json {{"id", id.toStdString()},
                 {"localPath", localPath.toStdString()},
                 {"entityType", entityType.toStdString()},
                 {"entityId", entityId.toStdString()},
                 {"fileName", fileName.toStdString()},
                 {"mimeType", mimeType.toStdString()},
                 {"schoolId", schoolId.toStdString()},
                 {"createdAt", createdAt.toLocalIso().toStdString()},
                 {"status", statusName(status).toStdString()},
                 {"retryCount", retryCount},
                 {"remotePath", attachmentOptionalText(remotePath)},
                 {"lastError", attachmentOptionalText(lastError)}};
}

OfflineAttachmentItem OfflineAttachmentItem::fromJson(const Json &json)
{
    OfflineAttachmentItem item;
    item.id = attachmentTextOr(json, "id");
    item.localPath = attachmentTextOr(json, "localPath");
    item.entityType = attachmentTextOr(json, "entityType");
    item.entityId = attachmentTextOr(json, "entityId");
    item.fileName = attachmentTextOr(json, "fileName");
    item.mimeType = attachmentTextOr(json, "mimeType", QStringLiteral("application/octet-stream"));
    item.schoolId = attachmentTextOr(json, "schoolId");
    const auto created = Timestamp::parseIso(attachmentTextOr(json, "createdAt"));
    // A missing or unreadable date becomes the time of loading, which the next persist() stores
    // for an unfinished item.
    item.createdAt = created ? *created : Timestamp::now();
    const QString status = attachmentTextOr(json, "status");
    // A missing or unknown status falls through to pending, so the item is offered for upload.
    item.status = status == QLatin1String("uploading") ? AttachmentQueueStatus::uploading
        : status == QLatin1String("completed")         ? AttachmentQueueStatus::completed
        : status == QLatin1String("failed")            ? AttachmentQueueStatus::failed
                                                       : AttachmentQueueStatus::pending;
    // Only a JSON integer counts; 2.0 or "2" gives 0.
    item.retryCount = json.contains("retryCount") && json["retryCount"].is_number_integer()
        ? json["retryCount"].get<qint64>()
        : 0;
    // The check comes first because attachmentTextOr() answers an empty string for a missing key,
    // which would set the optional.
    if (json.contains("remotePath") && json["remotePath"].is_string()) {
        item.remotePath = attachmentTextOr(json, "remotePath");
    }
    if (json.contains("lastError") && json["lastError"].is_string()) {
        item.lastError = attachmentTextOr(json, "lastError");
    }
    return item;
}

OfflineAttachmentQueue &OfflineAttachmentQueue::instance()
{
    static OfflineAttachmentQueue queue;
    return queue;
}

// Touches memory only: the stored list stays and is read again by the next ensureLoaded().
void OfflineAttachmentQueue::reset()
{
    m_loaded = false;
    m_items.clear();
}

QCoro::Task<> OfflineAttachmentQueue::ensureLoaded()
{
    if (m_loaded) {
        co_return;
    }
    // Set before reading, so a missing or unreadable list is not tried again until reset().
    m_loaded = true;
    const auto preferences = EnterpriseEnvironment::preferences();
    const auto text
        = preferences ? preferences->getString(QString::fromLatin1(kPreferenceKey)) : std::nullopt;
    if (!text) {
        co_return;
    }
    try {
        const Json stored = json::parseTextOrThrow(text->toStdString());
        if (!stored.is_array()) {
            throw std::runtime_error("the stored attachment queue is not a list");
        }
        // Filled aside and moved over at the end, so an exception halfway leaves m_items
        // unchanged.
        std::vector<OfflineAttachmentItem> items;
        for (const Json &entry : stored) {
            items.push_back(OfflineAttachmentItem::fromJson(entry.is_object() ? entry : Json::object()));
        }
        m_items = std::move(items);
    } catch (const std::exception &error) {
        // Malformed text and a value that is not a list both end here; the caller sees no
        // exception.
        EnterpriseLogger::warning(QStringLiteral("attachment queue load failed"),
                                  Json {{"error", std::string(error.what())}});
    }
}

// Take one pending item, one failed with retryCount 2 and one completed. If the first upload
// succeeds and the second throws, the call answers 1, the second item has retryCount 3, and only
// that item is stored.
QCoro::Task<int> OfflineAttachmentQueue::processQueue(Uploader upload)
{
    co_await ensureLoaded();
    int completed = 0;
    // A copy, because m_items can change while an upload is suspended, for example through
    // reset(), and that would break a loop over it.
    const auto snapshot = m_items;
    for (const auto &original : snapshot) {
        // Failed items are tried again on each call; retryCount is only counted and does not stop
        // them.
        if (original.status != AttachmentQueueStatus::pending
            && original.status != AttachmentQueueStatus::failed) {
            continue;
        }
        // Looks the item up by id each time, since a pointer kept across the co_await could
        // dangle. Ids have to be unique, as only the first match is updated.
        const auto find = [this, &original]() -> OfflineAttachmentItem * {
            for (auto &item : m_items) {
                if (item.id == original.id) {
                    return &item;
                }
            }
            return nullptr;
        };
        if (auto *item = find()) {
            // Shows in items() during the upload; this call stores nothing before its loop has
            // ended.
            item->status = AttachmentQueueStatus::uploading;
        }
        std::optional<QString> remote;
        std::optional<QString> failure;
        try {
            // The uploader gets a reference into the snapshot, which lives in this coroutine's
            // frame and so outlasts the suspension.
            remote = co_await upload(original);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        // An empty answer is no location at all: recording it as uploaded would lose the file.
        if (remote && remote->isEmpty()) {
            remote.reset();
            failure = QStringLiteral("Upload returned no file location");
        }
        // The list may have been emptied during the upload; the result then has no item to go to
        // and is not counted.
        auto *item = find();
        if (!item) {
            continue;
        }
        if (remote) {
            item->remotePath = remote;
            item->status = AttachmentQueueStatus::completed;
            // Removes the error of an earlier failed attempt.
            item->lastError.reset();
            ++completed;
        } else {
            item->status = AttachmentQueueStatus::failed;
            ++item->retryCount;
            item->lastError = failure;
            EnterpriseLogger::warning(
                QStringLiteral("attachment upload failed"),
                Json {{"id", item->id.toStdString()}, {"error", item->lastError.value_or(QString()).toStdString()}});
        }
    }
    persist();
    co_return completed;
}

void OfflineAttachmentQueue::persist()
{
    const auto preferences = EnterpriseEnvironment::preferences();
    if (!preferences) {
        return;
    }
    // Starts as an array so that an empty queue is stored as [] and not as null, which
    // ensureLoaded() would refuse.
    Json list = Json::array();
    for (const auto &item : m_items) {
        if (item.status != AttachmentQueueStatus::completed) {
            list.push_back(item.toJson());
        }
    }
    preferences->setString(QString::fromLatin1(kPreferenceKey), QString::fromStdString(json::dumpText(list)));
}

} // namespace veltra::enterprise
