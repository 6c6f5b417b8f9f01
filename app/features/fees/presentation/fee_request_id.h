#pragma once

#include "veltra/foundation/id_generator.h"

#include <QString>

namespace veltra::fees {

// The id of a desk request that collects or refunds money. Made when the request is first sent and sent again
// with every try of the same request (the same payment or fee, the same amount), so that a try whose answer
// was lost is written once by the back end; `done` once an answer came that ends the request.
class FeeRequestId
{
public:
    QString take(const QString &request)
    {
        if (m_id.isEmpty() || request != m_request) {
            m_request = request;
            m_id = IdGenerator::instance().uuidV4().remove(QLatin1Char('-'));
        }
        return m_id;
    }
    void done()
    {
        m_request.clear();
        m_id.clear();
    }

private:
    QString m_request;
    QString m_id;
};

} // namespace veltra::fees
