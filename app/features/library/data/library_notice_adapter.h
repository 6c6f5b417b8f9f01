#pragma once

#include "features/library/domain/library_notice_publisher.h"

#include <functional>
#include <memory>

namespace veltra::communications {
class CommunicationPlatformService;
}

namespace veltra::library {

// Publishes the library's notices on the school's notice board through the notice service, each with its
// published school-wide lifecycle. The service is asked for at every notice (none: the notice is dropped).
class LibraryNoticeAdapter : public LibraryNoticePublisher
{
public:
    using ServiceSource = std::function<std::shared_ptr<communications::CommunicationPlatformService>()>;

    explicit LibraryNoticeAdapter(ServiceSource service);
    QCoro::Task<> publish(LibraryNotice notice) override;

private:
    ServiceSource m_service;
};

} // namespace veltra::library
