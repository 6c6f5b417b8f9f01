// The accounts' addresses as their identities hold them, put back once over what earlier releases let an
// account write into its own profile or application, and the links such an address made undone.
#include "veltra/platform/proved_address_repair.h"

#include "veltra/platform/account_store.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

QString repairText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString repairEmail(const Json &doc, const char *key)
{
    return repairText(doc, key).trimmed().toLower();
}

// The records an account can be linked to, and the profile's field that names its own.
struct RepairKind
{
    const char *collection;
    const char *profileLink;
};
constexpr RepairKind kRepairKinds[] = {{"teachers", "teacherRecordId"}, {"staff", "staffRecordId"}, {"parents", "parentRecordId"}};

// The writes of one account, with what each changes.
struct RepairWrites
{
    WriteBatch batch;
    std::vector<ProvedAddressChange> changes;

    void setField(const QString &path, const char *field, const QString &before, const std::optional<QString> &after)
    {
        Json patch = Json::object();
        patch[field] = after ? Json(after->toStdString()) : cloud::deleteField();
        if (after) {
            patch["updatedAt"] = cloud::serverTimestamp();
        }
        batch.set(path, std::move(patch), SetOptions {.merge = true});
        changes.push_back({path, QString::fromLatin1(field), before, after.value_or(QString())});
    }
};

// The address the account's identity holds (lower-cased); none when the account is gone.
PlatformResult<std::optional<QString>> repairIdentityEmail(AccountStore &accounts, const QString &uid)
{
    auto account = accounts.findByUid(uid);
    if (!account) {
        return std::unexpected(account.error());
    }
    if (!account->has_value() || (*account)->email.trimmed().isEmpty()) {
        return std::optional<QString> {};
    }
    return std::optional<QString>((*account)->email.trimmed().toLower());
}

QCoro::Task<PlatformResult<std::vector<DocumentSnapshot>>> repairNaming(std::shared_ptr<DocumentStore> documents,
                                                                         QString collection, QString uid)
{
    Query query = Query(collection).whereEqualTo(QStringLiteral("userId"), uid.toStdString());
    auto found = co_await documents->runQuery(std::move(query));
    if (!found) {
        co_return std::unexpected(found.error());
    }
    co_return found->docs;
}

// The links that the profile's other address could have made, on records whose address is not `proved`.
QCoro::Task<PlatformResult<void>> repairLinks(std::shared_ptr<DocumentStore> documents, QString uid, Json profile,
                                              QString proved, RepairWrites *writes)
{
    const QString profilePath = QStringLiteral("users/") + uid;
    for (const RepairKind &kind : kRepairKinds) {
        const QString collection = QString::fromLatin1(kind.collection);
        const bool parent = collection == QLatin1String("parents");
        const auto holdsProved = [&](const Json &record) {
            return parent ? (repairEmail(record, "fatherEmail") == proved || repairEmail(record, "motherEmail") == proved)
                          : repairEmail(record, "email") == proved;
        };
        auto naming = co_await repairNaming(documents, collection, uid);
        if (!naming) {
            co_return std::unexpected(naming.error());
        }
        QStringList undone;
        for (const auto &record : *naming) {
            if (!holdsProved(record.data)) {
                writes->setField(collection + QLatin1Char('/') + record.id, "userId", uid, std::nullopt);
                undone << record.id;
            }
        }
        const QString named = repairText(profile, kind.profileLink).trimmed();
        if (named.isEmpty()) {
            continue;
        }
        bool unlink = undone.contains(named) || named.contains(QLatin1Char('/'));
        if (!unlink) {
            auto record = co_await documents->get(collection + QLatin1Char('/') + named);
            if (!record) {
                co_return std::unexpected(record.error());
            }
            unlink = !record->exists || !holdsProved(record->data);
        }
        if (unlink) {
            writes->setField(profilePath, kind.profileLink, named, std::nullopt);
        }
    }
    auto employees = co_await repairNaming(documents, QStringLiteral("hr_employees"), uid);
    if (!employees) {
        co_return std::unexpected(employees.error());
    }
    for (const auto &employee : *employees) {
        if (repairEmail(employee.data, "email") != proved) {
            writes->setField(QStringLiteral("hr_employees/") + employee.id, "userId", uid, std::nullopt);
        }
    }
    co_return PlatformResult<void> {};
}

QCoro::Task<PlatformResult<void>> repairCommit(std::shared_ptr<DocumentStore> documents, RepairWrites writes,
                                               std::vector<ProvedAddressChange> *changes)
{
    if (writes.batch.empty()) {
        co_return PlatformResult<void> {};
    }
    auto committed = co_await documents->commit(std::move(writes.batch));
    if (!committed) {
        co_return committed;
    }
    changes->insert(changes->end(), writes.changes.begin(), writes.changes.end());
    co_return PlatformResult<void> {};
}

} // namespace

QCoro::Task<PlatformResult<ProvedAddressRepair>> repairProvedAddresses(std::shared_ptr<DocumentStore> documents,
                                                                       std::shared_ptr<AccountStore> accounts)
{
    ProvedAddressRepair repair;
    const QString markerPath = QString::fromLatin1(kProvedAddressRepairPath);
    auto marker = co_await documents->get(markerPath);
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    if (marker->exists) {
        co_return repair;
    }
    repair.ran = true;

    Query everyProfile(QStringLiteral("users"));
    auto profiles = co_await documents->runQuery(std::move(everyProfile));
    if (!profiles) {
        co_return std::unexpected(profiles.error());
    }
    for (const auto &profile : profiles->docs) {
        const QString held = repairEmail(profile.data, "email");
        if (held.isEmpty()) {
            continue;
        }
        auto proved = repairIdentityEmail(*accounts, profile.id);
        if (!proved) {
            co_return std::unexpected(proved.error());
        }
        if (!*proved || held == **proved) {
            continue;
        }
        RepairWrites writes;
        writes.setField(QStringLiteral("users/") + profile.id, "email", repairText(profile.data, "email"), **proved);
        auto links = co_await repairLinks(documents, profile.id, profile.data, **proved, &writes);
        if (!links) {
            co_return std::unexpected(links.error());
        }
        auto committed = co_await repairCommit(documents, std::move(writes), &repair.changes);
        if (!committed) {
            co_return std::unexpected(committed.error());
        }
    }

    Query pendingRequests = Query(QStringLiteral("user_approvals")).whereEqualTo(QStringLiteral("status"), "pending");
    auto pending = co_await documents->runQuery(std::move(pendingRequests));
    if (!pending) {
        co_return std::unexpected(pending.error());
    }
    for (const auto &request : pending->docs) {
        const QString named = repairText(request.data, "userId").trimmed();
        auto proved = repairIdentityEmail(*accounts, named.isEmpty() ? request.id : named);
        if (!proved) {
            co_return std::unexpected(proved.error());
        }
        if (!*proved || repairEmail(request.data, "email") == **proved) {
            continue;
        }
        RepairWrites writes;
        writes.setField(QStringLiteral("user_approvals/") + request.id, "email", repairText(request.data, "email"),
                        **proved);
        auto committed = co_await repairCommit(documents, std::move(writes), &repair.changes);
        if (!committed) {
            co_return std::unexpected(committed.error());
        }
    }

    Json listed = Json::array();
    for (const auto &change : repair.changes) {
        listed.push_back(Json {{"path", change.path.toStdString()},
                               {"field", change.field.toStdString()},
                               {"before", change.before.toStdString()},
                               {"after", change.after.toStdString()}});
    }
    Json markerData = Json::object();
    markerData["doneAt"] = cloud::serverTimestamp();
    markerData["changes"] = std::move(listed);
    auto marked = co_await documents->set(markerPath, std::move(markerData));
    if (!marked) {
        co_return std::unexpected(marked.error());
    }
    co_return repair;
}

QCoro::Task<PlatformResult<std::optional<std::vector<ProvedAddressChange>>>>
provedAddressRepairChanges(std::shared_ptr<DocumentStore> documents)
{
    auto marker = co_await documents->get(QString::fromLatin1(kProvedAddressRepairPath));
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    if (!marker->exists) {
        co_return std::optional<std::vector<ProvedAddressChange>> {};
    }
    std::vector<ProvedAddressChange> changes;
    if (const auto it = marker->data.find("changes"); it != marker->data.end() && it->is_array()) {
        for (const Json &entry : *it) {
            if (entry.is_object()) {
                changes.push_back({repairText(entry, "path"), repairText(entry, "field"), repairText(entry, "before"),
                                   repairText(entry, "after")});
            }
        }
    }
    co_return std::optional<std::vector<ProvedAddressChange>>(std::move(changes));
}

} // namespace veltra::platform
