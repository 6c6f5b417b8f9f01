/*
 * Writes audit entries and school notices on behalf of the workflow services. Both coroutines skip
 * quietly when their collaborator is not set, and turn a failed result or a std::exception into a
 * printed warning, so the caller carries on.
 */
#include "features/inventory/domain/campus_workflow_support.h"

#include "core/enterprise/audit_logger.h"
#include "core/enterprise/campus_notice_publisher.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>

namespace veltra::campus {

std::optional<QString> CampusSideEffects::userId() const
{
    // Calling an empty std::function throws, so an unset callback is answered as nobody signed in.
    return actingUserId ? actingUserId() : std::nullopt;
}

QCoro::Task<> CampusSideEffects::audited(QString action, QString module, QString details) const
{
    // The entry is skipped when the callback is set and names no user. With no callback at all the
    // entry is still written.
    if (!audit || (actingUserId && !actingUserId())) {
        co_return;
    }
    auto logger = audit;
    try {
        const auto logged = co_await logger->log(action, module, details);
        if (!logged) {
            const QString unwritten = QStringLiteral("[CampusAudit] %1 not written: %2").arg(action, logged.error().toString());
            // Audit failures are also reported to the failure watch; a notice that fails is only
            // printed.
            platform::noteWatchedFailure(unwritten);
            qWarning().noquote() << unwritten;
        }
    } catch (const std::exception &error) {
        const QString unwritten = QStringLiteral("[CampusAudit] %1 not written: %2").arg(action, QString::fromUtf8(error.what()));
        platform::noteWatchedFailure(unwritten);
        qWarning().noquote() << unwritten;
    }
}

QCoro::Task<> CampusSideEffects::publish(QString schoolId, QString title, QString content, QString priority) const
{
    if (!notices) {
        co_return;
    }
    // The copy keeps the publisher alive during the await.
    auto publisher = notices;
    try {
        enterprise::CampusNotice notice;
        notice.schoolId = schoolId;
        notice.title = title;
        notice.content = content;
        notice.priority = priority;
        const auto published = co_await publisher->publish(std::move(notice));
        if (!published) {
            qWarning().noquote() << QStringLiteral("[CampusNotice] %1 not published: %2").arg(title, published.error().message());
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[CampusNotice] %1 not published: %2").arg(title, QString::fromUtf8(error.what()));
    }
}

} // namespace veltra::campus
