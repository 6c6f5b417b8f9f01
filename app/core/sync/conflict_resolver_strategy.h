#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"

#include <QString>

#include <optional>

namespace veltra::sync {

// The strategy names recorded with every resolution.
enum class ConflictPolicy { lastWriteWins, newestTimestamp, fieldMerge, serverWins, clientWins };

QString conflictPolicyName(ConflictPolicy policy);

// Which side of a conflict wins: "local", "remote" or "merge".
namespace ConflictWinner {
inline const QString local = QStringLiteral("local");
inline const QString remote = QStringLiteral("remote");
inline const QString merge = QStringLiteral("merge");
} // namespace ConflictWinner

using OptionalTime = std::optional<Timestamp>;

// A stateless rule that picks the winner from the two sides' times and versions.
class ConflictResolverStrategy
{
public:
    virtual ~ConflictResolverStrategy() = default;
    virtual ConflictPolicy policy() const = 0;
    virtual QString resolve(const OptionalTime &localTime, qint64 localVersion,
                            const OptionalTime &remoteTime, qint64 remoteVersion) const = 0;
};

// Higher version wins; equal versions fall back to the later time, the remote side on a tie.
class LastWriteWinsStrategy : public ConflictResolverStrategy
{
public:
    ConflictPolicy policy() const override { return ConflictPolicy::lastWriteWins; }
    QString resolve(const OptionalTime &localTime, qint64 localVersion, const OptionalTime &remoteTime,
                    qint64 remoteVersion) const override;
};

// Later time wins; identical times fall back to the version, the local side on a tie.
class NewestTimestampStrategy : public ConflictResolverStrategy
{
public:
    ConflictPolicy policy() const override { return ConflictPolicy::newestTimestamp; }
    QString resolve(const OptionalTime &localTime, qint64 localVersion, const OptionalTime &remoteTime,
                    qint64 remoteVersion) const override;
};

class ServerPriorityStrategy : public ConflictResolverStrategy
{
public:
    QString resolve(const OptionalTime &, qint64, const OptionalTime &, qint64) const override
    {
        return ConflictWinner::remote;
    }
};

class ServerWinsStrategy : public ServerPriorityStrategy
{
public:
    ConflictPolicy policy() const override { return ConflictPolicy::serverWins; }
};

class ClientPriorityStrategy : public ConflictResolverStrategy
{
public:
    QString resolve(const OptionalTime &, qint64, const OptionalTime &, qint64) const override
    {
        return ConflictWinner::local;
    }
};

class ClientWinsStrategy : public ClientPriorityStrategy
{
public:
    ConflictPolicy policy() const override { return ConflictPolicy::clientWins; }
};

// Always merges: the cloud document is the base, and the local fields win where the cloud lacks them or
// where the local copy holds unsent changes.
class FieldMergeStrategy : public ConflictResolverStrategy
{
public:
    ConflictPolicy policy() const override { return ConflictPolicy::fieldMerge; }
    QString resolve(const OptionalTime &, qint64, const OptionalTime &, qint64) const override
    {
        return ConflictWinner::merge;
    }
    Json mergeDocuments(const Json &local, const Json &remote) const;

    // The fields a change made, each with the value it had when the change began: {"field": base value} for
    // every field whose value differs between `base` and `edited` (a field missing on one side counts as
    // null). The bookkeeping fields and the record's own version are left out.
    static Json changedFields(const Json &base, const Json &edited);

    // What a change carrying its base values comes to against the back end's copy.
    struct ChangeOutcome
    {
        // The changed fields that are written: changed here only (the back end still holds the base value).
        Json written = Json::object();
        // The back end's copy with the written fields laid over it.
        Json merged = Json::object();
        // The fields changed on both sides to different values: [{"field", "base", "here", "elsewhere"}]. The
        // back end's value stays; the change's value is reported, never applied.
        Json conflicts = Json::array();
    };
    // Weighs a change (`local`, the record as edited; `baseValues`, changedFields' answer) field by field
    // against `remote`: a field changed here only is written, one changed elsewhere only is kept, one changed
    // on both sides to different values is a conflict. Times compare as instants, whatever their form.
    static ChangeOutcome mergeChanges(const Json &local, const Json &baseValues, const Json &remote);
    // Whether two field values are the same: equal JSON, or the same instant as text or time stamp.
    static bool sameFieldValue(const Json &a, const Json &b);
    // What a form is told when its save is refused because another desk changed the same fields of the record
    // (`what`: "student", "teacher") since it was opened: each field with the other desk's value and this one's.
    static QString changedElsewhereMessage(const QString &what, const Json &conflicts);
};

namespace detail {
// The time of a document field: ISO-8601 text or a cloud time stamp; anything else is none.
OptionalTime readConflictTime(const Json &value);
// "version" as an integer, 0 when missing or null; a value of another type is a type error.
qint64 readConflictVersion(const Json &document);
} // namespace detail

} // namespace veltra::sync
