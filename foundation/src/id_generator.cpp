/*
 * Produces identifiers through one replaceable, process-wide generator. Callers go through
 * instance(); the random generator serves until setInstance installs another, such as the
 * sequential one, whose output is predictable.
 */
#include "veltra/foundation/id_generator.h"

#include <QRandomGenerator>

namespace veltra {

namespace {
std::shared_ptr<IdGenerator> &idGeneratorSlot()
{
    static std::shared_ptr<IdGenerator> generator = std::make_shared<RandomIdGenerator>();
    return generator;
}
} // namespace

IdGenerator &IdGenerator::instance()
{
    return *idGeneratorSlot();
}

void IdGenerator::setInstance(std::shared_ptr<IdGenerator> generator)
{
    // Null brings back a random generator, so the slot is never left empty. The old generator dies
    // here if nothing else owns it, so references taken from instance() must not outlive the swap.
    idGeneratorSlot() = generator ? std::move(generator) : std::make_shared<RandomIdGenerator>();
}

QString RandomIdGenerator::uuidV4()
{
    quint8 bytes[16];
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes),
                                         reinterpret_cast<quint32 *>(bytes + 16));
    // Sets the version 4 and variant bits and keeps the rest random: 0xF3 becomes 0x43 here, and
    // 0xFF becomes 0xBF below.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.append(QLatin1Char('-'));
        }
        out.append(QLatin1Char(hex[bytes[i] >> 4]));
        out.append(QLatin1Char(hex[bytes[i] & 0x0F]));
    }
    return out;
}

QString RandomIdGenerator::cloudId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve(20);
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < 20; ++i) {
        out.append(QLatin1Char(alphabet[rng->bounded(62)]));
    }
    return out;
}

QString SequentialIdGenerator::uuidV4()
{
    // Both id kinds draw on this counter: with m_next at 10, this ends in 00000000000a and a
    // following cloudId() ends in 11.
    const quint64 n = m_next++;
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 16, QLatin1Char('0'));
}

QString SequentialIdGenerator::cloudId()
{
    const quint64 n = m_next++;
    return QStringLiteral("id%1").arg(n, 18, 10, QLatin1Char('0'));
}

} // namespace veltra
