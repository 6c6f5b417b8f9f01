#include "core/master_data/address_master_data.h"

#include "veltra/foundation/deployment_settings.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QtConcurrent>

namespace veltra::master_data {

namespace {

constexpr int kMasterDataSearchLimit = 20;
const char *const kMasterDataKeys[] = {"states", "districts", "cities", "countries", "pincodes"};

QString masterDataText(const Json &map, const char *key)
{
    if (!map.is_object()) {
        return {};
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

QString masterDataLegacyPath(const QString &key)
{
    static const std::map<QString, QString> legacy {
        {QStringLiteral("states"), QStringLiteral("assets/master_data/india_states.json")},
        {QStringLiteral("districts"), QStringLiteral("assets/master_data/india_districts.json")},
        {QStringLiteral("cities"), QStringLiteral("assets/master_data/india_cities.json")},
        {QStringLiteral("countries"), QStringLiteral("assets/master_data/iso_countries.json")},
        {QStringLiteral("pincodes"), QStringLiteral("assets/master_data/india_pincode_master.json")},
    };
    return legacy.at(key);
}

// A data-set file: the objects of its top-level array (anything else gives an empty list). Throws when the
// file cannot be read or decoded.
std::vector<Json> masterDataReadList(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("cannot read " + file).toStdString());
    }
    const QByteArray bytes = in.readAll();
    const Json decoded = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    std::vector<Json> items;
    if (decoded.is_array()) {
        for (const Json &element : decoded) {
            if (element.is_object()) {
                items.push_back(element);
            }
        }
    }
    return items;
}

struct MasterDataFiles
{
    QString version;
    std::map<QString, std::vector<Json>> lists;
    QString failure;
};

// Reads the version file and the five data sets (worker thread: touches nothing shared).
MasterDataFiles masterDataReadAll(const QString &assetRoot)
{
    MasterDataFiles files;
    try {
        MasterDataVersion version = MasterDataVersion::defaults();
        try {
            QFile versionFile(assetRoot + QStringLiteral("assets/master_data/master_data_version.json"));
            if (versionFile.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = versionFile.readAll();
                const Json decoded = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
                if (decoded.is_object()) {
                    version = MasterDataVersion::fromMap(decoded);
                }
            }
        } catch (const std::exception &) {
        }
        files.version = version.version;
        for (const char *rawKey : kMasterDataKeys) {
            const QString key = QString::fromLatin1(rawKey);
            const auto given = version.datasets.find(key);
            const QString path = given != version.datasets.end() ? given->second : MasterDataVersion::defaults().datasets.at(key);
            std::vector<Json> items;
            try {
                items = masterDataReadList(assetRoot + path);
            } catch (const std::exception &) {
                const QString legacy = masterDataLegacyPath(key);
                if (legacy != path) {
                    try {
                        items = masterDataReadList(assetRoot + legacy);
                    } catch (const std::exception &) {
                    }
                }
            }
            files.lists[key] = std::move(items);
        }
    } catch (const std::exception &error) {
        files.failure = QString::fromUtf8(error.what());
    }
    return files;
}

bool masterDataIsHeadOffice(const PincodeRecord &record)
{
    const QString name = record.postOffice.toLower();
    return name.contains(QLatin1String("head office")) || name.contains(QLatin1String(" h.o"))
        || name.endsWith(QLatin1String(" ho")) || name.contains(QLatin1String("(ho)"));
}

} // namespace

PincodeRecord pincodeRecordFromMap(const Json &map)
{
    return PincodeRecord {masterDataText(map, "pin"), masterDataText(map, "state"), masterDataText(map, "district"),
                          masterDataText(map, "city"), masterDataText(map, "postOffice")};
}

MasterDataVersion MasterDataVersion::fromMap(const Json &map)
{
    MasterDataVersion version;
    version.version = map.is_object() && map.contains("version") && !map["version"].is_null() ? masterDataText(map, "version")
                                                                                               : QStringLiteral("0");
    if (map.is_object() && map.contains("datasets") && map["datasets"].is_object()) {
        for (auto it = map["datasets"].begin(); it != map["datasets"].end(); ++it) {
            if (!it.value().is_null()) {
                version.datasets[QString::fromStdString(it.key())] = it.value().is_string()
                    ? QString::fromStdString(it.value().get<std::string>())
                    : QString::fromStdString(it.value().dump());
            }
        }
    }
    return version;
}

const MasterDataVersion &MasterDataVersion::defaults()
{
    static const MasterDataVersion version {
        QStringLiteral("1.1.0"),
        {{QStringLiteral("states"), QStringLiteral("assets/master_data/india_states_v1.json")},
         {QStringLiteral("districts"), QStringLiteral("assets/master_data/india_districts_v1.json")},
         {QStringLiteral("cities"), QStringLiteral("assets/master_data/india_cities_v1.json")},
         {QStringLiteral("countries"), QStringLiteral("assets/master_data/countries_iso_v1.json")},
         {QStringLiteral("pincodes"), QStringLiteral("assets/master_data/india_pincode_master_v1.json")}}};
    return version;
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
    std::vector<PincodeRecord> heads;
    std::vector<PincodeRecord> others;
    try {
        const QByteArray body = reply->readAll();
        const Json decoded = Json::parse(body.constData(), body.constData() + body.size());
        if (!decoded.is_array() || decoded.empty() || !decoded[0].is_object()
            || masterDataText(decoded[0], "Status").toLower() != QLatin1String("success")
            || !decoded[0].contains("PostOffice") || !decoded[0]["PostOffice"].is_array()
            || decoded[0]["PostOffice"].empty()) {
            co_return std::vector<PincodeRecord> {};
        }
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
            (masterDataIsHeadOffice(record) ? heads : others).push_back(std::move(record));
        }
    } catch (const std::exception &) {
        co_return std::vector<PincodeRecord> {};
    }
    heads.insert(heads.end(), others.begin(), others.end());
    memo->insert(pin, heads);
    co_return heads;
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
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression twice.
    QFuture<MasterDataFiles> reading = QtConcurrent::run([root] { return masterDataReadAll(root); });
    MasterDataFiles files = co_await reading;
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

QStringList AddressMasterDataService::filterNames(const QStringList &candidates, const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return candidates.mid(0, kMasterDataSearchLimit);
    }
    QStringList starts;
    QStringList contains;
    for (const QString &name : candidates) {
        const QString lower = name.toLower();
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
