#pragma once

// A document store in front of another that hands every call to the store behind: a test's store derives from it
// and overrides only the calls it watches or refuses.
#include "veltra/platform/forwarding_document_store.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>

namespace veltra::test {

class ForwardingStore : public platform::ForwardingDocumentStore
{
public:
    explicit ForwardingStore(std::shared_ptr<platform::DocumentStore> inner)
        : m_inner(std::move(inner))
    {
    }

protected:
    std::shared_ptr<platform::DocumentStore> target() const override { return m_inner; }

    std::shared_ptr<platform::DocumentStore> m_inner;
};

} // namespace veltra::test
