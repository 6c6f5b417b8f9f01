/*
 * Copies a library notice into a board notice and awaits its school-wide publication. A missing
 * service, a refused publication or a standard exception ends in a return or a logged warning, so
 * the awaiting library code sees no error.
 */
#include "features/library/data/library_notice_adapter.h"

#include "features/communications/data/communication_platform_service.h"
#include "veltra/foundation/id_generator.h"

#include <QDebug>

namespace veltra::library {

LibraryNoticeAdapter::LibraryNoticeAdapter(ServiceSource service)
    : m_service(std::move(service))
{
}

QCoro::Task<> LibraryNoticeAdapter::publish(LibraryNotice notice)
{
    // Held in the coroutine's frame, this pointer keeps the service alive across the await below.
    std::shared_ptr<communications::CommunicationPlatformService> service;
    try {
        // Calling an empty std::function would throw, so an unset source counts as no service.
        service = m_service ? m_service() : nullptr;
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryNotices] no notice service: ") + QString::fromUtf8(error.what());
    }
    if (!service) {
        co_return;
    }
    communications::Notice board;
    // A given id is kept, and only an empty one is replaced by a new UUID.
    board.id = notice.id.isEmpty() ? IdGenerator::instance().uuidV4() : notice.id;
    board.title = notice.title;
    board.content = notice.content;
    board.date = notice.date;
    board.priority = notice.priority;
    try {
        const auto created = co_await service->publishSchoolWide(std::move(board), notice.schoolId);
        if (!created) {
            qWarning().noquote() << QStringLiteral("[LibraryNotices] notice not published: ") + created.error().toString();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryNotices] notice not published: ") + QString::fromUtf8(error.what());
    }
}

} // namespace veltra::library
