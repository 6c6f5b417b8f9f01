/*
 * Picks conflict winners from times and versions, and compares and merges records field by field.
 * There are two ways to merge: mergeDocuments joins two whole copies with no common base, while
 * changedFields and mergeChanges work three ways, the first noting the old values of an edit and
 * the second weighing them against the remote copy. Both of these rely on sameFieldValue, so a
 * change of form alone is no change. The conflicts that mergeChanges collects have the shape
 * changedElsewhereMessage reads.
 */
#include "core/sync/conflict_resolver_strategy.h"

#include "veltra/foundation/safe_date.h"
#include "core/sync/cloud_time.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <stdexcept>

namespace veltra::sync {

QString conflictPolicyName(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::lastWriteWins:
        return QStringLiteral("lastWriteWins");
    case ConflictPolicy::newestTimestamp:
        return QStringLiteral("newestTimestamp");
    case ConflictPolicy::fieldMerge:
        return QStringLiteral("fieldMerge");
    case ConflictPolicy::serverWins:
        return QStringLiteral("serverWins");
    case ConflictPolicy::clientWins:
        return QStringLiteral("clientWins");
    }
    // Reached only by a value from outside the enum, which gets a null text.
    return {};
}

namespace {

const Timestamp kEpoch;

// A missing time counts as kEpoch, so it loses to a later time, and two missing times tie.
Timestamp orEpoch(const OptionalTime &time)
{
    return time.value_or(kEpoch);
}

} // namespace

QString LastWriteWinsStrategy::resolve(const OptionalTime &localTime, qint64 localVersion,
                                       const OptionalTime &remoteTime, qint64 remoteVersion) const
{
    // Local version 5 beats remote version 4 even when its time is older; times are looked at only
    // when the versions are equal.
    if (localVersion != remoteVersion) {
        return localVersion > remoteVersion ? ConflictWinner::local : ConflictWinner::remote;
    }
    return orEpoch(localTime) > orEpoch(remoteTime) ? ConflictWinner::local : ConflictWinner::remote;
}

QString NewestTimestampStrategy::resolve(const OptionalTime &localTime, qint64 localVersion,
                                         const OptionalTime &remoteTime, qint64 remoteVersion) const
{
    const Timestamp l = orEpoch(localTime);
    const Timestamp r = orEpoch(remoteTime);
    if (l == r) {
        return localVersion >= remoteVersion ? ConflictWinner::local : ConflictWinner::remote;
    }
    return l > r ? ConflictWinner::local : ConflictWinner::remote;
}

namespace {

// Keys that mergeDocuments does not copy from the local side in its field loop. It sets "id",
// "dirty", "version" and "updatedAt" itself afterwards; "syncStatus" and "deletedAt" stay as the
// remote copy has them.
bool isBookkeeping(const std::string &key)
{
    return key == "id" || key == "dirty" || key == "syncStatus" || key == "version" || key == "updatedAt"
        || key == "deletedAt";
}

// find() on a JSON value that is not an object gives end(), so a null document simply has no
// values.
bool hasValue(const Json &doc, const std::string &key)
{
    const auto it = doc.find(key);
    return it != doc.end() && !it->is_null();
}

} // namespace

Json FieldMergeStrategy::mergeDocuments(const Json &local, const Json &remote) const
{
    Json merged = remote.is_object() ? remote : Json::object();
    // value() throws on anything but an object, so is_object() has to be tested first.
    const bool localDirty
        = local.is_object() && local.value("dirty", Json()).is_boolean() && local["dirty"].get<bool>();
    if (local.is_object()) {
        for (const auto &[key, value] : local.items()) {
            // A null local field is skipped even when the local copy is dirty, so this loop never
            // clears a remote value.
            if (isBookkeeping(key) || value.is_null()) {
                continue;
            }
            if (!hasValue(remote, key) || localDirty) {
                merged[key] = value;
            }
        }
    }
    // Replaces what the loop chose for "payload" when both sides hold an object. The two are
    // joined key by key and the local members win whether or not the copy is dirty: remote {"a":
    // 1, "b": 2} and local {"b": 3} give {"a": 1, "b": 3}.
    const auto localPayload = local.is_object() ? local.find("payload") : local.end();
    const auto remotePayload = remote.is_object() ? remote.find("payload") : remote.end();
    if (local.is_object() && remote.is_object() && localPayload != local.end() && localPayload->is_object()
        && remotePayload != remote.end() && remotePayload->is_object()) {
        Json payload = *remotePayload;
        for (const auto &[key, value] : localPayload->items()) {
            payload[key] = value;
        }
        merged["payload"] = std::move(payload);
    }

    // The later of the two ISO texts; a cloud time stamp has no ISO text, so the remote value stays.
    const auto isoText = [](const Json &doc) -> std::optional<QString> {
        if (!doc.is_object()) {
            return std::nullopt;
        }
        const auto it = doc.find("updatedAt");
        if (it == doc.end() || !it->is_string()) {
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    const auto localText = isoText(local);
    const auto remoteText = isoText(remote);
    const auto localTime = localText ? Timestamp::parseIso(*localText) : std::nullopt;
    const auto remoteTime = remoteText ? Timestamp::parseIso(*remoteText) : std::nullopt;
    if (localTime || remoteTime) {
        // Equal times take the remote text. If just one side parses, that side is taken, so the
        // optional read below always holds a value.
        const bool takeLocal = localTime && (!remoteTime || *localTime > *remoteTime);
        const QString &text = takeLocal ? *localText : *remoteText;
        const Timestamp time = takeLocal ? *localTime : *remoteTime;
        merged["updatedAt"] = detail::isoTextLike(text, time).toStdString();
    }

    // One above both sides: local 4 and remote 6 give 7.
    const qint64 version = std::max(detail::readConflictVersion(local), detail::readConflictVersion(remote));
    merged["version"] = version + 1;
    merged["dirty"] = true;
    if (hasValue(remote, "id")) {
        merged["id"] = remote["id"];
    } else if (local.is_object() && local.contains("id")) {
        merged["id"] = local["id"];
    }
    return merged;
}

namespace {

// Fields a change never carries as its own: the row's and the synchronisation's bookkeeping.
bool isChangeBookkeeping(const std::string &key)
{
    return isBookkeeping(key) || key == "createdAt" || key == "syncRevision" || key == "clientDeviceId"
        || key == "idempotencyKey" || key == "payload" || key == "schoolId" || key == "tenantId";
}

// Returns a reference into the document, or to one shared null, so the document must outlive the
// result and must not change while it is used.
const Json &fieldOrNull(const Json &doc, const std::string &key)
{
    static const Json kNull;
    if (!doc.is_object()) {
        return kNull;
    }
    const auto it = doc.find(key);
    return it == doc.end() ? kNull : *it;
}

} // namespace

bool FieldMergeStrategy::sameFieldValue(const Json &a, const Json &b)
{
    if (a == b) {
        return true;
    }
    // Two nulls were already equal above, so exactly one side is null here. Null matches "" but
    // not 0, false or an empty object.
    if (a.is_null() || b.is_null()) {
        // An empty text and no value read the same on a form.
        const auto blank = [](const Json &v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string &>().empty()); };
        return blank(a) && blank(b);
    }
    // Equal sizes plus every key of one found in the other means the same key set. The recursion
    // lets nested times and blanks match as they do at the top level; arrays get no such member by
    // member pass.
    if (a.is_object() && b.is_object() && a.size() == b.size()) {
        for (const auto &[key, value] : a.items()) {
            if (!b.contains(key) || !sameFieldValue(value, b[key])) {
                return false;
            }
        }
        return true;
    }
    // Two different texts that are not times end up here as well and count as different, since
    // neither gives a time.
    const auto timeA = detail::readCloudTime(a);
    const auto timeB = detail::readCloudTime(b);
    return timeA && timeB && timeA->toMicros() == timeB->toMicros();
}

Json FieldMergeStrategy::changedFields(const Json &base, const Json &edited)
{
    Json changed = Json::object();
    // Run over the keys of both sides so that a field the edit dropped is noticed too. Base
    // {"name": "Ann", "phone": "1"} and edited {"name": "Anna"} give {"name": "Ann", "phone":
    // "1"}. An added field is recorded with null, so the key's presence, not its value, marks a
    // change.
    const auto weigh = [&](const std::string &key) {
        if (isChangeBookkeeping(key) || changed.contains(key)) {
            return;
        }
        const Json &before = fieldOrNull(base, key);
        if (!sameFieldValue(before, fieldOrNull(edited, key))) {
            changed[key] = before;
        }
    };
    if (edited.is_object()) {
        for (const auto &[key, value] : edited.items()) {
            weigh(key);
        }
    }
    if (base.is_object()) {
        for (const auto &[key, value] : base.items()) {
            weigh(key);
        }
    }
    return changed;
}

FieldMergeStrategy::ChangeOutcome FieldMergeStrategy::mergeChanges(const Json &local, const Json &baseValues,
                                                                   const Json &remote)
{
    ChangeOutcome outcome;
    outcome.merged = remote.is_object() ? remote : Json::object();
    if (!baseValues.is_object()) {
        return outcome;
    }
    // Relies on `baseValues` holding only fields the change really altered: whether `here` differs
    // from `base` is not tested. Fields not listed keep the remote value.
    for (const auto &[key, base] : baseValues.items()) {
        if (isChangeBookkeeping(key)) {
            continue;
        }
        const Json &here = fieldOrNull(local, key);
        const Json &elsewhere = fieldOrNull(remote, key);
        // Tested before the base, because two sides that reached the same value are neither a
        // conflict nor something to write.
        if (sameFieldValue(here, elsewhere)) {
            continue;
        }
        // With base "A" and here "B", elsewhere "A" is written as "B", while elsewhere "C" is a
        // conflict. A field removed here is written as null.
        if (sameFieldValue(base, elsewhere)) {
            outcome.written[key] = here;
            outcome.merged[key] = here;
            continue;
        }
        outcome.conflicts.push_back(Json {{"field", key}, {"base", base}, {"here", here}, {"elsewhere", elsewhere}});
    }
    return outcome;
}

QString FieldMergeStrategy::changedElsewhereMessage(const QString &what, const Json &conflicts)
{
    // Splits a camel case name into words: "dateOfBirth" becomes "Date of birth".
    const auto label = [](const std::string &key) {
        QString words;
        for (const QChar c : QString::fromStdString(key)) {
            if (c.isUpper() && !words.isEmpty()) {
                words += QLatin1Char(' ');
                words += c.toLower();
            } else {
                words += words.isEmpty() ? c.toUpper() : c;
            }
        }
        return words;
    };
    const auto valueText = [](const Json &value) {
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty())) {
            return QStringLiteral("empty");
        }
        // Must come before the time reading: a date alone such as "2024-03-05" is then quoted as
        // stored, and only values with a time of day or cloud time stamps are shown as a date.
        if (value.is_string() && !detail::hasTimePart(QString::fromStdString(value.get<std::string>()))) {
            return QLatin1Char('"') + QString::fromStdString(value.get<std::string>()) + QLatin1Char('"');
        }
        if (const auto time = detail::readCloudTime(value)) {
            return QLatin1Char('"') + SafeDate::shownDate(time->toDateTime().date()) + QLatin1Char('"');
        }
        return QLatin1Char('"') + QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump())
            + QLatin1Char('"');
    };
    QStringList fields;
    for (const Json &conflict : conflicts) {
        // One arg() call fills all three places at once, so a "%2" inside a user's value is not
        // replaced in turn. Each conflict must carry "elsewhere" and "here", since operator[] on a
        // const object has no fallback for a missing key.
        fields << QStringLiteral("%1 is now %2 there (yours: %3)")
                      .arg(label(conflict.value("field", std::string())), valueText(conflict["elsewhere"]),
                           valueText(conflict["here"]));
    }
    return QStringLiteral("Another desk changed this %1 after you opened it: %2. Nothing was saved; open the %1 "
                          "again to see the other desk's changes.")
        .arg(what, fields.join(QStringLiteral("; ")));
}

namespace detail {

OptionalTime readConflictTime(const Json &value)
{
    return readCloudTime(value);
}

qint64 readConflictVersion(const Json &document)
{
    if (!document.is_object()) {
        return 0;
    }
    const auto it = document.find("version");
    if (it == document.end() || it->is_null()) {
        return 0;
    }
    // A text "2" and a float 2.0 are refused as well. The exception passes through mergeDocuments
    // and resolveDocuments to their caller.
    if (!it->is_number_integer()) {
        throw std::invalid_argument("type error: \"version\" is not an integer");
    }
    return it->get<qint64>();
}

} // namespace detail

} // namespace veltra::sync
