#include "features/library/data/library_notice_adapter.h"

#include "features/communications/data/communication_platform_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QDebug>

namespace veltra::library {

LibraryNoticeAdapter::LibraryNoticeAdapter(ServiceSource service)
    : m_service(std::move(service))
{
}

QCoro::Task<> LibraryNoticeAdapter::publish(LibraryNotice notice)
{
    std::shared_ptr<communications::CommunicationPlatformService> service;
    try {
        service = m_service ? m_service() : nullptr;
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryNotices] no notice service: ") + QString::fromUtf8(error.what());
    }
    if (!service) {
        co_return;
    }
    const QDateTime now = Clock::instance().now();
    communications::Notice board;
    board.id = notice.id.isEmpty() ? IdGenerator::instance().uuidV4() : notice.id;
    board.title = notice.title;
    board.content = notice.content;
    board.date = notice.date.isValid() ? notice.date : now;
    board.priority = notice.priority;
    board.audience = QStringLiteral("All");
    board.type = QStringLiteral("Notice");

    communications::NoticeLifecycle lifecycle;
    lifecycle.noticeId = board.id;
    lifecycle.schoolId = notice.schoolId;
    lifecycle.status = communications::NoticeLifecycleStatus::published;
    lifecycle.scope = QStringLiteral("school");
    lifecycle.publishedAt = now;
    lifecycle.pinned = false;
    // The lifecycle stays "Normal" whatever the notice's own priority.
    lifecycle.priority = QStringLiteral("Normal");
    try {
        const auto created = co_await service->createWithLifecycle(std::move(board), std::move(lifecycle));
        if (!created) {
            qWarning().noquote() << QStringLiteral("[LibraryNotices] notice not published: ") + created.error().toString();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryNotices] notice not published: ") + QString::fromUtf8(error.what());
    }
}

} // namespace veltra::library
