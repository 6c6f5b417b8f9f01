/*
 * Provides simulated message channels and the registry that finds them. The four mock classes
 * differ only in the id prefix, delay and flag they pass to the shared send, which waits and then
 * reports success without reading the message. buildDefaultChannelRegistry ties one mock to each
 * of four channels, and callers look them up through providerFor.
 */
#include "core/services/communication/providers/communication_channel_provider.h"

#include "veltra/foundation/id_generator.h"

#include <qcoro/qcorotimer.h>

namespace veltra::communication {

using namespace std::chrono_literals;

SimulatedChannelProvider::SimulatedChannelProvider(QString idPrefix, std::chrono::milliseconds delay, bool simulated)
    : m_idPrefix(std::move(idPrefix))
    , m_delay(delay)
    , m_simulated(simulated)
{
}

QCoro::Task<SendResult> SimulatedChannelProvider::send(OutboundMessage)
{
    // The id and flag are taken before the wait, so that no member is read after the coroutine
    // resumes, when the provider may be gone.
    const QString id = m_idPrefix + IdGenerator::instance().uuidV4();
    const bool simulated = m_simulated;
    co_await QCoro::sleepFor(m_delay);
    co_return SendResult::ok(id, simulated);
}

MockWhatsAppProvider::MockWhatsAppProvider()
    : SimulatedChannelProvider(QStringLiteral("wa_mock_"), 40ms, true)
{
}
MockSmsProvider::MockSmsProvider()
    : SimulatedChannelProvider(QStringLiteral("sms_mock_"), 30ms, true)
{
}
MockEmailProvider::MockEmailProvider()
    : SimulatedChannelProvider(QStringLiteral("email_mock_"), 35ms, true)
{
}
MockPushProvider::MockPushProvider()
    : SimulatedChannelProvider(QStringLiteral("fcm_mock_"), 20ms, false)
{
}

void ChannelProviderRegistry::registerProvider(CommunicationChannel channel,
                                               std::shared_ptr<CommunicationChannelProvider> provider)
{
    // A second registration for the same channel replaces the first.
    m_providers[channel] = std::move(provider);
}

std::shared_ptr<CommunicationChannelProvider> ChannelProviderRegistry::providerFor(CommunicationChannel channel) const
{
    const auto it = m_providers.find(channel);
    return it == m_providers.end() ? nullptr : it->second;
}

std::shared_ptr<ChannelProviderRegistry> buildDefaultChannelRegistry()
{
    // A channel that is not registered here gives null from providerFor.
    auto registry = std::make_shared<ChannelProviderRegistry>();
    registry->registerProvider(CommunicationChannel::whatsapp, std::make_shared<MockWhatsAppProvider>());
    registry->registerProvider(CommunicationChannel::sms, std::make_shared<MockSmsProvider>());
    registry->registerProvider(CommunicationChannel::email, std::make_shared<MockEmailProvider>());
    registry->registerProvider(CommunicationChannel::fcm, std::make_shared<MockPushProvider>());
    return registry;
}

} // namespace veltra::communication
