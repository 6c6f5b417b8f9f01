#include "core/master_data/master_data_files.h"

#include "core/master_data/address_master_data.h"
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace veltra::master_data::detail {

namespace {

const char *const kMasterDataFileKeys[] = {"states", "districts", "cities", "countries", "pincodes"};

QString masterDataFileLegacyPath(const QString &key)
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
std::vector<Json> masterDataFileReadList(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("cannot read " + file).toStdString());
    }
    const QByteArray bytes = in.readAll();
    const Json decoded = json::parseTextOrThrow(std::string_view(bytes.constData(), size_t(bytes.size())));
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

// Reads the version file and the five data sets (worker thread: touches nothing shared).
MasterDataFiles masterDataFileReadAll(const QString &assetRoot)
{
    MasterDataFiles files;
    try {
        MasterDataVersion version = MasterDataVersion::defaults();
        try {
            QFile versionFile(assetRoot + QStringLiteral("assets/master_data/master_data_version.json"));
            if (versionFile.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = versionFile.readAll();
                const Json decoded
                    = json::parseTextOrThrow(std::string_view(bytes.constData(), size_t(bytes.size())));
                if (decoded.is_object()) {
                    version = MasterDataVersion::fromMap(decoded);
                }
            }
        } catch (const std::exception &) {
        }
        files.version = version.version;
        for (const char *rawKey : kMasterDataFileKeys) {
            const QString key = QString::fromLatin1(rawKey);
            const auto given = version.datasets.find(key);
            const QString path = given != version.datasets.end() ? given->second : MasterDataVersion::defaults().datasets.at(key);
            std::vector<Json> items;
            try {
                items = masterDataFileReadList(assetRoot + path);
            } catch (const std::exception &) {
                const QString legacy = masterDataFileLegacyPath(key);
                if (legacy != path) {
                    try {
                        items = masterDataFileReadList(assetRoot + legacy);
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

} // namespace

QString masterDataText(const Json &map, const char *key)
{
    if (!map.is_object()) {
        return {};
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(json::dumpText(*it));
}

QCoro::Task<MasterDataFiles> readMasterDataFiles(QString assetRoot)
{
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression twice.
    QFuture<MasterDataFiles> reading = QtConcurrent::run([assetRoot] { return masterDataFileReadAll(assetRoot); });
    co_return co_await reading;
}

} // namespace veltra::master_data::detail

namespace veltra::master_data {

MasterDataVersion MasterDataVersion::fromMap(const Json &map)
{
    MasterDataVersion version;
    version.version = map.is_object() && map.contains("version") && !map["version"].is_null() ? detail::masterDataText(map, "version")
                                                                                               : QStringLiteral("0");
    if (map.is_object() && map.contains("datasets") && map["datasets"].is_object()) {
        for (auto it = map["datasets"].begin(); it != map["datasets"].end(); ++it) {
            if (!it.value().is_null()) {
                version.datasets[QString::fromStdString(it.key())] = it.value().is_string()
                    ? QString::fromStdString(it.value().get<std::string>())
                    : QString::fromStdString(json::dumpText(it.value()));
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

} // namespace veltra::master_data
