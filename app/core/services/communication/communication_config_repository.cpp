#include "core/services/communication/communication_config_repository.h"

#include "core/cloud/watched_document.h"
#include "core/sync/field_change.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::communication {

namespace {

QString configDocumentPath(const std::optional<QString> &schoolId)
{
    const QString id = schoolId && !schoolId->isEmpty() ? *schoolId
                                                        : QString::fromLatin1(CommunicationConfigRepository::kGlobalId);
    return QString::fromLatin1(CommunicationConfigRepository::kCollection) + QLatin1Char('/') + id;
}

bool configHasData(const platform::DocumentSnapshot &snapshot)
{
    return snapshot.exists && snapshot.data.is_object() && !snapshot.data.empty();
}

} // namespace

CommunicationConfigRepository::CommunicationConfigRepository(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<CommunicationConfig>> CommunicationConfigRepository::getConfig(std::optional<QString> schoolId)
{
    if (!m_documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    const auto documents = m_documents;
    if (schoolId && !schoolId->isEmpty()) {
        const auto school = co_await documents->get(configDocumentPath(schoolId));
        if (!school) {
            co_return fail(ServerFailure(school.error().toString()));
        }
        if (configHasData(*school)) {
            co_return CommunicationConfig::fromJson(school->data);
        }
    }
    const auto global = co_await documents->get(configDocumentPath(std::nullopt));
    if (!global) {
        co_return fail(ServerFailure(global.error().toString()));
    }
    if (configHasData(*global)) {
        co_return CommunicationConfig::fromJson(global->data);
    }
    co_return CommunicationConfig::defaults();
}

providers::Stream<CommunicationConfig> CommunicationConfigRepository::watchConfig(std::optional<QString> schoolId)
{
    return cloudwatch::watchDocumentAs<CommunicationConfig>(
        m_documents, configDocumentPath(schoolId), ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")),
        [](const platform::DocumentSnapshot &snapshot) {
            return configHasData(snapshot) ? CommunicationConfig::fromJson(snapshot.data) : CommunicationConfig::defaults();
        });
}

QCoro::Task<Result<void>> CommunicationConfigRepository::saveConfig(CommunicationConfig config,
                                                                    std::optional<QString> schoolId,
                                                                    std::optional<QString> updatedBy,
                                                                    std::optional<CommunicationConfig> opened)
{
    if (!m_documents) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: the cloud back end is not initialised")));
    }
    if (schoolId) {
        config.schoolId = schoolId;
    }
    if (updatedBy) {
        config.updatedBy = updatedBy;
    }
    const auto documents = m_documents;
    const QString path = configDocumentPath(schoolId);
    const auto stored = co_await documents->get(path);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    // A clear credential typed into the document by hand is removed with the save.
    const Json allRemovals = clearCredentialRemovals();
    if (!stored->exists) {
        config.updatedAt = Timestamp::fromMicros(Clock::instance().nowMicros());
        Json json = config.toJson();
        json["updatedAt"] = platform::cloud::serverTimestamp();
        platform::WriteOperation create;
        create.path = path;
        create.data = std::move(json);
        create.precondition = platform::WritePrecondition {false, QString(), Json()};
        platform::WriteBatch batch;
        batch.write(std::move(create));
        const auto written = co_await documents->commit(std::move(batch));
        if (!written) {
            if (written.error().is("failed-precondition")) {
                co_return fail(GenericFailure(
                    QStringLiteral("These settings were just saved on another desk. Open them again to see them.")));
            }
            co_return fail(ServerFailure(written.error().toString()));
        }
        co_return Result<void> {};
    }
    // The settings as the screen showed them and as it leaves them, one field per setting ("sms.senderId"); the
    // school and the author go with every save.
    const auto settings = [](const CommunicationConfig &c) {
        Json json = c.toJson();
        Json flat = Json::object();
        for (const auto &[section, value] : json.items()) {
            if (section == "schoolId" || section == "updatedAt" || section == "updatedBy") {
                continue;
            }
            if (!value.is_object()) {
                flat[section] = value;
                continue;
            }
            for (const auto &[field, setting] : value.items()) {
                flat[section + '.' + field] = setting;
            }
        }
        return flat;
    };
    std::optional<Json> openedSettings;
    if (opened) {
        openedSettings = settings(*opened);
    }
    Json alsoWritten = Json::object();
    if (config.schoolId) {
        alsoWritten["schoolId"] = config.schoolId->toStdString();
    }
    if (config.updatedBy) {
        alsoWritten["updatedBy"] = config.updatedBy->toStdString();
    }
    sync::StoredChange change;
    change.documents = documents;
    change.path = path;
    change.what = QStringLiteral("communication settings");
    change.fieldsOf = [openedSettings, edited = settings(config), alsoWritten](const Json &held) -> Result<Json> {
        // The stored document spread the same way, so that each setting is weighed on its own.
        Json heldFlat = Json::object();
        for (const auto &[section, value] : held.items()) {
            if (value.is_object()) {
                for (const auto &[field, setting] : value.items()) {
                    heldFlat[section + '.' + field] = setting;
                }
            } else {
                heldFlat[section] = value;
            }
        }
        // A setting the screen showed by default (or from the platform-wide settings), not stored here yet,
        // counts as empty when it opened: the value the screen leaves is written, and one another desk stored
        // since is weighed as theirs.
        std::optional<Json> base = openedSettings;
        if (base) {
            for (auto &[key, value] : base->items()) {
                if (!heldFlat.contains(key) || heldFlat[key].is_null()) {
                    value = nullptr;
                }
            }
        }
        auto changed = sync::fieldsToWrite(base, edited, heldFlat, QStringLiteral("communication settings"));
        if (!changed) {
            return fail(changed.error());
        }
        // Gathered into their sections: a merge writes those settings and keeps the section's others.
        Json fields = alsoWritten;
        for (const auto &[key, value] : changed->items()) {
            const auto dot = key.find('.');
            if (dot == std::string::npos) {
                fields[key] = value;
            } else {
                fields[key.substr(0, dot)][key.substr(dot + 1)] = value;
            }
        }
        return fields;
    };
    change.alsoCommitted = [path, allRemovals](platform::WriteBatch &batch, const Json &held) {
        Json removals = Json::object();
        for (const auto &[section, fields] : allRemovals.items()) {
            const auto heldSection = held.find(section);
            if (heldSection == held.end() || !heldSection->is_object()) {
                continue;
            }
            for (const auto &[field, removal] : fields.items()) {
                if (heldSection->contains(field)) {
                    removals[section + '.' + field] = removal;
                }
            }
        }
        if (!removals.empty()) {
            batch.update(path, std::move(removals));
        }
    };
    const auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    co_return Result<void> {};
}

} // namespace veltra::communication
