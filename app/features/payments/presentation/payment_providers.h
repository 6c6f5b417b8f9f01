#pragma once

#include "core/providers/provider.h"

#include <memory>

namespace veltra::payment {

class PaymentService;

// The payment desk's service of the signed-in user: the checked cloud documents, the fee collection
// service, the gateways of the default settings (simulated until their secrets are configured) and the
// audit logger.
extern const providers::Provider<std::shared_ptr<PaymentService>> paymentServiceProvider;

} // namespace veltra::payment
