#include "core/enterprise/audit_logger.h"

#include "veltra/platform/access_control.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

namespace veltra::enterprise {

namespace {

const QString kCollection = QStringLiteral("audit_logs");

std::optional<QString> textField(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return QString();
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<platform::AccessSubject> auditSubjectOf(std::shared_ptr<platform::AccessControl> access)
{
    if (!access) {
        co_return platform::AccessSubject {};
    }
    co_return co_await access->subject();
}

QCoro::Task<platform::AccessSubject> auditFixedSubject(platform::AccessSubject subject)
{
    co_return subject;
}

} // namespace

AuditLogger::AuditLogger(std::shared_ptr<platform::DocumentStore> documents,
                         std::shared_ptr<platform::AccessControl> access)
    : m_documents(std::move(documents))
    , m_subject([access = std::move(access)] { return auditSubjectOf(access); })
{
}

AuditLogger::AuditLogger(std::shared_ptr<platform::DocumentStore> documents, SubjectSource subject)
    : m_documents(std::move(documents))
    , m_subject(std::move(subject))
{
}

AuditLogger::SubjectSource AuditLogger::fixedSubject(platform::AccessSubject subject)
{
    return [subject = std::move(subject)] { return auditFixedSubject(subject); };
}

QCoro::Task<platform::PlatformResult<void>> AuditLogger::log(QString action, QString module, QString details)
{
    platform::AccessSubject subject;
    if (m_subject) {
        subject = co_await m_subject();
    }
    if (!subject.signedIn()) {
        platform::noteWatchedFailure(QStringLiteral("audit entry %1 not written: no one is signed in").arg(action));
        co_return platform::platformError(
            QStringLiteral("unauthenticated"), QStringLiteral("an audit entry is written by a signed-in account"));
    }
    const QString schoolId = subject.effectiveSchool().trimmed();
    if (schoolId.isEmpty()) {
        platform::noteWatchedFailure(QStringLiteral("audit entry %1 not written: no school").arg(action));
        co_return platform::platformError(
            QStringLiteral("invalid-argument"), QStringLiteral("an audit entry needs the school it belongs to"));
    }
    const QString path = m_documents->newDocumentPath(kCollection);
    Json data = Json::object();
    data["schoolId"] = schoolId.toStdString();
    data["userId"] = subject.uid.toStdString();
    data["role"] = subject.role.toStdString();
    data["action"] = action.toStdString();
    data["module"] = module.toStdString();
    data["details"] = details.toStdString();
    data["timestamp"] = platform::cloud::timestampValue(Timestamp::now());
    auto written = co_await m_documents->set(path, std::move(data));
    if (!written) {
        // The work it records stands; its callers only log this, so a test of the work hears of it.
        platform::noteWatchedFailure(QStringLiteral("audit entry %1 of %2 not written: %3")
                                         .arg(action, subject.role, written.error().toString()));
    }
    co_return written;
}

QCoro::Task<platform::PlatformResult<std::vector<AuditLog>>> AuditLogger::getLogs(QString schoolId)
{
    const platform::Query query = platform::Query(kCollection)
                                      .whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))
                                      .orderBy(QStringLiteral("timestamp"), true)
                                      .limit(kPageSize);
    auto snapshot = co_await m_documents->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    std::vector<AuditLog> logs;
    for (const auto &doc : snapshot->docs) {
        AuditLog entry;
        entry.id = doc.id;
        const std::pair<const char *, QString *> fields[] = {{"schoolId", &entry.schoolId}, {"userId", &entry.userId},
            {"role", &entry.role}, {"action", &entry.action}, {"module", &entry.module}, {"details", &entry.details}};
        for (const auto &[key, target] : fields) {
            const auto text = textField(doc.data, key);
            if (!text) {
                co_return platform::platformError(QStringLiteral("invalid-argument"),
                    QStringLiteral("audit entry %1: %2 is not text").arg(doc.id, QString::fromLatin1(key)));
            }
            *target = *text;
        }
        const auto stamp = doc.data.is_object() && doc.data.contains("timestamp")
            ? platform::cloud::asTimestamp(doc.data["timestamp"])
            : std::nullopt;
        if (!stamp) {
            co_return platform::platformError(QStringLiteral("invalid-argument"),
                QStringLiteral("audit entry %1 has no time stamp").arg(doc.id));
        }
        entry.timestamp = *stamp;
        logs.push_back(std::move(entry));
    }
    co_return logs;
}

} // namespace veltra::enterprise
