#include "features/inventory/data/campus_notice_adapter.h"

#include "features/communications/data/communication_platform_service.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

namespace veltra::inventory {

CampusNoticeAdapter::CampusNoticeAdapter(ServiceSource service)
    : m_service(std::move(service))
{
}

QCoro::Task<Result<void>> CampusNoticeAdapter::publish(enterprise::CampusNotice notice)
{
    try {
        const std::shared_ptr<communications::CommunicationPlatformService> service = m_service ? m_service() : nullptr;
        if (!service) {
            co_return fail(ServerFailure(QStringLiteral("Notice service unavailable")));
        }
        const QDateTime now = Clock::instance().now();
        communications::Notice board;
        board.id = IdGenerator::instance().uuidV4();
        board.title = notice.title;
        board.content = notice.content;
        board.date = now;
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
        // The lifecycle stays "Normal", also for "High" notices.
        lifecycle.priority = QStringLiteral("Normal");
        const auto created = co_await service->createWithLifecycle(std::move(board), std::move(lifecycle));
        if (!created) {
            co_return fail(created.error());
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::inventory
