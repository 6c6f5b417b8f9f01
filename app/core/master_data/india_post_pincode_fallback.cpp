#include "core/master_data/india_post_pincode_fallback.h"

#include "core/master_data/master_data_files.h"
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace veltra::master_data {

namespace {

bool pincodeFallbackIsHeadOffice(const PincodeRecord &record)
{
    const QString name = record.postOffice.toLower();
    return name.contains(QLatin1String("head office")) || name.contains(QLatin1String(" h.o"))
        || name.endsWith(QLatin1String(" ho")) || name.contains(QLatin1String("(ho)"));
}

// The post offices of a service answer, head offices first; nothing when the answer is not a success.
std::optional<std::vector<PincodeRecord>> pincodeFallbackOffices(const QByteArray &body, const QString &pin)
{
    using detail::masterDataText;
    const std::optional<Json> parsed = json::parseText(std::string_view(body.constData(), size_t(body.size())));
    if (!parsed) {
        return std::nullopt;
    }
    const Json &decoded = *parsed;
    if (!decoded.is_array() || decoded.empty() || !decoded[0].is_object()
        || masterDataText(decoded[0], "Status").toLower() != QLatin1String("success")
        || !decoded[0].contains("PostOffice") || !decoded[0]["PostOffice"].is_array()
        || decoded[0]["PostOffice"].empty()) {
        return std::nullopt;
    }
    std::vector<PincodeRecord> heads;
    std::vector<PincodeRecord> others;
    for (const Json &office : decoded[0]["PostOffice"]) {
        if (!office.is_object()) {
            continue;
        }
        const QString name = masterDataText(office, "Name");
        const QString district = masterDataText(office, "District");
        const QString state = masterDataText(office, "State");
        const QString block = masterDataText(office, "Block");
        const QString officePin = office.contains("Pincode") && !office["Pincode"].is_null() ? masterDataText(office, "Pincode") : pin;
        if (name.isEmpty() && state.isEmpty()) {
            continue;
        }
        QString locality = block;
        if (locality.isEmpty() || locality.compare(QLatin1String("na"), Qt::CaseInsensitive) == 0) {
            locality = district.isEmpty() ? name : district;
        }
        PincodeRecord record {officePin, state, district, locality, name.isEmpty() ? locality : name};
        (pincodeFallbackIsHeadOffice(record) ? heads : others).push_back(std::move(record));
    }
    heads.insert(heads.end(), others.begin(), others.end());
    return heads;
}

} // namespace

IndiaPostPincodeFallback::IndiaPostPincodeFallback(QString baseUrl, std::chrono::milliseconds timeLimit)
    : m_baseUrl(std::move(baseUrl))
    , m_timeLimit(timeLimit)
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_memo(std::make_shared<QHash<QString, std::vector<PincodeRecord>>>())
{
}

IndiaPostPincodeFallback::~IndiaPostPincodeFallback() = default;

QCoro::Task<std::vector<PincodeRecord>> IndiaPostPincodeFallback::lookup(QString rawPin)
{
    const QString pin = rawPin.trimmed();
    bool numeric = false;
    pin.toInt(&numeric);
    if (pin.size() != 6 || !numeric || m_baseUrl.isEmpty()) {
        co_return std::vector<PincodeRecord> {};
    }
    const auto memo = m_memo;
    if (memo->contains(pin)) {
        co_return memo->value(pin);
    }
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/pincode/") + pin));
    request.setTransferTimeout(int(m_timeLimit.count()));
    QNetworkReply *reply = m_network->get(request);
    auto waiting = qCoro(reply);
    co_await waiting.waitForFinished(m_timeLimit);
    reply->deleteLater();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError
        || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        reply->abort();
        co_return std::vector<PincodeRecord> {};
    }
    std::optional<std::vector<PincodeRecord>> offices;
    try {
        offices = pincodeFallbackOffices(reply->readAll(), pin);
    } catch (const std::exception &) {
        co_return std::vector<PincodeRecord> {};
    }
    if (!offices) {
        co_return std::vector<PincodeRecord> {};
    }
    memo->insert(pin, *offices);
    co_return *offices;
}

} // namespace veltra::master_data
