#pragma once

#include "core/services/communication/communication_models.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>

namespace veltra::communication {

// One channel as campaigns see it.
class CommunicationChannelProvider
{
public:
    virtual ~CommunicationChannelProvider() = default;
    virtual QCoro::Task<SendResult> send(OutboundMessage message) = 0;
};

// A provider that sends nothing and always succeeds after a short delay, with an id of its own prefix.
class SimulatedChannelProvider : public CommunicationChannelProvider
{
public:
    SimulatedChannelProvider(QString idPrefix, std::chrono::milliseconds delay, bool simulated);
    QCoro::Task<SendResult> send(OutboundMessage message) override;

private:
    QString m_idPrefix;
    std::chrono::milliseconds m_delay;
    bool m_simulated;
};

class MockWhatsAppProvider : public SimulatedChannelProvider
{
public:
    MockWhatsAppProvider();
};
class MockSmsProvider : public SimulatedChannelProvider
{
public:
    MockSmsProvider();
};
class MockEmailProvider : public SimulatedChannelProvider
{
public:
    MockEmailProvider();
};
class MockPushProvider : public SimulatedChannelProvider
{
public:
    MockPushProvider();
};

class ChannelProviderRegistry
{
public:
    void registerProvider(CommunicationChannel channel, std::shared_ptr<CommunicationChannelProvider> provider);
    // The provider of the channel, or null.
    std::shared_ptr<CommunicationChannelProvider> providerFor(CommunicationChannel channel) const;

private:
    std::map<CommunicationChannel, std::shared_ptr<CommunicationChannelProvider>> m_providers;
};

// Every channel mapped to its simulated provider.
std::shared_ptr<ChannelProviderRegistry> buildDefaultChannelRegistry();

} // namespace veltra::communication
