#pragma once

#include "core/enterprise/campus_notice_publisher.h"

#include <functional>
#include <memory>

namespace veltra::communications {
class CommunicationPlatformService;
}

namespace veltra::inventory {

// Publishes the notices of campus operations on the school's notice board through the notice service, each
// with its published school-wide lifecycle. The service is asked for at every notice.
class CampusNoticeAdapter : public enterprise::CampusNoticePublisher
{
public:
    using ServiceSource = std::function<std::shared_ptr<communications::CommunicationPlatformService>()>;

    explicit CampusNoticeAdapter(ServiceSource service);
    QCoro::Task<Result<void>> publish(enterprise::CampusNotice notice) override;

private:
    ServiceSource m_service;
};

} // namespace veltra::inventory
