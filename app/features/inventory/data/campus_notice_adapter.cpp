/*
 * Turns a campus notice into a school-wide notice of the communications service. A service that is
 * not there, a publication it refuses and a standard exception thrown on the way all come back as
 * a failed result.
 */
#include "features/inventory/data/campus_notice_adapter.h"

#include "features/communications/data/communication_platform_service.h"
#include "veltra/foundation/id_generator.h"

namespace veltra::inventory {

CampusNoticeAdapter::CampusNoticeAdapter(ServiceSource service)
    : m_service(std::move(service))
{
}

QCoro::Task<Result<void>> CampusNoticeAdapter::publish(enterprise::CampusNotice notice)
{
    try {
        // An unset source is treated like one that answers null, since calling an empty
        // std::function would throw.
        const std::shared_ptr<communications::CommunicationPlatformService> service = m_service ? m_service() : nullptr;
        if (!service) {
            co_return fail(ServerFailure(QStringLiteral("Notice service unavailable")));
        }
        communications::Notice board;
        // Made anew at each call, so publishing the same campus notice twice hands over two ids.
        board.id = IdGenerator::instance().uuidV4();
        board.title = notice.title;
        board.content = notice.content;
        board.priority = notice.priority;
        const auto created = co_await service->publishSchoolWide(std::move(board), notice.schoolId);
        if (!created) {
            co_return fail(created.error());
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

} // namespace veltra::inventory
