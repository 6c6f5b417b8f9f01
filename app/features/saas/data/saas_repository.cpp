/*
 * Keeps tenants, branding, branches, domains and usage events in the document store and turns
 * platform results into Result values. Live lists run through listing, which converts each query
 * snapshot into records of one type; watchBranding does the same for a single document. Writes to
 * records that may already be stored go through updateHeld, putHeld or writeFromForm, which tie
 * the write to the stored state, while usage events and branches without an id become new
 * documents. The class holds nothing but the shared store.
 */
#include "features/saas/data/saas_repository.h"

#include "core/sync/field_change.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace veltra::saas {

namespace cloud = platform::cloud;

namespace {

// A single id segment: no empty text and no "/" reaches a document path.
bool validId(const QString &id)
{
    // The trim serves the emptiness test alone: an id with outer spaces passes and keeps them in
    // the path. "a/b" is refused because the slash would add a segment to the document path.
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

template<typename T, typename Convert>
platform::QueryListener listing(SaasRepository::Listener<std::vector<T>> listener, Convert convert)
{
    // The listener and convert are captured by value because the store calls this function after
    // listing has returned. convert runs on a good snapshot only.
    return [listener = std::move(listener), convert](const platform::PlatformResult<platform::QuerySnapshot> &result) {
        if (!result) {
            listener(fail(ServerFailure(result.error().toString())));
            return;
        }
        listener(convert(*result));
    };
}

// Writes `fields` over the stored document, held to the version read (another desk's write in between is read
// on the next try); a missing document is "not-found".
QCoro::Task<Result<void>> updateHeld(std::shared_ptr<platform::DocumentStore> documents, QString path, QString what,
                                     Json fields)
{
    sync::StoredChange change;
    change.documents = std::move(documents);
    change.path = std::move(path);
    change.what = std::move(what);
    // The stored record is handed in but ignored, so the same fields go out on every try. That
    // suits values such as a status or a flag, which do not depend on what was stored. They are
    // returned as a copy, so another try still finds them.
    change.fieldsOf = [fields](const Json &) -> Result<Json> { return fields; };
    const auto done = co_await sync::writeStoredChange(std::move(change));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

// `data` created whole when the document is not stored yet (and still missing when written), else written over
// the stored document held to the version read.
QCoro::Task<Result<void>> putHeld(std::shared_ptr<platform::DocumentStore> documents, QString path, QString what,
                                  Json data)
{
    // This read only picks between create and update. Another desk may write before the commit, so
    // each branch checks the stored state again when it writes.
    const auto stored = co_await documents->get(path);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    if (stored->exists) {
        // A stored document keeps the creation time it has; with the key left in, adding a domain
        // again would reset it.
        data.erase("createdAt");
        auto done = co_await updateHeld(documents, path, what, std::move(data));
        co_return done;
    }
    platform::WriteOperation create;
    create.path = path;
    create.data = std::move(data);
    // The leading false demands that the document does not exist at commit time, so a record
    // created since the read above is not overwritten.
    create.precondition = platform::WritePrecondition {false, QString(), Json()};
    platform::WriteBatch batch;
    batch.write(std::move(create));
    const auto done = co_await documents->commit(std::move(batch));
    if (!done) {
        // This code means that another write created the document after the read, so the user gets
        // a sentence to act on, with `what` filled in: "This domain was just saved on another
        // desk." Other errors pass on as a ServerFailure.
        if (done.error().is("failed-precondition")) {
            co_return fail(GenericFailure(QStringLiteral("This %1 was just saved on another desk. Open it again to see it.").arg(what)));
        }
        co_return fail(ServerFailure(done.error().toString()));
    }
    co_return Result<void> {};
}

// A record of a form: created whole when it is not stored yet (and still missing when written); otherwise the
// fields the form changed from `opened` (none: weighed against the stored record), held to the version read.
QCoro::Task<Result<void>> writeFromForm(std::shared_ptr<platform::DocumentStore> documents, QString path, QString what,
                                        std::optional<Json> opened, Json edited)
{
    const auto stored = co_await documents->get(path);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    // With nothing stored there is nothing to compare, so `opened` plays no part here and the
    // edited record is written whole.
    if (!stored->exists) {
        platform::WriteOperation create;
        create.path = path;
        create.data = std::move(edited);
        create.precondition = platform::WritePrecondition {false, QString(), Json()};
        platform::WriteBatch batch;
        batch.write(std::move(create));
        const auto done = co_await documents->commit(std::move(batch));
        if (!done) {
            if (done.error().is("failed-precondition")) {
                co_return fail(GenericFailure(QStringLiteral("This %1 was just saved on another desk. Open it again to see it.").arg(what)));
            }
            co_return fail(ServerFailure(done.error().toString()));
        }
        co_return Result<void> {};
    }
    // A field the form showed by default, not stored yet, counts as empty when it opened: the value the form
    // leaves is written, and one another desk stored since is weighed as theirs.
    if (opened) {
        // Example: the form opened showing "blue" by default and the stored record has no such
        // field. The opened value becomes null, so leaving "blue" in the form counts as a change
        // from null and is written. Without this step both sides would read "blue" and the field
        // would count as untouched. A stored null is treated like a missing field.
        for (auto &[key, value] : opened->items()) {
            const auto held = stored->data.find(key);
            if (held == stored->data.end() || held->is_null()) {
                value = nullptr;
            }
        }
    }
    sync::OnlineFieldChange change;
    change.documents = documents;
    change.path = path;
    change.what = what;
    change.opened = std::move(opened);
    change.edited = std::move(edited);
    const auto done = co_await sync::writeFieldChange(std::move(change));
    if (!done) {
        co_return fail(done.error());
    }
    co_return Result<void> {};
}

// Common path of the three status methods below. A malformed id is answered as not-found without
// touching the store, and `fields` carries just the keys to change.
QCoro::Task<Result<void>> updateDomain(std::shared_ptr<platform::DocumentStore> documents, QString domainId, Json fields)
{
    if (!validId(domainId)) {
        co_return fail(ServerFailure(QStringLiteral("not-found: no domain ") + domainId));
    }
    auto done = co_await updateHeld(documents, QStringLiteral("saas_domains/") + domainId, QStringLiteral("domain"),
                                    std::move(fields));
    co_return done;
}

// A form's copy of a record without the time the write stamps.
Json formFields(Json data)
{
    // saveBranding applies this to the opened copy alone, so an `updatedAt` in the edited record
    // finds no equal value there that would make it look unchanged.
    data.erase("updatedAt");
    return data;
}

} // namespace

SaasRepository::SaasRepository(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<std::optional<SaasTenant>>> SaasRepository::getTenant(QString tenantId) const
{
    // The local pointer keeps the store alive while the coroutine is suspended, even if the
    // repository is destroyed meanwhile. The members are not touched after the first suspension,
    // and the same copy opens the other longer coroutines of this class.
    const auto documents = m_documents;
    // A malformed id cannot name a tenant, so the answer is none, as for a missing document. The
    // write methods fail on such an id instead.
    if (!validId(tenantId)) {
        co_return std::optional<SaasTenant> {};
    }
    const auto read = co_await documents->get(QStringLiteral("saas_tenants/") + tenantId);
    if (!read) {
        co_return fail(ServerFailure(read.error().toString()));
    }
    if (!read->exists) {
        co_return std::optional<SaasTenant> {};
    }
    co_return std::optional<SaasTenant>(SaasTenant::fromFirestore(*read));
}

platform::ListenerRegistration SaasRepository::watchTenants(Listener<std::vector<SaasTenant>> listener) const
{
    return m_documents->listenQuery(
        platform::Query(QStringLiteral("saas_tenants")),
        listing<SaasTenant>(std::move(listener), [](const platform::QuerySnapshot &snapshot) {
            std::vector<SaasTenant> tenants;
            for (const auto &doc : snapshot.docs) {
                SaasTenant tenant = SaasTenant::fromFirestore(doc);
                // The filter runs here and not in the query, so a tenant marked deleted drops out
                // with the next snapshot. getTenant makes no such check and still returns it.
                if (tenant.status != TenantStatus::deleted) {
                    tenants.push_back(std::move(tenant));
                }
            }
            // The comparison goes by character code, so "Zeta" comes before "alpha". Tenants with
            // equal names keep their order from the snapshot.
            std::stable_sort(tenants.begin(), tenants.end(), [](const SaasTenant &a, const SaasTenant &b) {
                return QString::compare(a.displayName, b.displayName, Qt::CaseSensitive) < 0;
            });
            return tenants;
        }));
}

QCoro::Task<Result<SaasMap>> SaasRepository::platformAnalytics() const
{
    const auto documents = m_documents;
    // Tenants and branches are read by two queries, one after the other, so their figures need not
    // stem from the same moment. If either fails, its error is the whole answer and no partial
    // counts are given.
    const auto tenants = co_await documents->runQuery(platform::Query(QStringLiteral("saas_tenants")));
    if (!tenants) {
        co_return fail(ServerFailure(tenants.error().toString()));
    }
    const auto branches = co_await documents->runQuery(platform::Query(QStringLiteral("saas_branches")));
    if (!branches) {
        co_return fail(ServerFailure(branches.error().toString()));
    }
    // A tenant with a status outside these three would count in totalTenants only. Storage is
    // summed over every tenant read, deleted ones included.
    qint64 active = 0;
    qint64 suspended = 0;
    qint64 deleted = 0;
    double storage = 0;
    for (const auto &doc : tenants->docs) {
        const SaasTenant tenant = SaasTenant::fromFirestore(doc);
        active += tenant.status == TenantStatus::active ? 1 : 0;
        suspended += tenant.status == TenantStatus::suspended ? 1 : 0;
        deleted += tenant.status == TenantStatus::deleted ? 1 : 0;
        storage += tenant.storageUsedMb;
    }
    Json counts = Json::object();
    counts["totalTenants"] = qint64(tenants->size());
    counts["activeTenants"] = active;
    counts["suspendedTenants"] = suspended;
    counts["deletedTenants"] = deleted;
    counts["totalBranches"] = qint64(branches->size());
    counts["storageUsedMb"] = storage;
    co_return SaasMap {counts};
}

platform::ListenerRegistration SaasRepository::watchBranding(const QString &tenantId,
                                                             BrandingListener listener) const
{
    return m_documents->listenDocument(
        QStringLiteral("saas_branding/") + tenantId,
        [listener = std::move(listener)](const platform::PlatformResult<platform::DocumentSnapshot> &result) {
            if (!result) {
                listener(fail(ServerFailure(result.error().toString())));
                return;
            }
            // A missing document is a regular answer and not an error, so the listener can tell
            // "no branding yet" from a failed read.
            if (!result->exists) {
                listener(std::optional<SaasBranding> {});
                return;
            }
            listener(std::optional<SaasBranding>(SaasBranding::fromFirestore(*result)));
        });
}

QCoro::Task<Result<void>> SaasRepository::saveBranding(SaasBranding branding, std::optional<SaasBranding> opened) const
{
    const auto documents = m_documents;
    // The tenant id doubles as the document id of the branding, so it has to be a valid path
    // segment before the path is built.
    if (!validId(branding.tenantId)) {
        co_return fail(ServerFailure(QStringLiteral("invalid-argument: the branding has no tenant")));
    }
    std::optional<Json> openedFields;
    if (opened) {
        openedFields = formFields(opened->toFirestore());
    }
    auto done = co_await writeFromForm(documents, QStringLiteral("saas_branding/") + branding.tenantId,
                                       QStringLiteral("branding"), std::move(openedFields), branding.toFirestore());
    co_return done;
}

platform::ListenerRegistration SaasRepository::watchBranches(std::optional<QString> schoolId,
                                                             Listener<std::vector<SaasBranch>> listener) const
{
    platform::Query query(QStringLiteral("saas_branches"));
    // An empty id leaves the query unfiltered; comparing with it would match only branches whose
    // schoolId is itself empty.
    if (schoolId && !schoolId->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), json::fromQString(*schoolId));
    }
    return m_documents->listenQuery(query, listing<SaasBranch>(std::move(listener), [](const platform::QuerySnapshot &snapshot) {
        std::vector<SaasBranch> branches;
        for (const auto &doc : snapshot.docs) {
            branches.push_back(SaasBranch::fromFirestore(doc));
        }
        std::stable_sort(branches.begin(), branches.end(), [](const SaasBranch &a, const SaasBranch &b) {
            return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
        });
        return branches;
    }));
}

QCoro::Task<Result<QString>> SaasRepository::saveBranch(SaasBranch branch) const
{
    const auto documents = m_documents;
    Json data = branch.toFirestore();
    QString path;
    // The id decides the path: none asks the store for a new document path, a valid one points at
    // that branch, and a malformed one is refused before anything is written.
    if (branch.id.isEmpty()) {
        path = documents->newDocumentPath(QStringLiteral("saas_branches"));
        data["createdAt"] = cloud::serverTimestamp();
    } else if (validId(branch.id)) {
        path = QStringLiteral("saas_branches/") + branch.id;
        // The creation time is not the form's to change, so it is taken out before the fields are
        // compared with the stored ones.
        data.erase("createdAt");
    } else {
        co_return fail(ServerFailure(QStringLiteral("invalid-argument: bad branch id")));
    }
    // A path just handed out belongs to no other desk, so a plain set is enough. A given id may
    // name a stored branch and goes through writeFromForm; nullopt says there is no opened copy,
    // so the comparison is made with the stored record.
    if (branch.id.isEmpty()) {
        const auto done = co_await documents->set(path, std::move(data));
        if (!done) {
            co_return fail(ServerFailure(done.error().toString()));
        }
    } else if (const auto done = co_await writeFromForm(documents, path, QStringLiteral("branch"), std::nullopt, std::move(data));
               !done) {
        co_return fail(done.error());
    }
    co_return platform::documentpath::documentId(path);
}

QCoro::Task<Result<void>> SaasRepository::setBranchActive(QString branchId, bool active) const
{
    const auto documents = m_documents;
    if (!validId(branchId)) {
        co_return fail(ServerFailure(QStringLiteral("not-found: no branch ") + branchId));
    }
    // Only the flag is sent, so an edit of the branch's other fields on another desk is not
    // written over. Unlike saveBranch, this path does not create a missing branch; it fails as
    // not-found.
    Json fields = Json::object();
    fields["active"] = active;
    auto done = co_await updateHeld(documents, QStringLiteral("saas_branches/") + branchId, QStringLiteral("branch"),
                                    std::move(fields));
    co_return done;
}

platform::ListenerRegistration SaasRepository::watchDomains(Listener<std::vector<SaasDomain>> listener) const
{
    return m_documents->listenQuery(platform::Query(QStringLiteral("saas_domains")),
                                    listing<SaasDomain>(std::move(listener), [](const platform::QuerySnapshot &snapshot) {
                                        // Domains keep the order of the snapshot; unlike tenants
                                        // and branches they are not sorted.
                                        std::vector<SaasDomain> domains;
                                        for (const auto &doc : snapshot.docs) {
                                            domains.push_back(SaasDomain::fromFirestore(doc));
                                        }
                                        return domains;
                                    }));
}

QCoro::Task<Result<QString>> SaasRepository::addDomain(SaasDomain domain) const
{
    const auto documents = m_documents;
    QString path;
    if (domain.id.isEmpty()) {
        path = documents->newDocumentPath(QStringLiteral("saas_domains"));
    } else if (validId(domain.id)) {
        path = QStringLiteral("saas_domains/") + domain.id;
    } else {
        co_return fail(ServerFailure(QStringLiteral("invalid-argument: bad domain id")));
    }
    // Every call draws a new token, also for a domain that is already stored, so a token handed
    // out earlier is replaced.
    const QString token = IdGenerator::instance().uuidV4();
    Json data = domain.toFirestore();
    data["verificationToken"] = token.toStdString();
    // With a token in the usual hyphenated form, such as one starting "3f2b8c1e-9a4d", the first
    // 12 characters include the hyphen and the record becomes "veltra-verify=3f2b8c1e-9a4".
    const QString record = domain.verificationRecord && !domain.verificationRecord->isEmpty()
        ? *domain.verificationRecord
        : QStringLiteral("veltra-verify=") + token.left(12);
    data["verificationRecord"] = record.toStdString();
    // Both states are set whatever the passed domain held, so adding an active domain again under
    // its id sends it back to pending.
    data["status"] = "pending";
    data["sslStatus"] = "pending";
    data["createdAt"] = cloud::serverTimestamp();
    // A domain added again under its id keeps its record and takes a new token.
    if (const auto done = co_await putHeld(documents, path, QStringLiteral("domain"), std::move(data)); !done) {
        co_return fail(done.error());
    }
    co_return platform::documentpath::documentId(path);
}

// addDomain and the three status methods lead a domain through pending, verifying, verified and
// active. None of them looks at the earlier status, so keeping that order is up to the caller.
QCoro::Task<Result<void>> SaasRepository::markDomainVerifying(QString domainId) const
{
    Json fields = Json::object();
    fields["status"] = "verifying";
    auto done = co_await updateDomain(m_documents, domainId, std::move(fields));
    co_return done;
}

QCoro::Task<Result<void>> SaasRepository::markDomainVerified(QString domainId) const
{
    Json fields = Json::object();
    fields["status"] = "verified";
    // The server fills in this time when the write arrives, so it does not depend on the clock of
    // the desk.
    fields["verifiedAt"] = cloud::serverTimestamp();
    fields["sslStatus"] = "provisioning_placeholder";
    auto done = co_await updateDomain(m_documents, domainId, std::move(fields));
    co_return done;
}

QCoro::Task<Result<void>> SaasRepository::activateDomainSslPlaceholder(QString domainId) const
{
    Json fields = Json::object();
    fields["status"] = "active";
    fields["sslStatus"] = "active_placeholder";
    fields["sslProvider"] = "managed_placeholder";
    // The end date needs arithmetic, which a server timestamp marker does not allow, so it is
    // counted from the program's own clock: 1 March gives 30 May.
    fields["sslExpiresAt"] = cloud::timestampValue(Timestamp::fromDateTime(Clock::instance().now().addDays(90)));
    auto done = co_await updateDomain(m_documents, domainId, std::move(fields));
    co_return done;
}

QCoro::Task<Result<void>> SaasRepository::recordUsage(SaasUsageEvent event) const
{
    const auto documents = m_documents;
    // Each call adds a new document, so recording the same event twice makes it count twice in
    // schoolUsageSummary.
    const auto done = co_await documents->add(QStringLiteral("saas_usage_events"), event.toFirestore());
    if (!done) {
        co_return fail(ServerFailure(done.error().toString()));
    }
    co_return Result<void> {};
}

platform::ListenerRegistration SaasRepository::watchUsage(std::optional<QString> schoolId,
                                                          Listener<std::vector<SaasUsageEvent>> listener) const
{
    platform::Query query(QStringLiteral("saas_usage_events"));
    if (schoolId && !schoolId->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), json::fromQString(*schoolId));
    }
    // The limit applies with or without the school filter. Events marked as samples stay in this
    // list, although schoolUsageSummary skips them.
    return m_documents->listenQuery(query.limit(200),
                                    listing<SaasUsageEvent>(std::move(listener), [](const platform::QuerySnapshot &snapshot) {
                                        std::vector<SaasUsageEvent> events;
                                        for (const auto &doc : snapshot.docs) {
                                            events.push_back(SaasUsageEvent::fromFirestore(doc));
                                        }
                                        return events;
                                    }));
}

QCoro::Task<Result<SaasMap>> SaasRepository::schoolUsageSummary(QString schoolId) const
{
    const auto documents = m_documents;
    // The school filter is always applied here, so an empty id does not stand for every school as
    // it does in watchUsage.
    const auto found = co_await documents->runQuery(platform::Query(QStringLiteral("saas_usage_events"))
                                                         .whereEqualTo(QStringLiteral("schoolId"), json::fromQString(schoolId))
                                                         .limit(500));
    if (!found) {
        co_return fail(ServerFailure(found.error().toString()));
    }
    Json totals = Json::object();
    Json byBranch = Json::object();
    Json byUser = Json::object();
    // Adds to a running sum per key and starts a new key at zero: events of 2 and 3 under one key
    // give 5. The maps stay empty objects when no event counts.
    const auto add = [](Json &map, const QString &key, double value) {
        const std::string k = key.toStdString();
        map[k] = (map.contains(k) ? map[k].get<double>() : 0.0) + value;
    };
    qint64 counted = 0;
    for (const auto &doc : found->docs) {
        const SaasUsageEvent event = SaasUsageEvent::fromFirestore(doc);
        // Sample events of a development machine are no usage.
        if (event.metadata.is_object() && event.metadata.value("sample", false) == true) {
            continue;
        }
        // Counted after the sample check, so 10 events found with 3 samples among them give an
        // eventCount of 7.
        ++counted;
        add(totals, UsageMetricTypeX::name(event.metric), event.value);
        // An event without a branch still counts in totals, so the branch sums can be lower than
        // the totals. Values of different metrics land in one sum per branch: 3 of one and 200 of
        // another give 203. The user sums below work the same way.
        if (event.branchId && !event.branchId->isEmpty()) {
            add(byBranch, *event.branchId, event.value);
        }
        if (event.userId && !event.userId->isEmpty()) {
            add(byUser, *event.userId, event.value);
        }
    }
    Json summary = Json::object();
    summary["schoolId"] = schoolId.toStdString();
    summary["eventCount"] = counted;
    summary["totals"] = std::move(totals);
    summary["byBranch"] = std::move(byBranch);
    summary["byUser"] = std::move(byUser);
    co_return SaasMap {summary};
}

} // namespace veltra::saas
