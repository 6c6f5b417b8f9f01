#pragma once

#include "veltra/platform/forwarding_document_store.h"

#include <memory>

namespace veltra::platform {
class CloudCore;
}

namespace veltra::platform::detail {

// The document store that the plugin publishes: it serves the default app of the cloud core, and answers
// "unavailable" while the back end has not been initialised.
class DefaultAppDocumentStore : public ForwardingDocumentStore
{
public:
    explicit DefaultAppDocumentStore(std::shared_ptr<CloudCore> core);

    bool decidesAccessRules() const override { return target()->decidesAccessRules(); }

protected:
    std::shared_ptr<DocumentStore> target() const override;

private:
    std::shared_ptr<CloudCore> m_core;
};

} // namespace veltra::platform::detail
