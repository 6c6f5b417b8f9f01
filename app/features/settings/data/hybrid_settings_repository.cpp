/*
 * Reads a school's profile and its settings through the cloud repository while online, and from
 * copies kept on the machine otherwise. Each successful online read refreshes those copies before
 * it returns, so the offline path can answer only what an earlier read, or another writer of the
 * same local tables, has left there. A failed cloud read is not reported: control falls through to
 * the copies. The two methods share only the collaborators, and neither needs the other to have
 * run first.
 */
#include "features/settings/data/hybrid_settings_repository.h"

#include "core/cache/app_cache.h"
#include "core/database/local_database.h"
#include "core/services/hybrid/local_store_upgrades.h"
#include "features/settings/data/settings_repository_impl.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/record_catalogue.h"

#include <QSet>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::settings {

namespace {

// Absent fields, nulls and values that are not strings all come back as an empty string, so a
// caller that must tell "absent" from "empty" checks contains() first, as the settings loop below
// does.
QString rowText(const Json &row, const char *key)
{
    const auto it = row.is_object() ? row.find(key) : row.end();
    return row.is_object() && it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// The cloud repository must be set, because both reads ask it for the school id without a check.
// The local store, the cache and the online check may each be empty; without an online check the
// reads count as offline.
HybridSettingsRepository::HybridSettingsRepository(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

QCoro::Task<Result<SchoolProfile>> HybridSettingsRepository::getSchoolProfile()
{
    // The coroutine holds its own copy of the shared pointers, so the collaborators stay alive
    // across every co_await even if the repository is destroyed meanwhile.
    const Collaborators c = m_c;
    const QString school = c.cloud->schoolId();
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForProfile));
    }
    if (c.isOnline && c.isOnline()) {
        auto cloud = co_await c.cloud->getSchoolProfile();
        if (cloud) {
            const SchoolProfile profile = *cloud;
            Json payload = SchoolProfileDto::toJson(profile);
            const QString rowId = profile.id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : profile.id;
            payload["id"] = rowId.toStdString();
            if (c.localDb) {
                // The profile's id also serves as the row's school id, which is what the offline
                // lookup below asks the store by.
                Json row {{"id", rowId.toStdString()},
                                              {"schoolId", rowId.toStdString()},
                                              {"name", profile.name.toStdString()},
                                              {"address", profile.address.toStdString()},
                                              {"phone", profile.contactPhone.toStdString()},
                                              {"email", profile.contactEmail.toStdString()},
                                              {"dirty", false},
                                              {"syncStatus", "synced"},
                                              {"payload", payload},
                                              {"updatedAt", toLocalIsoString(Clock::instance().now()).toStdString()}};
                co_await c.localDb->putNormalized(database::LocalEntityType::schoolProfile, std::move(row));
            }
            if (c.cache) {
                co_await c.cache->cacheSettings(QLatin1String(kProfileCacheKey), payload);
                co_await c.cache->cacheSettings(school, payload);
            }
            co_return profile;
        }
    }
    // The last profile fetched, when it is this school's (another school's never stands in).
    if (c.cache) {
        if (const auto cached = co_await c.cache->settings(QLatin1String(kProfileCacheKey))) {
            try {
                const SchoolProfile profile = SchoolProfileDto::fromJson(*cached);
                // The cache key carries no school id, so the entry belongs to whichever school was
                // fetched last. A mismatch is no error; the local store is asked next.
                if (profile.id == school) {
                    co_return profile;
                }
            } catch (const std::exception &) {
                // Not a profile: the local store answers.
            }
        }
    }
    if (!c.localDb) {
        co_return fail(GenericFailure(kProfileNotFound));
    }
    const std::vector<Json> rows = co_await c.localDb->getAll(database::LocalEntityType::schoolProfile, school);
    for (const Json &row : rows) {
        const auto payload = row.find("payload");
        if (payload == row.end() || !payload->is_object()) {
            continue;
        }
        Json map = *payload;
        // The row's own id replaces whatever id the payload carries.
        map["id"] = rowText(row, "id").toStdString();
        try {
            co_return SchoolProfileDto::fromJson(map);
        } catch (const std::exception &) {
            // One unreadable row does not end the search; the next one is tried, and "not found"
            // is answered only when none can be read.
            continue;
        }
    }
    co_return fail(GenericFailure(kProfileNotFound));
}

QCoro::Task<Result<QList<AppSetting>>> HybridSettingsRepository::getSettingsByCategory(QString category)
{
    const Collaborators c = m_c;
    const QString school = c.cloud->schoolId();
    if (school.isEmpty()) {
        co_return fail(GenericFailure(kNoSchoolForSettings));
    }
    if (c.isOnline && c.isOnline()) {
        auto cloud = co_await c.cloud->storedSettings(category);
        if (cloud) {
            QList<AppSetting> settings;
            settings.reserve(cloud->size());
            for (const auto &stored : *cloud) {
                settings.append(stored.setting);
            }
            // An empty cloud answer is still returned as the result, but it writes nothing to the
            // local store.
            if (c.localDb && !cloud->isEmpty()) {
                const platform::CatalogueEntry &settingsEntry
                    = platform::RecordCatalogue::standard().at(QStringLiteral("settings"));
                std::vector<Json> rows;
                rows.reserve(size_t(cloud->size()));
                QStringList replaced;
                for (const auto &[documentId, s] : *cloud) {
                    // One row per setting document, under the catalogue's id rule, as the download stores it:
                    // rows of several schools share the table.
                    const QString rowId = settingsEntry.localRowId(school, documentId);
                    Json payload = AppSettingDto::toJson(s);
                    payload["id"] = documentId.toStdString();
                    rows.push_back(Json {{"id", rowId.toStdString()},
                                         {"schoolId", school.toStdString()},
                                         {"key", s.key.toStdString()},
                                         {"valueJson", s.value.toStdString()},
                                         {"category", s.category.toStdString()},
                                         {"dataType", s.dataType.toStdString()},
                                         {"dirty", false},
                                         {"syncStatus", "synced"},
                                         {"payload", std::move(payload)}});
                    // A copy an earlier version stored under the setting's key goes.
                    const QString keyNamed = settingsEntry.localRowId(school, s.key);
                    // When the document is named by its key, both ids are the same: document
                    // "theme" with key "theme" gives one row id, and deleting it would remove the
                    // row about to be written.
                    if (keyNamed != rowId) {
                        const auto old = c.localDb->store().rowNow(database::LocalEntityType::settings, keyNamed);
                        if (old && hybrid::LocalStoreUpgrades::isKeyNamedSettingsRow(*old)) {
                            replaced << keyNamed;
                        }
                    }
                }
                // The new rows go in before the old copies are deleted, so a setting is not
                // missing between the two steps. A read that meets both copies drops the key-named
                // one.
                co_await c.localDb->putAllNormalized(database::LocalEntityType::settings, std::move(rows));
                for (const QString &id : replaced) {
                    co_await c.localDb->hardDelete(database::LocalEntityType::settings, id);
                }
            }
            co_return settings;
        }
    }
    QList<AppSetting> out;
    // Unlike the profile, settings without a local store are an empty list and not a failure.
    if (!c.localDb) {
        co_return out;
    }
    database::LocalQuery query;
    query.schoolId = school;
    query.filters.emplace_back(QStringLiteral("category"), Json(category.toStdString()));
    std::vector<Json> rows = co_await c.localDb->query(database::LocalEntityType::settings, query);
    // The store answers the newest change first; offline reads keep the oldest.
    std::reverse(rows.begin(), rows.end());
    // A setting is listed once: a copy an earlier version stored under its key gives way to its document's row.
    QSet<QString> documented;
    // This pass must finish before the next begins, since a key-named copy can come ahead of its
    // document's row.
    for (const Json &row : rows) {
        if (!hybrid::LocalStoreUpgrades::isKeyNamedSettingsRow(row)) {
            documented.insert(rowText(row, "key"));
        }
    }
    for (const Json &row : rows) {
        // The limit counts settings already accepted, so rows skipped below do not use it up.
        if (out.size() >= kOfflineSettingsLimit) {
            break;
        }
        // A key-named copy with no document row for its key is still listed.
        if (hybrid::LocalStoreUpgrades::isKeyNamedSettingsRow(row) && documented.contains(rowText(row, "key"))) {
            continue;
        }
        const auto payloadIt = row.find("payload");
        const Json payload = payloadIt != row.end() && payloadIt->is_object() ? *payloadIt : Json::object();
        AppSetting s;
        s.key = payload.contains("key") ? rowText(payload, "key") : rowText(row, "id");
        // Presence decides, not content: a payload value of "" wins over a filled valueJson
        // column, and the column is read only when the payload has no such field.
        s.value = payload.contains("value") ? rowText(payload, "value") : rowText(row, "valueJson");
        s.category = payload.contains("category") ? rowText(payload, "category") : rowText(row, "category");
        // The requested category fills in only when neither the payload nor the row gives one; an
        // empty category written in the payload stays empty.
        if (s.category.isEmpty() && !payload.contains("category")) {
            s.category = category;
        }
        s.dataType = payload.contains("dataType") ? rowText(payload, "dataType") : rowText(row, "dataType");
        if (s.dataType.isEmpty() && !payload.contains("dataType")) {
            s.dataType = QStringLiteral("String");
        }
        // The query matched on the stored category, but the payload's may differ: a row found
        // under "fees" whose payload says "exams" is left out here.
        if (s.category == category) {
            out.append(s);
        }
    }
    co_return out;
}

} // namespace veltra::settings
