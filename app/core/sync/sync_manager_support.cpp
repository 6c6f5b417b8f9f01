/*
 * Small helpers without state of their own that the sync manager's parts call to turn platform
 * errors into exceptions and texts, to name the version of a back-end document that has none, and
 * to find where a cloud record is kept locally. For that last step localTableFor picks the table
 * first, then firstStoredLocalId tries the possible row ids in it through the caller's lookup. The
 * type table and the prefix list are built on first use and not changed afterwards.
 */
#include "core/sync/sync_manager_support.h"

#include "veltra/platform/platform_error.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

#include <map>
#include <stdexcept>

namespace veltra::sync::manager_support {

// Only the error's text survives in the exception. A caller that must tell error codes apart, as
// the upload does for "failed-precondition", has to look at the PlatformError itself.
[[noreturn]] void throwPlatform(const platform::PlatformError &error)
{
    throw std::runtime_error(error.toString().toStdString());
}

std::string s(const QString &text)
{
    return text.toStdString();
}

// The upload compares this text for equality with a queued change's base version, so a change to
// the canonical form, the hash or its length makes fingerprints already held stop matching, and
// those changes are weighed as conflicts.
QString unnamedBackEndRevision(const Json &document)
{
    // The contents with their keys in one order (stores keep them in their own), numbers as they are stored.
    const std::string canonical = nlohmann::json::parse(document.dump()).dump();
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(canonical), QCryptographicHash::Sha256);
    // Half of the 64 hex digits are kept: "back-end" (8), ":" (1) and 32 digits make 41
    // characters.
    return QLatin1String(kUnnamedBackEndRevision) + QLatin1Char(':') + QString::fromLatin1(digest.toHex().left(32));
}

// The colon is part of the prefix test: "back-end:3f…" matches, while a text such as "back-end2"
// does not.
bool isUnnamedBackEndRevision(const QString &revision)
{
    return revision.isEmpty() || revision == QLatin1String(kUnnamedBackEndRevision)
        || revision.startsWith(QLatin1String(kUnnamedBackEndRevision) + QLatin1Char(':'));
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The match is exact and case-sensitive, and several types may share a table: "transport_route"
// and "transport_driver" both give transportRecord. An unknown type gives none, on which the
// upload leaves local rows alone.
std::optional<LocalEntityType> localTableFor(const QString &type)
{
    static const std::map<QString, LocalEntityType> table {
        {QStringLiteral("student"), LocalEntityType::student},
        {QStringLiteral("students"), LocalEntityType::student},
        {QStringLiteral("teacher"), LocalEntityType::teacher},
        {QStringLiteral("teachers"), LocalEntityType::teacher},
        {QStringLiteral("staff"), LocalEntityType::staff},
        {QStringLiteral("staffs"), LocalEntityType::staff},
        {QStringLiteral("parent"), LocalEntityType::parent},
        {QStringLiteral("parents"), LocalEntityType::parent},
        {QStringLiteral("attendance"), LocalEntityType::attendance},
        {QStringLiteral("homework"), LocalEntityType::homework},
        {QStringLiteral("fee_structure"), LocalEntityType::fee},
        {QStringLiteral("fee_ledger"), LocalEntityType::fee},
        {QStringLiteral("fee_payment"), LocalEntityType::fee},
        {QStringLiteral("examination"), LocalEntityType::result},
        {QStringLiteral("student_mark"), LocalEntityType::result},
        {QStringLiteral("settings"), LocalEntityType::settings},
        {QStringLiteral("schoolProfile"), LocalEntityType::schoolProfile},
        {QStringLiteral("chat_message"), LocalEntityType::message},
        {QStringLiteral("chat_room"), LocalEntityType::message},
        {QStringLiteral("fin_account"), LocalEntityType::finAccount},
        {QStringLiteral("fin_journal"), LocalEntityType::finJournal},
        {QStringLiteral("library_book"), LocalEntityType::libraryBook},
        {QStringLiteral("visitor_entry"), LocalEntityType::visitorEntry},
        {QStringLiteral("visitor_gatepass"), LocalEntityType::gatePass},
        {QStringLiteral("visitor_staffexit"), LocalEntityType::staffExit},
        {QStringLiteral("inventory_item"), LocalEntityType::inventoryItem},
        {QStringLiteral("transport_route"), LocalEntityType::transportRecord},
        {QStringLiteral("transport_vehicle"), LocalEntityType::transportRecord},
        {QStringLiteral("transport_driver"), LocalEntityType::transportRecord},
        {QStringLiteral("transport_assignment"), LocalEntityType::transportRecord},
    };
    const auto it = table.find(type);
    return it == table.end() ? std::nullopt : std::optional(it->second);
}

namespace {
// After the plain id and "<type>_<id>", the prefixes the catalogue gives rows of collections that share a
// local table, each once, in catalogue order.
const QStringList &localIdPrefixes()
{
    static const QStringList prefixes = [] {
        QStringList list;
        for (const auto &entry : platform::RecordCatalogue::standard().entries()) {
            // An empty prefix would only yield the plain id again.
            if (!entry.idPrefix.isEmpty() && !list.contains(entry.idPrefix)) {
                list << entry.idPrefix;
            }
        }
        return list;
    }();
    return prefixes;
}
} // namespace

// For "student" and "42" this gives "42", "student_42", then each prefix followed by "42".
// Prefixes are not filtered by type. The order must stay that of firstStoredLocalId.
QStringList localIdCandidates(const QString &type, const QString &id)
{
    QStringList ids {id, type + QLatin1Char('_') + id};
    for (const QString &prefix : localIdPrefixes()) {
        ids << prefix + id;
    }
    return ids;
}

// `stored` receives a reference to a text that is rewritten for the next candidate, so it must not
// keep that reference after returning.
std::optional<QString> firstStoredLocalId(const QString &type, const QString &id,
                                          const std::function<bool(const QString &)> &stored)
{
    if (stored(id)) {
        return id;
    }
    // One text, rewritten for each candidate.
    QString candidate;
    // The 32 leaves room for a prefix; a longer one only makes the text grow.
    candidate.reserve(type.size() + 32 + id.size());
    candidate.append(type).append(QLatin1Char('_')).append(id);
    if (stored(candidate)) {
        return candidate;
    }
    for (const QString &prefix : localIdPrefixes()) {
        // Unlike clear(), resize(0) keeps the reserved buffer.
        candidate.resize(0);
        candidate.append(prefix).append(id);
        if (stored(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

SyncLogAppend logOptions(SyncLogLevel level, std::optional<QString> entityType, std::optional<QString> entityId,
                         QString schoolId, Json details)
{
    SyncLogAppend options;
    options.level = level;
    options.entityType = std::move(entityType);
    options.entityId = std::move(entityId);
    options.schoolId = std::move(schoolId);
    options.details = std::move(details);
    return options;
}

} // namespace veltra::sync::manager_support
