#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace veltra::enterprise {

enum class AttachmentQueueStatus { pending, uploading, completed, failed };

struct OfflineAttachmentItem
{
    QString id;
    QString localPath;
    QString entityType;
    QString entityId;
    QString fileName;
    QString mimeType = QStringLiteral("application/octet-stream");
    QString schoolId;
    Timestamp createdAt;
    AttachmentQueueStatus status = AttachmentQueueStatus::pending;
    qint64 retryCount = 0;
    std::optional<QString> remotePath;
    std::optional<QString> lastError;

    Json toJson() const;
    static OfflineAttachmentItem fromJson(const Json &json);
};

// Files waiting to be uploaded, kept under "enterprise.offline_attachments.v1".
class OfflineAttachmentQueue
{
public:
    static constexpr const char *kPreferenceKey = "enterprise.offline_attachments.v1";
    // Uploads one item and answers its remote path; throws on failure. An empty path fails the item.
    using Uploader = std::function<QCoro::Task<QString>(const OfflineAttachmentItem &)>;

    static OfflineAttachmentQueue &instance();

    QCoro::Task<> ensureLoaded();
    // Answers the number of items completed in this call.
    QCoro::Task<int> processQueue(Uploader upload);
    const std::vector<OfflineAttachmentItem> &items() const { return m_items; }
    void reset();

private:
    OfflineAttachmentQueue() = default;
    void persist();

    bool m_loaded = false;
    std::vector<OfflineAttachmentItem> m_items;
};

} // namespace veltra::enterprise
