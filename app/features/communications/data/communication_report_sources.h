#pragma once

#include <memory>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::reporting {
class ReportDataSource;
}

namespace veltra::communications {

// Serves the "messages" reports from the cloud documents of the school: one row per notice ("kind"
// "notice": "title", "type", "priority", "audience", "status" of its lifecycle, "published" without one,
// and "reads", the number of read receipts) and one per delivery-log entry ("kind" "delivery": "channel",
// "status", "subject", "count" 1).
void registerCommunicationReportSources(reporting::ReportDataSource &source,
                                        std::shared_ptr<platform::DocumentStore> documents);

} // namespace veltra::communications
