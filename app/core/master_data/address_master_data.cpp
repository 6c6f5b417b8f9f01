#include "core/master_data/address_master_data.h"

#include "core/master_data/india_post_pincode_fallback.h"
#include "core/master_data/master_data_files.h"
#include "veltra/foundation/deployment_settings.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QSet>

namespace veltra::master_data {

namespace {

constexpr int kMasterDataSearchLimit = 20;

} // namespace

using detail::masterDataText;

PincodeRecord pincodeRecordFromMap(const Json &map)
{
    return PincodeRecord {masterDataText(map, "pin"), masterDataText(map, "state"), masterDataText(map, "district"),
                          masterDataText(map, "city"), masterDataText(map, "postOffice")};
}

void MasterDataCache::replace(std::vector<Json> newStates, std::vector<Json> newDistricts,
                              std::vector<Json> newCountries, const std::vector<Json> &pins)
{
    states = std::move(newStates);
    districts = std::move(newDistricts);
    countries = std::move(newCountries);
    pinIndex.clear();
    for (const Json &pin : pins) {
        PincodeRecord record = pincodeRecordFromMap(pin);
        if (!record.pin.isEmpty()) {
            pinIndex[record.pin].push_back(std::move(record));
        }
    }
    isLoaded = true;
}

AddressMasterDataService::AddressMasterDataService(QString assetRoot, QString pincodeBaseUrl,
                                                   std::chrono::milliseconds lookupLimit)
    : m_assetRoot(std::move(assetRoot))
    , m_cache(std::make_shared<MasterDataCache>())
    , m_fallback(std::make_unique<IndiaPostPincodeFallback>(std::move(pincodeBaseUrl), lookupLimit))
{
}

AddressMasterDataService::~AddressMasterDataService() = default;

std::shared_ptr<AddressMasterDataService> AddressMasterDataService::createDefault()
{
    return std::make_shared<AddressMasterDataService>(QStringLiteral(":/"), DeploymentSettings::pincodeBaseUrl());
}

bool AddressMasterDataService::isLoaded() const
{
    return m_cache->isLoaded;
}

QCoro::Task<> AddressMasterDataService::ensureLoaded()
{
    if (m_cache->isLoaded) {
        co_return;
    }
    (void)co_await m_loading.run([this] { return load(); });
}

QCoro::Task<bool> AddressMasterDataService::load()
{
    const auto cache = m_cache;
    const QString root = m_assetRoot;
    detail::MasterDataFiles files = co_await detail::readMasterDataFiles(root);
    if (!files.failure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("MasterDataLoader failed: ") + files.failure + QStringLiteral("\n(no stack trace)");
        cache->replace({}, {}, {}, {});
        m_version = MasterDataVersion::defaults().version;
        co_return true;
    }
    const auto count = [&](const char *key) { return QString::number(files.lists[QString::fromLatin1(key)].size()); };
    qDebug().noquote() << QStringLiteral("MasterDataLoader ready v=") + files.version + QStringLiteral(" states=") + count("states")
            + QStringLiteral(" districts=") + count("districts") + QStringLiteral(" cities=") + count("cities")
            + QStringLiteral(" countries=") + count("countries") + QStringLiteral(" pins=") + count("pincodes");
    m_version = files.version;
    cache->replace(std::move(files.lists[QStringLiteral("states")]), std::move(files.lists[QStringLiteral("districts")]),
                   std::move(files.lists[QStringLiteral("countries")]), files.lists[QStringLiteral("pincodes")]);
    co_return true;
}

namespace {

// A name as typed on any keyboard: without accents, case folded ("Mahārāshtra" is found by "maharashtra").
QString foldedName(const QString &name)
{
    QString plain;
    for (const QChar c : name.normalized(QString::NormalizationForm_KD)) {
        if (c.category() != QChar::Mark_NonSpacing) {
            plain += c;
        }
    }
    return plain.toCaseFolded();
}

} // namespace

QStringList AddressMasterDataService::filterNames(const QStringList &candidates, const QString &query)
{
    const QString q = foldedName(query.trimmed());
    if (q.isEmpty()) {
        return candidates.mid(0, kMasterDataSearchLimit);
    }
    QStringList starts;
    QStringList contains;
    for (const QString &name : candidates) {
        const QString lower = foldedName(name);
        if (lower.startsWith(q)) {
            starts << name;
        } else if (lower.contains(q)) {
            contains << name;
        }
    }
    return (starts + contains).mid(0, kMasterDataSearchLimit);
}

QStringList AddressMasterDataService::searchCountries(const QString &query) const
{
    QStringList names;
    for (const Json &country : m_cache->countries) {
        const QString name = masterDataText(country, "name");
        if (!name.isEmpty()) {
            names << name;
        }
    }
    return filterNames(names, query);
}

QStringList AddressMasterDataService::stateNames() const
{
    QStringList names;
    for (const Json &state : m_cache->states) {
        const QString name = masterDataText(state, "name");
        if (!name.isEmpty()) {
            names << name;
        }
    }
    return names;
}

QStringList AddressMasterDataService::searchStates(const QString &query) const
{
    return filterNames(stateNames(), query);
}

QStringList AddressMasterDataService::districtsForState(const QString &rawState) const
{
    const QString state = rawState.trimmed();
    std::optional<QString> code;
    bool resolved = false;
    for (const Json &record : m_cache->states) {
        const bool hasCode = record.is_object() && record.contains("code") && !record["code"].is_null();
        if (hasCode && masterDataText(record, "code") == state) {
            code = state;
            resolved = true;
            break;
        }
        if (masterDataText(record, "name").compare(state, Qt::CaseInsensitive) == 0) {
            code = hasCode ? std::optional<QString>(masterDataText(record, "code")) : std::nullopt;
            resolved = true;
            break;
        }
    }
    if (!resolved && state.size() == 2) {
        code = state.toUpper();
    }
    QStringList names;
    for (const Json &district : m_cache->districts) {
        const QString name = masterDataText(district, "name");
        if (name.isEmpty()) {
            continue;
        }
        const bool hasStateCode = district.is_object() && district.contains("stateCode") && !district["stateCode"].is_null();
        const std::optional<QString> districtCode = hasStateCode ? std::optional<QString>(masterDataText(district, "stateCode"))
                                                                 : std::nullopt;
        if (districtCode == code || masterDataText(district, "state").compare(state, Qt::CaseInsensitive) == 0) {
            names << name;
        }
    }
    return names;
}

QStringList AddressMasterDataService::searchDistricts(const QString &query, const QString &state) const
{
    if (state.trimmed().isEmpty()) {
        QStringList names;
        for (const Json &district : m_cache->districts) {
            const QString name = masterDataText(district, "name");
            if (!name.isEmpty()) {
                names << name;
            }
        }
        return filterNames(names, query);
    }
    return filterNames(districtsForState(state), query);
}

std::vector<PincodeRecord> AddressMasterDataService::lookupPincode(const QString &rawPin) const
{
    const QString pin = rawPin.trimmed();
    if (pin.size() != 6) {
        return {};
    }
    return m_cache->pinIndex.value(pin);
}

QCoro::Task<std::vector<PincodeRecord>> AddressMasterDataService::resolvePincode(QString pin)
{
    co_await ensureLoaded();
    const std::vector<PincodeRecord> local = lookupPincode(pin);
    std::vector<PincodeRecord> online;
    try {
        online = co_await m_fallback->lookup(pin);
    } catch (const std::exception &) {
        online.clear();
    }
    if (local.empty()) {
        co_return online;
    }
    if (online.empty()) {
        co_return local;
    }
    std::vector<PincodeRecord> merged;
    QSet<QString> seen;
    for (const std::vector<PincodeRecord> *list : {&local, static_cast<const std::vector<PincodeRecord> *>(&online)}) {
        for (const PincodeRecord &record : *list) {
            const QString key = record.postOffice.trimmed().toLower() + QLatin1Char('|') + record.city.trimmed().toLower();
            if (key == QLatin1String("|") || seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            merged.push_back(record);
        }
    }
    co_return merged;
}

} // namespace veltra::master_data
