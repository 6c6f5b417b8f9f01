// The accounts' addresses as their identities hold them, put back once over what earlier releases let an
// account write into its own profile or application, and the links such an address made undone.
#include "veltra/platform/proved_address_repair.h"

#include "veltra/platform/account_store.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <map>

namespace veltra::platform {

namespace {

// A missing field and one that is not a string both give an empty text, so callers treat the two
// alike and a badly typed document does not throw.
QString repairText(const Json &doc, const char *key)
{
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Trimmed and lower-cased like the addresses from repairIdentityEmail, so that the two can be
// compared with ==.
QString repairEmail(const Json &doc, const char *key)
{
    return repairText(doc, key).trimmed().toLower();
}

// The records an account can be linked to, and the profile's field that names its own.
struct RepairKind
{
    const char *collection;
    // Links run both ways: the record names the account in "userId", and the profile names the
    // record in this field. repairLinks has to look at both ends.
    const char *profileLink;
};
constexpr RepairKind kRepairKinds[] = {{"teachers", "teacherRecordId"}, {"staff", "staffRecordId"}, {"parents", "parentRecordId"}};

// The writes of one account, with what each changes.
struct RepairWrites
{
    // The batch is what gets written and `changes` is the report of it. setField adds to both, so
    // they stay in step.
    WriteBatch batch;
    std::vector<ProvedAddressChange> changes;

    void setField(const QString &path, const char *field, const QString &before, const std::optional<QString> &after)
    {
        Json patch = Json::object();
        // No value means that the field is removed from the document. updatedAt is then left as it
        // was; it is set only when a value is written.
        patch[field] = after ? Json(after->toStdString()) : cloud::deleteField();
        if (after) {
            patch["updatedAt"] = cloud::serverTimestamp();
        }
        // The repair's own field of a record it read, whatever version the record holds now.
        batch.replace(path, std::move(patch), QStringLiteral("repair"), SetOptions {.merge = true});
        // A removed field is reported with an empty `after`, so the report does not tell removal
        // from an empty value.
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
    // An account with a blank address is treated like a missing one, so callers never replace a
    // stored address with an empty text.
    if (!account->has_value() || (*account)->email.trimmed().isEmpty()) {
        return std::optional<QString> {};
    }
    return std::optional<QString>((*account)->email.trimmed().toLower());
}

// The address the account's identity holds as proved for its profile's school (AccountStore::provedEmail).
PlatformResult<std::optional<QString>> repairProvedEmail(AccountStore &accounts, const QString &uid)
{
    // Differs from repairIdentityEmail: that gives the address the account has, this the one the
    // store counts as proved, and there may be none.
    return accounts.provedEmail(uid);
}

QString repairName(const Json &doc)
{
    // The outer trim removes the joining space when one name is missing: an empty first name and
    // "Diaz" give "Diaz", and two empty names give an empty text.
    return (repairText(doc, "firstName").trimmed() + QLatin1Char(' ') + repairText(doc, "lastName").trimmed()).trimmed();
}

// The name a record is known by in the office: a family by its father's and mother's names, a person by theirs.
QString repairRecordName(const QString &collection, const Json &record)
{
    // The guardian counts as well, and missing names leave no separator: "Omar" and "Lena" without
    // a guardian give "Omar & Lena".
    if (collection == QLatin1String("parents")) {
        QStringList names;
        for (const char *key : {"fatherName", "motherName", "guardianName"}) {
            const QString name = repairText(record, key).trimmed();
            if (!name.isEmpty()) {
                names << name;
            }
        }
        return names.join(QStringLiteral(" & "));
    }
    return repairName(record);
}

// The parameters are taken by value because the coroutine is suspended while the query runs;
// references could outlive what they point to.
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

// A link the repair leaves to the school's administrators: the record it joins, and the account.
struct RepairReview
{
    QString collection;
    QString recordId;
    QString uid;
    Json record;
};

// The links that the profile's other address (`held`, which the account wrote) could have made: those on records
// holding that address, which are undone. A link on a record that holds the address the identity proved stays;
// one on a record holding neither (made some other way) is left to the school's administrators (`reviews`).
QCoro::Task<PlatformResult<void>> repairLinks(std::shared_ptr<DocumentStore> documents, QString uid, Json profile,
                                              QString held, std::optional<QString> proved, RepairWrites *writes,
                                              std::vector<RepairReview> *reviews)
{
    // `writes` and `reviews` are the caller's and must live until this coroutine ends. Nothing is
    // written to the store here: the changes are only gathered, so an error on the way leaves this
    // account's documents untouched.
    const QString profilePath = QStringLiteral("users/") + uid;
    for (const RepairKind &kind : kRepairKinds) {
        const QString collection = QString::fromLatin1(kind.collection);
        const bool parent = collection == QLatin1String("parents");
        const auto holds = [&](const Json &record, const QString &address) {
            // Without the test for an empty address, every record lacking an e-mail would seem to
            // hold a blank one.
            return !address.isEmpty()
                && (parent ? (repairEmail(record, "fatherEmail") == address || repairEmail(record, "motherEmail") == address)
                           : repairEmail(record, "email") == address);
        };
        // For a family it is enough that one parent's address is the proved one. If the father's
        // is proved and the mother's is `held`, the link stays.
        const auto copied = [&](const Json &record) { return holds(record, held) && !(proved && holds(record, *proved)); };
        auto naming = co_await repairNaming(documents, collection, uid);
        if (!naming) {
            co_return std::unexpected(naming.error());
        }
        QStringList undone;
        QStringList listed;
        for (const auto &record : *naming) {
            if (copied(record.data)) {
                // Takes the account off the record. The id is remembered so that the profile's own
                // link to this record is removed below without reading the record again.
                writes->setField(collection + QLatin1Char('/') + record.id, "userId", uid, std::nullopt);
                undone << record.id;
            } else if (!(proved && holds(record.data, *proved))) {
                reviews->push_back({collection, record.id, uid, record.data});
                listed << record.id;
            }
        }
        const QString named = repairText(profile, kind.profileLink).trimmed();
        // A profile link to a record under review stays until the administrators decide, so both
        // ends of that link remain as they were.
        if (named.isEmpty() || listed.contains(named)) {
            continue;
        }
        // A document id has no slash. Such a name would make the path below point at some other
        // document, so the link is removed without looking it up.
        bool unlink = undone.contains(named) || named.contains(QLatin1Char('/'));
        if (!unlink) {
            // The profile may name a record that does not name the account back, which the query
            // above did not return, so that record is read on its own.
            auto record = co_await documents->get(collection + QLatin1Char('/') + named);
            if (!record) {
                co_return std::unexpected(record.error());
            }
            // A link to a record that no longer exists goes too. A record with the proved address,
            // or with neither address, keeps the profile's link.
            unlink = !record->exists || copied(record->data);
        }
        if (unlink) {
            writes->setField(profilePath, kind.profileLink, named, std::nullopt);
        }
    }
    auto employees = co_await repairNaming(documents, QStringLiteral("hr_employees"), uid);
    if (!employees) {
        co_return std::unexpected(employees.error());
    }
    // Employees follow the same three outcomes, but only the record's side is handled: no profile
    // field is looked at for them.
    for (const auto &employee : *employees) {
        const QString address = repairEmail(employee.data, "email");
        if (!held.isEmpty() && address == held && !(proved && address == *proved)) {
            writes->setField(QStringLiteral("hr_employees/") + employee.id, "userId", uid, std::nullopt);
        } else if (!(proved && address == *proved)) {
            reviews->push_back({QStringLiteral("hr_employees"), employee.id, uid, employee.data});
        }
    }
    co_return PlatformResult<void> {};
}

// The review of each listed link, for the school's administrators ("link_reviews/<collection>_<record id>"):
// the record and the account by name, the address the identity proved (none: empty), and a family's children.
// A link already listed stays as the office left it.
QCoro::Task<PlatformResult<int>> repairListReviews(std::shared_ptr<DocumentStore> documents, AccountStore *accounts,
                                                   std::vector<RepairReview> reviews)
{
    int listed = 0;
    for (const RepairReview &review : reviews) {
        const QString school = repairText(review.record, "schoolId").trimmed();
        // A review is written for one school, so a record without a school is left out; it is not
        // counted either.
        if (school.isEmpty() || review.recordId.contains(QLatin1Char('/'))) {
            continue;
        }
        // The path is made from the record alone, so a record has one review at most: collection
        // "parents" with record "p7" ends in "parents_p7". A record that appears twice in
        // `reviews` is found as existing the second time.
        const QString path = QString::fromLatin1(kLinkReviewCollection) + QLatin1Char('/') + review.collection
            + QLatin1Char('_') + review.recordId;
        auto existing = co_await documents->get(path);
        if (!existing) {
            co_return std::unexpected(existing.error());
        }
        if (existing->exists) {
            continue;
        }
        Json entry = Json::object();
        entry["schoolId"] = school.toStdString();
        entry["collection"] = review.collection.toStdString();
        entry["recordId"] = review.recordId.toStdString();
        entry["recordName"] = repairRecordName(review.collection, review.record).toStdString();
        entry["userId"] = review.uid.toStdString();
        QString accountName;
        // A uid with a slash would read a document elsewhere. The review is still written, with an
        // empty account name.
        if (!review.uid.contains(QLatin1Char('/'))) {
            auto profile = co_await documents->get(QStringLiteral("users/") + review.uid);
            if (!profile) {
                co_return std::unexpected(profile.error());
            }
            if (profile->exists) {
                accountName = repairName(profile->data);
            }
        }
        entry["accountName"] = accountName.toStdString();
        QString proved;
        // `accounts` may be null here; the proved address is then left empty, just as when the
        // account has none.
        if (accounts) {
            auto email = repairProvedEmail(*accounts, review.uid);
            if (!email) {
                co_return std::unexpected(email.error());
            }
            proved = email->value_or(QString());
        }
        entry["provedEmail"] = proved.toStdString();
        Json children = Json::array();
        if (const auto it = review.record.find("linkedStudentIds"); it != review.record.end() && it->is_array()) {
            for (const Json &id : *it) {
                // Entries that are not strings, or that could not be a document id, are passed
                // over, and the remaining children are still listed.
                if (!id.is_string() || QString::fromStdString(id.get<std::string>()).contains(QLatin1Char('/'))) {
                    continue;
                }
                auto student = co_await documents->get(QStringLiteral("students/") + QString::fromStdString(id.get<std::string>()));
                if (!student) {
                    co_return std::unexpected(student.error());
                }
                // Children are named only when their record is in the school of the review, so one
                // school is not shown another's students.
                if (student->exists && repairText(student->data, "schoolId") == school) {
                    children.push_back(Json {{"id", id}, {"name", repairName(student->data).toStdString()}});
                }
            }
        }
        entry["children"] = std::move(children);
        entry["createdAt"] = cloud::serverTimestamp();
        auto written = co_await documents->set(path, std::move(entry));
        if (!written) {
            co_return std::unexpected(written.error());
        }
        // Counts only the reviews written in this call, not the ones that already existed.
        ++listed;
    }
    co_return listed;
}

QCoro::Task<PlatformResult<void>> repairCommit(std::shared_ptr<DocumentStore> documents, RepairWrites writes,
                                               std::vector<ProvedAddressChange> *changes)
{
    // An account with nothing to change causes no commit.
    if (writes.batch.empty()) {
        co_return PlatformResult<void> {};
    }
    auto committed = co_await documents->commit(std::move(writes.batch));
    if (!committed) {
        co_return committed;
    }
    // Reported only after the commit succeeded, so the list holds no change that was refused.
    // Moving the batch out above leaves writes.changes intact.
    changes->insert(changes->end(), writes.changes.begin(), writes.changes.end());
    co_return PlatformResult<void> {};
}

// Once per back end, after the addresses: the office's word for the address of an account it made in User
// Management, which an earlier release kept as the account's verified address, counts for that school's links
// only from now on; and every family record whose account's proved address is neither its father's nor its
// mother's e-mail (a link an earlier release made from a typed mobile, name or admission number) is listed to
// the school's administrators.
QCoro::Task<PlatformResult<void>> reviewFamilyLinksOnce(std::shared_ptr<DocumentStore> documents,
                                                        std::shared_ptr<AccountStore> accounts, ProvedAddressRepair *repair)
{
    // The marker document makes this run once: it is looked for first and written last, so a run
    // that ends with an error leaves no marker and the next one starts again.
    const QString markerPath = QString::fromLatin1(kFamilyLinkReviewPath);
    auto marker = co_await documents->get(markerPath);
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    if (marker->exists) {
        co_return PlatformResult<void> {};
    }
    // Says that a repair was started in this call, even if it turns out to change nothing; a
    // marker found above leaves it as it was.
    repair->ran = true;
    auto profiles = co_await documents->runQuery(
        Query(QStringLiteral("users")).whereEqualTo(QStringLiteral("source"), "user_management"));
    if (!profiles) {
        co_return std::unexpected(profiles.error());
    }
    for (const auto &profile : profiles->docs) {
        const QString school = repairText(profile.data, "schoolId").trimmed();
        if (school.isEmpty()) {
            continue;
        }
        // Done before the families are read, so that the proved addresses compared below already
        // reflect it. The result says whether this account was changed; only then is it reported.
        auto demoted = accounts->keepOfficeWordOnly(profile.id, school);
        if (!demoted) {
            co_return std::unexpected(demoted.error());
        }
        if (*demoted) {
            // "address proof" is a label for the report, not a field of the profile: the change is
            // in the account store, and no document is written for it.
            repair->changes.push_back({QStringLiteral("users/") + profile.id, QStringLiteral("address proof"),
                                       QStringLiteral("verified"), QStringLiteral("the office of ") + school});
        }
    }
    auto families = co_await documents->runQuery(Query(QStringLiteral("parents")));
    if (!families) {
        co_return std::unexpected(families.error());
    }
    std::vector<RepairReview> reviews;
    for (const auto &family : families->docs) {
        const QString uid = repairText(family.data, "userId").trimmed();
        // A family that names no account has no link to review. This also passes over the families
        // whose link the address repair has just removed.
        if (uid.isEmpty()) {
            continue;
        }
        auto proved = repairProvedEmail(*accounts, uid);
        if (!proved) {
            co_return std::unexpected(proved.error());
        }
        // Listed when the account has no proved address at all, or when neither parent's e-mail
        // equals it. The link itself is not changed here.
        if (!*proved || (repairEmail(family.data, "fatherEmail") != **proved && repairEmail(family.data, "motherEmail") != **proved)) {
            reviews.push_back({QStringLiteral("parents"), family.id, uid, family.data});
        }
    }
    auto listed = co_await repairListReviews(documents, accounts.get(), std::move(reviews));
    if (!listed) {
        co_return std::unexpected(listed.error());
    }
    // Added to, not set, because the address repair may have counted reviews of its own in the
    // same result.
    repair->reviews += *listed;
    Json markerData = Json::object();
    markerData["doneAt"] = cloud::serverTimestamp();
    co_return co_await documents->set(markerPath, std::move(markerData));
}

// The first repair: the addresses the profiles and applications held.
QCoro::Task<PlatformResult<void>> repairAddressesOnce(std::shared_ptr<DocumentStore> documents,
                                                      std::shared_ptr<AccountStore> accounts, ProvedAddressRepair *out)
{
    ProvedAddressRepair &repair = *out;
    // Uses the same marker pattern as the other two repairs, but this marker also keeps the list
    // of changes, which provedAddressRepairChanges reads back later.
    const QString markerPath = QString::fromLatin1(kProvedAddressRepairPath);
    auto marker = co_await documents->get(markerPath);
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    if (marker->exists) {
        co_return PlatformResult<void> {};
    }
    repair.ran = true;

    Query everyProfile(QStringLiteral("users"));
    auto profiles = co_await documents->runQuery(std::move(everyProfile));
    if (!profiles) {
        co_return std::unexpected(profiles.error());
    }
    // Gathered over all profiles and written only after the loops, once the corrections have been
    // committed.
    std::vector<RepairReview> reviews;
    for (const auto &profile : profiles->docs) {
        const QString held = repairEmail(profile.data, "email");
        // A profile without an address has nothing to put back, and no link could have been made
        // through it.
        if (held.isEmpty()) {
            continue;
        }
        auto identityEmail = repairIdentityEmail(*accounts, profile.id);
        if (!identityEmail) {
            co_return std::unexpected(identityEmail.error());
        }
        // Nothing to do when the account is gone or the two addresses agree. Only a difference
        // leads to the link checks, as those look for the profile's other address.
        if (!*identityEmail || held == **identityEmail) {
            continue;
        }
        auto proved = repairProvedEmail(*accounts, profile.id);
        if (!proved) {
            co_return std::unexpected(proved.error());
        }
        // One set of writes per profile: the corrected address and the links it undoes go into the
        // same commit.
        RepairWrites writes;
        // The report keeps the old address as it was stored, with its spaces and capitals, while
        // the new one is the trimmed, lower-cased one of the identity.
        writes.setField(QStringLiteral("users/") + profile.id, "email", repairText(profile.data, "email"), **identityEmail);
        auto links = co_await repairLinks(documents, profile.id, profile.data, held, *proved, &writes, &reviews);
        if (!links) {
            co_return std::unexpected(links.error());
        }
        auto committed = co_await repairCommit(documents, std::move(writes), &repair.changes);
        if (!committed) {
            co_return std::unexpected(committed.error());
        }
    }

    // Applications that were already decided are left as they are.
    Query pendingRequests = Query(QStringLiteral("user_approvals")).whereEqualTo(QStringLiteral("status"), "pending");
    auto pending = co_await documents->runQuery(std::move(pendingRequests));
    if (!pending) {
        co_return std::unexpected(pending.error());
    }
    for (const auto &request : pending->docs) {
        const QString named = repairText(request.data, "userId").trimmed();
        // A request without a "userId" is taken to have the account's uid as its own document id.
        // Despite the variable's name, this is the address the identity holds, not necessarily a
        // proved one.
        auto proved = repairIdentityEmail(*accounts, named.isEmpty() ? request.id : named);
        if (!proved) {
            co_return std::unexpected(proved.error());
        }
        // Unlike a profile, an application with an empty address is not passed over: it differs
        // from the identity's address and is given it.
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

    auto reviewed = co_await repairListReviews(documents, accounts.get(), std::move(reviews));
    if (!reviewed) {
        co_return std::unexpected(reviewed.error());
    }
    repair.reviews += *reviewed;

    Json listed = Json::array();
    // This repair runs first, so repair.changes holds only its own changes here and the later
    // repairs' entries do not reach this marker.
    for (const auto &change : repair.changes) {
        listed.push_back(Json {{"path", change.path.toStdString()},
                               {"field", change.field.toStdString()},
                               {"before", change.before.toStdString()},
                               {"after", change.after.toStdString()}});
    }
    Json markerData = Json::object();
    markerData["doneAt"] = cloud::serverTimestamp();
    markerData["changes"] = std::move(listed);
    co_return co_await documents->set(markerPath, std::move(markerData));
}

// Once per back end: a student record an earlier release made from an admission (the school's approved admission
// with its admission number and address) keeps that address apart as "admissionEmail", as the approval does now,
// so that an address the admission desk typed links no account until the office writes it on the record.
QCoro::Task<PlatformResult<void>> markAdmissionAddressesOnce(std::shared_ptr<DocumentStore> documents,
                                                             ProvedAddressRepair *repair)
{
    const QString markerPath = QString::fromLatin1(kAdmissionAddressRepairPath);
    auto marker = co_await documents->get(markerPath);
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    if (marker->exists) {
        co_return PlatformResult<void> {};
    }
    repair->ran = true;
    // Only approved admissions are read; the address of any other one marks no student.
    auto admissions = co_await documents->runQuery(
        Query(QStringLiteral("admissions")).whereEqualTo(QStringLiteral("status"), "approved"));
    if (!admissions) {
        co_return std::unexpected(admissions.error());
    }
    // The address each approved admission gave, by school and admission number.
    std::map<std::pair<QString, QString>, QString> typedAt;
    for (const auto &admission : admissions->docs) {
        const QString school = repairText(admission.data, "schoolId").trimmed();
        const QString number = repairText(admission.data, "admissionNumber");
        const QString typed = repairEmail(admission.data, "email");
        // All three are needed. With empty keys let in, an admission without a number would match
        // the students who have none. When two admissions share a key, the one read last counts.
        if (!school.isEmpty() && !number.isEmpty() && !typed.isEmpty()) {
            typedAt[{school, number}] = typed;
        }
    }
    // Without any usable admission no student can match, so the students are not read; the marker
    // is still written below.
    if (!typedAt.empty()) {
        auto students = co_await documents->runQuery(Query(QStringLiteral("students")));
        if (!students) {
            co_return std::unexpected(students.error());
        }
        RepairWrites writes;
        for (const auto &student : students->docs) {
            const auto typed = typedAt.find({repairText(student.data, "schoolId").trimmed(),
                                             repairText(student.data, "admissionNumber")});
            // The student is marked only while its address is still the one from the admission and
            // no "admissionEmail" is there yet. An address changed since then is taken as the
            // record's own. "email" itself is not touched.
            if (typed != typedAt.end() && repairEmail(student.data, "email") == typed->second
                && repairText(student.data, "admissionEmail").isEmpty()) {
                writes.setField(QStringLiteral("students/") + student.id, "admissionEmail", QString(),
                                repairText(student.data, "email"));
            }
        }
        // All students go into one commit, and when none matched repairCommit returns without
        // writing.
        auto committed = co_await repairCommit(documents, std::move(writes), &repair->changes);
        if (!committed) {
            co_return std::unexpected(committed.error());
        }
    }
    Json markerData = Json::object();
    markerData["doneAt"] = cloud::serverTimestamp();
    co_return co_await documents->set(markerPath, std::move(markerData));
}

} // namespace

// Runs the three repairs in order, each behind its own marker, so a back end that has finished one
// can still run the others. The first error ends the call and is returned instead of the report,
// though changes committed before it stay. The family review comes after the addresses because it
// reads the links as that repair left them. The helpers fill `repair` through a pointer, which
// stays valid since this coroutine waits for each of them.
QCoro::Task<PlatformResult<ProvedAddressRepair>> repairProvedAddresses(std::shared_ptr<DocumentStore> documents,
                                                                       std::shared_ptr<AccountStore> accounts)
{
    ProvedAddressRepair repair;
    auto addresses = co_await repairAddressesOnce(documents, accounts, &repair);
    if (!addresses) {
        co_return std::unexpected(addresses.error());
    }
    auto families = co_await reviewFamilyLinksOnce(documents, accounts, &repair);
    if (!families) {
        co_return std::unexpected(families.error());
    }
    auto admissionAddresses = co_await markAdmissionAddressesOnce(documents, &repair);
    if (!admissionAddresses) {
        co_return std::unexpected(admissionAddresses.error());
    }
    co_return repair;
}

// Reads back the changes of the address repair only; those of the family review and the admission
// marks are not stored in this marker.
QCoro::Task<PlatformResult<std::optional<std::vector<ProvedAddressChange>>>>
provedAddressRepairChanges(std::shared_ptr<DocumentStore> documents)
{
    auto marker = co_await documents->get(QString::fromLatin1(kProvedAddressRepairPath));
    if (!marker) {
        co_return std::unexpected(marker.error());
    }
    // None means that the repair has not finished on this back end, while an empty list means that
    // it finished and changed nothing.
    if (!marker->exists) {
        co_return std::optional<std::vector<ProvedAddressChange>> {};
    }
    std::vector<ProvedAddressChange> changes;
    if (const auto it = marker->data.find("changes"); it != marker->data.end() && it->is_array()) {
        for (const Json &entry : *it) {
            // Entries that are not objects are left out, and a missing field becomes an empty
            // text, so a damaged list still gives what can be read.
            if (entry.is_object()) {
                changes.push_back({repairText(entry, "path"), repairText(entry, "field"), repairText(entry, "before"),
                                   repairText(entry, "after")});
            }
        }
    }
    co_return std::optional<std::vector<ProvedAddressChange>>(std::move(changes));
}

} // namespace veltra::platform
