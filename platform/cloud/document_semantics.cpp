/*
 * Works out in memory what a write does to one document and which documents a query returns. On
 * the write side validateBatch() has to pass first, because applyWrite() and applyWriteTaking()
 * read transforms without checking them again; each write changes a WorkingDocument, and
 * deletionMarkOf() and clearsDeletionMark() then tell from it what becomes of the deletion mark.
 * On the query side PreparedQuery::prepare() checks the query and splits its paths once, accepts()
 * tests one candidate, and ordered() sorts and cuts the accepted ones. The sort relies on
 * accepts() having made sure that the ordered fields are present.
 */
#include "veltra/platform/document_semantics.h"

#include "embedded_engine_support.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/record_catalogue.h"

#include <QRandomGenerator>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>

// The semantics of writes (validation, field transforms, merges) and of queries (filters, cursors, order)
// that every document store engine shares.
namespace veltra::platform::documentsemantics {

using detail::engineInvalid;
using detail::engineIsPlainMap;
using detail::engineLookup;
using detail::engineSplitFieldPath;

namespace {

using cloud::ValueKind;

// Decides where a delete-field may stand: nowhere in Replace, at any map depth in Merge, and only
// as the whole value of a field path in Update.
enum class EngineWriteContext { Replace, Merge, Update };

// Checks a value and what is nested in it. topOfField is true only for the value directly under a
// key of the write. insideArray, once true, stays true further down, so a transform in a map in an
// array is refused as well.
PlatformResult<void> engineValidateValue(const Json &value, EngineWriteContext context, bool topOfField, bool insideArray)
{
    const auto kind = cloud::kindOf(value);
    if (cloud::isTransformKind(kind)) {
        if (insideArray) {
            return std::unexpected(engineInvalid(QStringLiteral("Field transforms cannot be used inside arrays")));
        }
        // An update of "a" with delete-field passes, but one with {"b": delete-field} does not: an
        // update replaces the whole of "a", so there is no stored "b" to delete from.
        if (kind == ValueKind::DeleteField) {
            const bool allowed
                = context == EngineWriteContext::Merge || (context == EngineWriteContext::Update && topOfField);
            if (!allowed) {
                return std::unexpected(engineInvalid(QStringLiteral(
                    "The delete-field value can only be used with update() or set() with merge")));
            }
        }
        if (kind == ValueKind::Increment) {
            // engineApplyTransform() reads "by" and "elements" with at(), which throws when they
            // are missing, so their shape has to be settled here.
            const auto by = value.find("by");
            if (by == value.end() || !by->is_number()) {
                return std::unexpected(engineInvalid(QStringLiteral("An increment needs a number")));
            }
        }
        if (kind == ValueKind::ArrayUnion || kind == ValueKind::ArrayRemove) {
            const auto elements = value.find("elements");
            if (elements == value.end() || !elements->is_array()) {
                return std::unexpected(
                    engineInvalid(QStringLiteral("An array transform needs an array of elements")));
            }
            for (const auto &element : *elements) {
                if (auto ok = engineValidateValue(element, context, false, true); !ok) {
                    return ok;
                }
            }
        }
        return {};
    }
    if (value.is_array()) {
        for (const auto &element : value) {
            // Only an array directly in an array is refused: [[1]] fails, while [{"a": [1]}]
            // passes because a map lies between.
            if (element.is_array()) {
                return std::unexpected(engineInvalid(QStringLiteral("Nested arrays are not supported")));
            }
            if (auto ok = engineValidateValue(element, context, false, true); !ok) {
                return ok;
            }
        }
    } else if (kind == ValueKind::Map) {
        // Plain maps alone are walked; the members of a timestamp, geo point or reference are not
        // looked at.
        for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
            if (key.empty()) {
                return std::unexpected(engineInvalid(QStringLiteral("A field name cannot be empty")));
            }
            if (auto ok = engineValidateValue(member, context, false, insideArray); !ok) {
                return ok;
            }
        }
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        // JSON text has no form for NaN or infinity, and nlohmann writes them as null, which would
        // silently change the value.
        return std::unexpected(engineInvalid(QStringLiteral("Non-finite numbers cannot be stored")));
    }
    return {};
}

// `existing` is the stored value, or null when the field is absent. A stored value of the wrong
// type is no error but counts as absent: an increment then gives `by` itself, a union starts from
// an empty array, and a removal gives an empty array.
Json engineApplyTransform(const Json *existing, const Json &transform, const Json &serverTime)
{
    switch (cloud::kindOf(transform)) {
    case ValueKind::ServerTimestamp:
        return serverTime;
    case ValueKind::Increment: {
        const Json &by = transform.at("by");
        if (!existing || !existing->is_number()) {
            return by;
        }
        if (!existing->is_number_float() && !by.is_number_float()) {
            qint64 sum = 0;
            const qint64 a = existing->get<qint64>();
            const qint64 b = by.get<qint64>();
            // Integer sums stop at the end of the range instead of wrapping round. An overflow
            // needs two operands of the same sign, so the sign of b tells which end: LLONG_MAX
            // plus 1 stays LLONG_MAX.
            if (__builtin_add_overflow(a, b, &sum)) {
                sum = b > 0 ? LLONG_MAX : LLONG_MIN;
            }
            return sum;
        }
        // A float on either side makes the result a float: 2 plus 0.5 is 2.5, and 2 plus 1.0 is
        // 3.0, not the integer 3.
        return existing->get<double>() + by.get<double>();
    }
    case ValueKind::ArrayUnion: {
        Json result = (existing && existing->is_array()) ? *existing : Json::array();
        // Each element is looked for in the growing result, so duplicates within the transform are
        // dropped too: [1, 2] united with [2.0, 3, 3] gives [1, 2, 3], as 2.0 equals the stored 2.
        for (const auto &element : transform.at("elements")) {
            const bool present = std::any_of(result.begin(), result.end(),
                                             [&](const Json &e) { return cloud::valuesEqual(e, element); });
            if (!present) {
                result.push_back(element);
            }
        }
        return result;
    }
    case ValueKind::ArrayRemove: {
        Json result = Json::array();
        if (existing && existing->is_array()) {
            const Json &elements = transform.at("elements");
            // Every equal element goes, not just the first: [1, 2, 1] without [1] is [2].
            for (const auto &e : *existing) {
                const bool removed = std::any_of(elements.begin(), elements.end(),
                                                 [&](const Json &r) { return cloud::valuesEqual(e, r); });
                if (!removed) {
                    result.push_back(e);
                }
            }
        }
        return result;
    }
    default:
        return transform;
    }
}

// A value of a write's data as it goes into a document: copied, or moved when the data is the commit's
// own (a non-const Source).
template<typename Source> decltype(auto) engineHandOver(Source &value)
{
    // Both branches return a reference, so the copy or the move happens where the caller stores
    // the value.
    if constexpr (std::is_const_v<Source>) {
        return static_cast<const Json &>(value);
    } else {
        return std::move(value);
    }
}

// The member list with the constness of its source, so that the same loop can copy out of a const
// operation or move out of one that may be used up.
template<typename Source>
using EngineMembers = std::conditional_t<std::is_const_v<Source>, const Json::object_t, Json::object_t>;

// `data` (a plain map) merged into nothing: its members in order, delete-field dropped, transforms
// applied to no stored value, plain maps resolved alike. Appends to `target`, which holds none of them.
template<typename Source> void engineResolveInto(Json::object_t &target, Source &data, const Json &serverTime)
{
    auto &members = data.template get_ref<EngineMembers<Source> &>();
    target.reserve(target.size() + members.size());
    for (auto &[key, value] : members) {
        const auto kind = cloud::kindOf(value);
        if (kind == ValueKind::DeleteField) {
            continue;
        }
        if (cloud::isTransformKind(kind)) {
            target.emplace_back(key, engineApplyTransform(nullptr, value, serverTime));
        } else if (kind == ValueKind::Map) {
            // A map that loses all its members to delete-fields is still stored: {"a": {"b":
            // delete-field}} resolves to {"a": {}}.
            Json nested = Json::object();
            engineResolveInto(nested.get_ref<Json::object_t &>(), value, serverTime);
            target.emplace_back(key, std::move(nested));
        } else {
            target.emplace_back(key, engineHandOver<Source>(value));
        }
    }
}

// engineResolveInto in place: `data` (a plain map) loses its delete-fields and has its transforms
// applied to no stored value, nested plain maps alike.
void engineResolveInPlace(Json &data, const Json &serverTime)
{
    auto &members = data.get_ref<Json::object_t &>();
    // erase() returns the next member, so the step forward is taken only when nothing was erased;
    // otherwise a member would be skipped.
    for (auto it = members.begin(); it != members.end();) {
        const auto kind = cloud::kindOf(it->second);
        if (kind == ValueKind::DeleteField) {
            it = members.erase(it);
            continue;
        }
        if (cloud::isTransformKind(kind)) {
            it->second = engineApplyTransform(nullptr, it->second, serverTime);
        } else if (kind == ValueKind::Map) {
            engineResolveInPlace(it->second, serverTime);
        }
        ++it;
    }
}

// Merges `data` into `target` (an object): nested plain maps merge, delete-field removes, transforms apply
// to the stored value, anything else replaces. A new member goes after the others.
template<typename Source> void engineMergeInto(Json &target, Source &data, const Json &serverTime)
{
    auto &members = target.get_ref<Json::object_t &>();
    // With nothing stored there is no key to search for, so `data` is resolved in one pass. From a
    // non-const source the map is moved in whole and resolved where it then lies, which leaves
    // `data` without its content.
    if (members.empty()) {
        if constexpr (std::is_const_v<Source>) {
            engineResolveInto(members, data, serverTime);
        } else {
            target = std::move(data);
            engineResolveInPlace(target, serverTime);
        }
        return;
    }
    for (auto &[key, value] : data.template get_ref<EngineMembers<Source> &>()) {
        const auto kind = cloud::kindOf(value);
        if (kind == ValueKind::DeleteField) {
            members.erase(key);
            continue;
        }
        auto found = members.find(key);
        if (cloud::isTransformKind(kind)) {
            // The result is complete before the member is written, since it is worked out from the
            // very value it replaces.
            Json applied = engineApplyTransform(found == members.end() ? nullptr : &found->second, value, serverTime);
            if (found == members.end()) {
                members.emplace_back(key, std::move(applied));
            } else {
                found->second = std::move(applied);
            }
        } else if (kind == ValueKind::Map) {
            // A missing member, or a stored value that is no plain map, first becomes an empty
            // map: {"a": {"b": 1}} merged into {"a": 5, "c": 2} gives {"a": {"b": 1}, "c": 2}.
            // After emplace_back() `found` is set anew, because growing the list can invalidate
            // iterators.
            if (found == members.end()) {
                members.emplace_back(key, Json::object());
                found = std::prev(members.end());
            } else if (!engineIsPlainMap(found->second)) {
                found->second = Json::object();
            }
            engineMergeInto(found->second, value, serverTime);
        } else if (found == members.end()) {
            members.emplace_back(key, engineHandOver<Source>(value));
        } else {
            found->second = engineHandOver<Source>(value);
        }
    }
}

// The value with its transforms resolved against nothing stored (a whole-document write).
template<typename Source> Json engineResolved(Source &value, const Json &serverTime)
{
    if (cloud::isTransform(value)) {
        return engineApplyTransform(nullptr, value, serverTime);
    }
    if (engineIsPlainMap(value)) {
        Json result = Json::object();
        engineMergeInto(result, value, serverTime);
        return result;
    }
    // Validation refuses transforms inside arrays, so arrays can be handed over whole without a
    // search.
    return engineHandOver<Source>(value);
}

// Sets, transforms or deletes the one field that `segments` leads to and leaves its neighbours
// alone. `segments` must not be empty, as its last entry is taken unchecked.
void engineUpdateField(Json &document, const std::vector<std::string> &segments, const Json &value,
                 const Json &serverTime)
{
    const bool deleting = cloud::kindOf(value) == ValueKind::DeleteField;
    Json *parent = &document;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        auto found = parent->find(segments[i]);
        // Maps missing on the way are made, and a value that is no plain map gives way to one: the
        // segments a, b with the value 1 turn {"a": 5} into {"a": {"b": 1}}. A deletion stops here
        // instead, since no field can lie below such a value and empty maps would change the
        // document.
        if (found == parent->end() || !engineIsPlainMap(*found)) {
            if (deleting) {
                return;
            }
            (*parent)[segments[i]] = Json::object();
            // The assignment may have added a member and moved the others, so the old iterator
            // cannot be used again.
            found = parent->find(segments[i]);
        }
        parent = &*found;
    }
    const std::string &leaf = segments.back();
    if (deleting) {
        parent->erase(leaf);
    } else if (cloud::isTransform(value)) {
        // In an assignment the right side is evaluated first, so the pointer to the stored value
        // is used before operator[] can add a member and move the list.
        const auto found = parent->find(leaf);
        (*parent)[leaf] = engineApplyTransform(found == parent->end() ? nullptr : &*found, value, serverTime);
    } else {
        (*parent)[leaf] = engineResolved(value, serverTime);
    }
}

// Looks at the write alone. Whether the document exists and has the right version is decided in
// engineApplyWrite().
PlatformResult<void> engineValidateOperation(const WriteOperation &op)
{
    if (!documentpath::isDocumentPath(op.path)) {
        return std::unexpected(engineInvalid(QStringLiteral("Invalid document path: %1").arg(op.path)));
    }
    // A replacing write is exempt from the version check in engineApplyWrite(), so a name the
    // catalogue does not know must not get through.
    if (!op.replacing.isEmpty() && !RecordCatalogue::replacingWriters().contains(op.replacing)) {
        return std::unexpected(engineInvalid(QStringLiteral("No such replacing writer: %1").arg(op.replacing)));
    }
    if (op.precondition && !op.precondition->field.isEmpty()) {
        const auto segments = engineSplitFieldPath(op.precondition->field);
        if (std::any_of(segments.begin(), segments.end(), [](const auto &s) { return s.empty(); })) {
            return std::unexpected(engineInvalid(QStringLiteral("Invalid field path: %1").arg(op.precondition->field)));
        }
    }
    // A delete needs no data, so it has to leave before the test for a map.
    if (op.kind == WriteOperation::Kind::Delete) {
        return {};
    }
    if (!op.data.is_object() || !engineIsPlainMap(op.data)) {
        return std::unexpected(engineInvalid(QStringLiteral("Document data must be a map: %1").arg(op.path)));
    }
    if (op.kind == WriteOperation::Kind::Update) {
        // The keys of an update are field paths and are split, while those of a set further down
        // are plain names that only must not be empty.
        for (auto it = op.data.begin(); it != op.data.end(); ++it) {
            const auto segments = engineSplitFieldPath(QString::fromStdString(it.key()));
            if (std::any_of(segments.begin(), segments.end(), [](const auto &s) { return s.empty(); })) {
                return std::unexpected(
                    engineInvalid(QStringLiteral("Invalid field path: %1").arg(QString::fromStdString(it.key()))));
            }
            if (auto ok = engineValidateValue(*it, EngineWriteContext::Update, true, false); !ok) {
                return ok;
            }
        }
        return {};
    }
    const auto context = op.merge ? EngineWriteContext::Merge : EngineWriteContext::Replace;
    for (const auto &[key, value] : op.data.get_ref<const Json::object_t &>()) {
        if (key.empty()) {
            return std::unexpected(engineInvalid(QStringLiteral("A field name cannot be empty")));
        }
        if (auto ok = engineValidateValue(value, context, true, false); !ok) {
            return ok;
        }
    }
    return {};
}

constexpr int kEngineMaxDisjunction = 30;
constexpr int kEngineMaxNotIn = 10;

// A document id operand: an id, a full path, or a reference.
Json engineIdOperand(const Json &value)
{
    if (const auto path = cloud::asReferencePath(value)) {
        return documentpath::documentId(*path).toStdString();
    }
    if (value.is_string()) {
        const auto text = QString::fromStdString(value.get<std::string>());
        return documentpath::documentId(text).toStdString();
    }
    // Other values come back unchanged. PreparedQuery::prepare() therefore tests a cursor operand
    // for text afterwards.
    return value;
}

// `field` is null when the document lacks the field, and then no operator matches: a document
// without "a" is not found by a != 1. NotEqual and NotIn leave out a stored null as well.
bool engineMatches(const PreparedFilter &filter, const Json *field)
{
    switch (filter.op) {
    case FilterOp::Equal:
        return field && cloud::valuesEqual(*field, filter.value);
    case FilterOp::NotEqual:
        return field && !field->is_null() && !cloud::valuesEqual(*field, filter.value);
    case FilterOp::Less:
    case FilterOp::LessOrEqual:
    case FilterOp::Greater:
    case FilterOp::GreaterOrEqual: {
        // Range filters stay within one kind: for "greater than 3" the text "5" is no match,
        // although its rank is higher, while 3.5 is one.
        if (!field || cloud::typeOrder(*field) != cloud::typeOrder(filter.value)) {
            return false;
        }
        // compareValues() puts NaN below all numbers, so without this test it would satisfy any
        // "less than" filter on a number.
        if (field->is_number_float() && std::isnan(field->get<double>())) {
            return false;
        }
        const int c = cloud::compareValues(*field, filter.value);
        switch (filter.op) {
        case FilterOp::Less:
            return c < 0;
        case FilterOp::LessOrEqual:
            return c <= 0;
        case FilterOp::Greater:
            return c > 0;
        default:
            return c >= 0;
        }
    }
    case FilterOp::In:
        return field && std::any_of(filter.value.begin(), filter.value.end(), [&](const Json &v) {
                   return cloud::valuesEqual(*field, v);
               });
    case FilterOp::NotIn:
        return field && !field->is_null()
            && std::none_of(filter.value.begin(), filter.value.end(),
                            [&](const Json &v) { return cloud::valuesEqual(*field, v); });
    case FilterOp::ArrayContains:
        return field && field->is_array() && std::any_of(field->begin(), field->end(), [&](const Json &e) {
                   return cloud::valuesEqual(e, filter.value);
               });
    case FilterOp::ArrayContainsAny:
        return field && field->is_array() && std::any_of(field->begin(), field->end(), [&](const Json &e) {
                   return std::any_of(filter.value.begin(), filter.value.end(),
                                      [&](const Json &v) { return cloud::valuesEqual(e, v); });
               });
    }
    return false;
}

// Brings the filters into a form that can be tested against many documents without splitting paths
// again. The first unusable filter ends the work with its error.
PlatformResult<std::vector<PreparedFilter>> enginePrepareFilters(const Query &query)
{
    std::vector<PreparedFilter> prepared;
    for (const auto &filter : query.filters()) {
        PreparedFilter p;
        p.op = filter.op;
        p.documentId = filter.field == QLatin1String(Query::kDocumentId);
        if (!p.documentId) {
            if (filter.field.isEmpty()) {
                return std::unexpected(engineInvalid(QStringLiteral("A filter needs a field path")));
            }
            p.segments = engineSplitFieldPath(filter.field);
        }
        p.value = filter.value;
        const bool list = filter.op == FilterOp::In || filter.op == FilterOp::NotIn
            || filter.op == FilterOp::ArrayContainsAny;
        if (list) {
            const int max = filter.op == FilterOp::NotIn ? kEngineMaxNotIn : kEngineMaxDisjunction;
            if (!filter.value.is_array() || filter.value.empty() || int(filter.value.size()) > max) {
                return std::unexpected(engineInvalid(
                    QStringLiteral("The '%1' filter needs a non-empty array of at most %2 values")
                        .arg(filter.op == FilterOp::In
                                 ? QStringLiteral("in")
                                 : (filter.op == FilterOp::NotIn ? QStringLiteral("not-in")
                                                                 : QStringLiteral("array-contains-any")))
                        .arg(max)));
            }
        }
        // accepts() offers the bare id as text, so operands are cut down to ids here, in a list
        // each entry for itself.
        if (p.documentId) {
            if (list) {
                Json ids = Json::array();
                for (const auto &v : filter.value) {
                    ids.push_back(engineIdOperand(v));
                }
                p.value = ids;
            } else {
                p.value = engineIdOperand(filter.value);
            }
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

} // namespace

// Reads the batch without changing it and returns the error of the first bad operation.
PlatformResult<void> validateBatch(const WriteBatch &batch)
{
    if (batch.size() > WriteBatch::kMaxOperations) {
        return std::unexpected(engineInvalid(
            QStringLiteral("A batch can contain at most %1 operations").arg(WriteBatch::kMaxOperations)));
    }
    for (const auto &op : batch.operations()) {
        if (auto ok = engineValidateOperation(op); !ok) {
            return ok;
        }
    }
    return {};
}

namespace {

// A document's "syncRevision" names its version. The desktops' synchronisation writes the version it makes; any
// other change (a restore, seeding, a repository writing the back end directly) makes the document a version
// that the store names (one name per commit), so that a desk holding the copy can later change it without a
// conflict, and a desk holding an older copy sees that it changed.
} // namespace

// Gives "v-" and 20 random characters out of 36, so 22 characters in all. The name is not checked
// against those in use; the number of possible names has to keep them apart.
std::string freshRevision()
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string revision = "v-";
    for (int i = 0; i < 20; ++i) {
        revision += kDigits[QRandomGenerator::system()->bounded(36)];
    }
    return revision;
}

namespace {

// How the back end names and holds the versions of a collection's documents.
struct EngineVersioning
{
    // The documents carry a version the store renews on every commit.
    bool named = false;
    // Every commit renews it, whatever version a write names, unless the write was held to the version it
    // replaces (a collection written from opened copies); otherwise a version the write names is kept.
    bool renewed = false;
    // A write to an existing document must name the version it was read at (WriteRule::openedCopy).
    bool held = false;
};

// A path without a catalogue entry has no versions. An openedCopy collection has all three flags
// set, and one that is merely downloaded is named but neither renewed nor held.
EngineVersioning engineVersioningOf(const QString &path)
{
    const CatalogueEntry *entry = RecordCatalogue::standard().find(path);
    if (!entry) {
        return {};
    }
    const bool opened = entry->writeRule == WriteRule::openedCopy;
    // Desks hold copies of a downloaded collection: their versions are compared, so they are named too.
    return EngineVersioning {opened || entry->downloaded, opened, opened};
}

// Whether a write names the version it makes (read before its data moves into the document).
bool engineNamesRevision(const Json &written)
{
    // Only text counts as a version. A null, a number or a transform in this field is taken as
    // none, and in a versioned collection engineNameRevision() writes over it.
    const auto named = written.is_object() ? written.find(kSyncRevisionField) : written.end();
    return named != written.end() && named->is_string();
}

// Whether a write is held to the version of the document it was read at.
bool engineHeldToVersion(const WriteOperation &op)
{
    return op.precondition && op.precondition->exists
        && op.precondition->field == QLatin1String(kSyncRevisionField);
}

// The version a document had before a write (null: none).
Json engineRevisionOf(const WorkingDocument &doc)
{
    if (!doc.exists || !doc.data.is_object()) {
        return Json();
    }
    const auto it = doc.data.find(kSyncRevisionField);
    return it != doc.data.end() ? *it : Json();
}

// Names the written document's version: the one the write names where it may keep it (a new document, or a write
// held to the version it replaces, naming another), else the commit's new version.
void engineNameRevision(const EngineVersioning &versioning, Json &data, bool named, bool keepNamed,
                        const Json &before, const std::string &revision)
{
    // Outside the versioned collections the field is left as the write made it.
    if (!versioning.named || !data.is_object()) {
        return;
    }
    if (named && !versioning.renewed) {
        return;
    }
    // Say the write was held to "v-a": if it names "v-b", that stays, but if it names "v-a" again
    // it gets a new name, or two contents would share one version. For a new document `before` is
    // null, so a version given as text always differs from it.
    if (named && keepNamed) {
        const auto it = data.find(kSyncRevisionField);
        if (it != data.end() && *it != before) {
            return;
        }
    }
    // Without a name from the commit, a name is made for this document alone.
    data[kSyncRevisionField] = revision.empty() ? freshRevision() : revision;
}

// applyWrite, copying the operation's data (a const Operation) or moving it into the document.
template<typename Operation>
PlatformResult<void> engineApplyWrite(WorkingDocument &doc, Operation &op, const Json &serverTime,
                                      const std::string &revision)
{
    // A corrupt document cannot show what it holds, so every precondition fails on it. All error
    // returns of this function come before the first change to doc.data.
    if (op.precondition && (doc.corrupt || !meetsPrecondition(doc.exists, doc.data, *op.precondition))) {
        return platformError(QStringLiteral("failed-precondition"),
                             QStringLiteral("The document is not the version the write was made for: %1").arg(op.path));
    }
    const EngineVersioning versioning = engineVersioningOf(op.path);
    const bool heldToVersion = engineHeldToVersion(op);
    const bool replacing = !op.replacing.isEmpty();
    // True when the write meets a record whose version it has to know. Not so for a document that
    // did not exist before, one that an earlier write deleted, and one that an earlier write
    // already held to its version or replaced (versionNamed).
    const bool existing = doc.exists && doc.existedBefore && !doc.versionNamed;
    if (versioning.held && existing && op.kind != WriteOperation::Kind::Delete && !heldToVersion && !replacing) {
        return platformError(QStringLiteral("failed-precondition"),
                             QStringLiteral("The write names no version of the record it changes: %1. A record of "
                                            "this collection is written from the copy it was read at, naming that "
                                            "copy's version or the changed fields with their base values")
                                 .arg(op.path));
    }
    // An update or a merge builds on the stored content and so fails with the error kept for it. A
    // whole set or a delete needs nothing of that content, so the error is dropped and the write
    // goes on.
    if (doc.corrupt) {
        if (op.kind == WriteOperation::Kind::Update || (op.kind == WriteOperation::Kind::Set && op.merge)) {
            return std::unexpected(*doc.corrupt);
        }
        doc.corrupt.reset();
    }
    const bool named = engineNamesRevision(op.data);
    // A new document keeps the version its write names, as does a write held to the version it replaces; a
    // replacing writer's record always takes a new one.
    const bool keepNamed = !replacing && (heldToVersion || !doc.exists);
    // Taken now, because the write below replaces or moves the data. `keepNamed` is settled ahead
    // of the switch for a like reason: it depends on doc.exists, which a set turns to true.
    const Json before = engineRevisionOf(doc);
    if (heldToVersion || replacing) {
        doc.versionNamed = true;
    }
    switch (op.kind) {
    case WriteOperation::Kind::Set:
        if (op.merge) {
            // After a delete the data is null, and engineMergeInto() needs an object to merge
            // into.
            if (!doc.exists) {
                doc.data = Json::object();
            }
            engineMergeInto(doc.data, op.data, serverTime);
        } else {
            doc.data = engineResolved(op.data, serverTime);
        }
        engineNameRevision(versioning, doc.data, named, keepNamed, before, revision);
        doc.exists = true;
        break;
    case WriteOperation::Kind::Update:
        if (!doc.exists) {
            return platformError(QStringLiteral("not-found"),
                                 QStringLiteral("No document to update: %1").arg(op.path));
        }
        // The fields are applied one after the other, so a later path sees what an earlier one
        // did. Their values are copied even when the operation may be used up, since
        // engineUpdateField() takes them as const.
        for (auto it = op.data.begin(); it != op.data.end(); ++it) {
            engineUpdateField(doc.data, engineSplitFieldPath(QString::fromStdString(it.key())), *it, serverTime);
        }
        engineNameRevision(versioning, doc.data, named, keepNamed, before, revision);
        break;
    case WriteOperation::Kind::Delete:
        // A second delete finds no document and must not overwrite the data kept by the first,
        // from which deletionMarkOf() makes the mark.
        if (doc.exists) {
            doc.removedData = std::move(doc.data);
        }
        doc.exists = false;
        doc.data = Json();
        break;
    }
    return {};
}

} // namespace

// A precondition asks either that the document is absent, or that it exists and, if a field is
// named, that this field holds the given value.
bool meetsPrecondition(bool exists, const Json &data, const WritePrecondition &precondition)
{
    if (!precondition.exists) {
        return !exists;
    }
    if (!exists) {
        return false;
    }
    if (precondition.field.isEmpty()) {
        return true;
    }
    const Json *held = engineLookup(data, engineSplitFieldPath(precondition.field));
    // A null value is met by a missing field as well as by a stored null. Other values must be
    // equal as JSON and not by valuesEqual(), so two timestamps that differ by one nanosecond are
    // different here.
    return precondition.value.is_null() ? held == nullptr || held->is_null() : held && *held == precondition.value;
}

// Copies the data, so the same operation can be applied again.
PlatformResult<void> applyWrite(WorkingDocument &doc, const WriteOperation &op, const Json &serverTime,
                                const std::string &revision)
{
    return engineApplyWrite(doc, op, serverTime, revision);
}

// Moves the data of a set into the document, so op.data must not be read or applied again
// afterwards.
PlatformResult<void> applyWriteTaking(WorkingDocument &doc, WriteOperation &op, const Json &serverTime,
                                      const std::string &revision)
{
    return engineApplyWrite(doc, op, serverTime, revision);
}

bool isDeletionMarkField(std::string_view name)
{
    // The school and the links by which the access rules decide who reads a document of the collection
    // (its person, class, owner, audience, state), and the times of the mark; never a name, an address, a
    // number or a note of the document.
    static constexpr std::string_view kept[] = {
        "schoolId",   "tenantId",     "userId",       "uid",            "ownerUid",    "studentId",  "targetType",
        "targetId",   "memberId",     "classId",      "sectionId",      "teacherId",   "employeeId", "homeworkId",
        "examId",     "subject",      "senderId",     "uploadedBy",     "createdBy",   "recipientId", "participantIds",
        "assigneeIds", "audience",    "role",         "status",         "approvalStatus", "approved", "active",
        "isActive",   "archived",     "isDemo",       "sourceModule",   "source",      "day",        "updatedAt",
        "deletedAt"};
    return std::find(std::begin(kept), std::end(kept), name) != std::end(kept);
}

Json deletionMarkData(const Json &document)
{
    Json mark = Json::object();
    if (!document.is_object()) {
        return mark;
    }
    // Only top-level names are tested; a kept member is copied whole, with whatever is nested in
    // it.
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (isDeletionMarkField(it.key())) {
            mark[it.key()] = it.value();
        }
    }
    return mark;
}

Json deletionMarkDataOf(const QString &path, const Json &document)
{
    Json mark = deletionMarkData(document);
    QString collection = documentpath::collectionOf(path);
    // The path may lead to a mark instead of a document. The e-mail rule then goes by the
    // collection the mark stands for, so cutting a stored mark again keeps the same fields as
    // making it.
    if (documentpath::isDeletionMarksCollection(collection)) {
        collection = documentpath::markedCollectionOf(collection);
    }
    // A notification addressed by e-mail alone is that address's: without it its mark would read as a notice
    // to the whole school.
    if (collection == QLatin1String("notifications") && document.is_object()) {
        if (const auto email = document.find("email"); email != document.end()) {
            mark["email"] = *email;
        }
    }
    return mark;
}

std::optional<Json> deletionMarkOf(const QString &path, const WorkingDocument &document, const Json &serverTime)
{
    // A document that did not exist before and was made and deleted since leaves no mark, because
    // existedBefore is false. Paths without a mark path have none either.
    if (!document.existedBefore || document.exists || documentpath::deletionMarkPath(path).isEmpty()) {
        return std::nullopt;
    }
    Json mark = deletionMarkDataOf(path, document.removedData);
    // Both names are on the kept list, so these lines have to follow the copy, or the document's
    // own old times would stay in the mark.
    mark["updatedAt"] = serverTime;
    mark["deletedAt"] = serverTime;
    return mark;
}

bool clearsDeletionMark(const QString &path, const WorkingDocument &document)
{
    // The counterpart of deletionMarkOf(): a document that is there now and was not before makes
    // an old mark untrue. The two cannot both apply, as one needs the document to exist and the
    // other needs it gone.
    return document.exists && !document.existedBefore && !documentpath::deletionMarkPath(path).isEmpty();
}

// Finds the faults of a query here, once, so that the methods run for each document need no error
// path.
PlatformResult<PreparedQuery> PreparedQuery::prepare(const Query &query)
{
    if (!documentpath::isCollectionPath(query.collectionPath())) {
        return std::unexpected(
            engineInvalid(QStringLiteral("Invalid collection path: %1").arg(query.collectionPath())));
    }
    // ordered() casts the limit to size_t, where a negative number would turn into a huge one. A
    // limit of 0 is allowed and gives no documents.
    if (query.limitCount() && *query.limitCount() < 0) {
        return std::unexpected(engineInvalid(QStringLiteral("A query limit cannot be negative")));
    }
    PreparedQuery prepared;
    prepared.m_limit = query.limitCount();
    auto filters = enginePrepareFilters(query);
    if (!filters) {
        return std::unexpected(filters.error());
    }
    prepared.m_filters = std::move(*filters);
    auto &orders = prepared.m_orders;
    for (const auto &order : query.orders()) {
        PreparedOrder p;
        p.documentId = order.field == QLatin1String(Query::kDocumentId);
        if (!p.documentId) {
            if (order.field.isEmpty()) {
                return std::unexpected(engineInvalid(QStringLiteral("An order clause needs a field path")));
            }
            p.segments = engineSplitFieldPath(order.field);
        }
        p.descending = order.descending;
        orders.push_back(std::move(p));
    }
    // The id breaks ties in the direction of the last clause, in compareToCursor() and
    // sortedUpTo() alike. Without clauses it ascends.
    prepared.m_lastDescending = !orders.empty() && orders.back().descending;

    // Cursor values, one per order clause, and for a document cursor its id as the final tie-breaker.
    auto &cursor = prepared.m_cursor;
    auto &cursorId = prepared.m_cursorId;
    if (const auto &values = query.startAfterValues()) {
        // Fewer values than clauses compare as a prefix: with ascending clauses a, b and the
        // cursor [5], a document with a = 5 counts as on the cursor whatever its b, while a = 6
        // lies after it. A query without clauses runs in id order, so there a single value is
        // allowed and read as an id.
        if (values->size() > orders.size() && !(orders.empty() && values->size() == 1)) {
            return std::unexpected(
                engineInvalid(QStringLiteral("Too many cursor values for the query's order clauses")));
        }
        cursor.emplace();
        for (size_t i = 0; i < values->size(); ++i) {
            if (orders.empty()) {
                const Json id = engineIdOperand((*values)[i]);
                if (!id.is_string()) {
                    return std::unexpected(
                        engineInvalid(QStringLiteral("A document id cursor value must be text")));
                }
                cursorId = id.get<std::string>();
            } else if (orders[i].documentId) {
                const Json id = engineIdOperand((*values)[i]);
                if (!id.is_string()) {
                    return std::unexpected(
                        engineInvalid(QStringLiteral("A document id cursor value must be text")));
                }
                cursor->push_back(id);
            } else {
                cursor->push_back((*values)[i]);
            }
        }
    } else if (const auto &document = query.startAfterSnapshot()) {
        if (!document->exists) {
            return std::unexpected(engineInvalid(QStringLiteral("A cursor document must exist")));
        }
        cursor.emplace();
        for (const auto &order : orders) {
            if (order.documentId) {
                cursor->push_back(document->id.toStdString());
                continue;
            }
            // The document's own values become the cursor. One that lacks an ordered field has no
            // place in this order, just as accepts() turns such documents away.
            const Json *value = engineLookup(document->data, order.segments);
            if (!value) {
                return std::unexpected(engineInvalid(QStringLiteral("The cursor document lacks an ordered field")));
            }
            cursor->push_back(*value);
        }
        // The id tells apart documents with the same ordered values: after the cursor document "a"
        // with the value 5, document "b" with 5 still follows in an ascending query. A cursor of
        // values for order clauses has no such id, so all documents equal to it are skipped.
        cursorId = document->id.toStdString();
    }
    // When ids alone decide the order, the start is also kept as one plain id. It comes from the
    // value of the id clause, or from cursorId when there is no clause; both were checked or made
    // as text above.
    if (prepared.ordersByIdOnly() && cursor) {
        if (!cursor->empty()) {
            prepared.m_idCursor = (*cursor)[0].get<std::string>();
        } else if (cursorId) {
            prepared.m_idCursor = cursorId;
        }
    }
    return prepared;
}

bool PreparedQuery::ordersByIdOnly() const
{
    return m_orders.empty() || (m_orders.size() == 1 && m_orders[0].documentId);
}

// False without clauses, since the implied id order ascends.
bool PreparedQuery::idDescending() const
{
    return m_orders.size() == 1 && m_orders[0].documentId && m_orders[0].descending;
}

// <0 when the document comes before the cursor, 0 on it, >0 after it.
int PreparedQuery::compareToCursor(const Candidate &m) const
{
    // prepare() never makes the cursor longer than the clauses, so its index fits m_orders. The
    // looked-up field is dereferenced unchecked: holdsOrderedFields() must have been true for this
    // candidate.
    for (size_t i = 0; i < m_cursor->size(); ++i) {
        // A document id cursor value is text (checked when prepared): the ids compare as texts.
        int c = 0;
        if (m_orders[i].documentId) {
            c = m.id->compare((*m_cursor)[i].get_ref<const std::string &>());
            c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else {
            c = cloud::compareValues(*engineLookup(*m.data, m_orders[i].segments), (*m_cursor)[i]);
        }
        // In a descending clause the larger value comes first, so 7 lies before a cursor of 5: the
        // 1 becomes -1.
        if (m_orders[i].descending) {
            c = -c;
        }
        if (c != 0) {
            return c;
        }
    }
    // Has to break ties exactly as sortedUpTo() does, or a page would repeat or miss documents
    // with equal values.
    if (m_cursorId) {
        const int c = m.id->compare(*m_cursorId);
        return m_lastDescending ? -c : c;
    }
    return 0;
}

bool PreparedQuery::accepts(const Candidate &m) const
{
    for (const auto &filter : m_filters) {
        bool ok = false;
        if (filter.documentId) {
            const Json idValue = *m.id;
            ok = engineMatches(filter, &idValue);
        } else {
            ok = engineMatches(filter, engineLookup(*m.data, filter.segments));
        }
        if (!ok) {
            return false;
        }
    }
    // The order of the two tests matters, as compareToCursor() needs the ordered fields. Only a
    // result above 0 passes, so the cursor document itself is not returned again.
    return holdsOrderedFields(m) && !(m_cursor && compareToCursor(m) <= 0);
}

bool PreparedQuery::holdsOrderedFields(const Candidate &m) const
{
    // A document that lacks an ordered field is left out of the result, not sorted to one end. An
    // id clause is met by any document.
    return std::all_of(m_orders.begin(), m_orders.end(), [&](const PreparedOrder &order) {
        return order.documentId || engineLookup(*m.data, order.segments);
    });
}

std::string PreparedQuery::orderKey() const
{
    // Each segment with its length before it, so that no two orders give the same text; a document id
    // clause has no segments.
    std::string key;
    // For the ascending field path a, bc followed by a descending id clause the key is
    // "f1:a2:bc+#-".
    for (const auto &order : m_orders) {
        key += order.documentId ? "#" : "f";
        for (const auto &segment : order.segments) {
            key += std::to_string(segment.size());
            key += ':';
            key += segment;
        }
        key += order.descending ? "-" : "+";
    }
    return key;
}

// Applies neither filters nor cursor, so the candidates must have passed accepts(). SIZE_MAX
// stands for no limit.
std::vector<Candidate> PreparedQuery::ordered(std::vector<Candidate> found) const
{
    return sortedUpTo(std::move(found), m_limit ? size_t(*m_limit) : SIZE_MAX);
}

// Gives the order of all the documents passed in and leaves the query's limit aside.
std::vector<Candidate> PreparedQuery::sortedWhole(std::vector<Candidate> documents) const
{
    return sortedUpTo(std::move(documents), SIZE_MAX);
}

// The sort keys point into the candidates' data, so the documents behind them have to stay
// unchanged during the call.
std::vector<Candidate> PreparedQuery::sortedUpTo(std::vector<Candidate> found, size_t limit) const
{
    const auto &orders = m_orders;
    if (orders.empty()) {
        // Documents come in id order already.
        if (found.size() > limit) {
            found.resize(limit);
        }
        return found;
    }
    // Each document's ordered values, looked up once.
    const size_t width = orders.size();
    std::vector<Json> idValues;
    const bool ordersById
        = std::any_of(orders.begin(), orders.end(), [](const auto &o) { return o.documentId; });
    // Ids are wrapped as JSON so that an id clause can use the same keys as a field. The vector is
    // filled before addresses of its elements are taken below, since growing it later would leave
    // them dangling.
    if (ordersById) {
        idValues.reserve(found.size());
        for (const auto &m : found) {
            idValues.emplace_back(*m.id);
        }
    }
    // Kind ranks and time stamps are worked out once per value, not once per comparison.
    struct SortKey
    {
        const Json *value;
        int rank;
        qint64 micros;
    };
    // One flat table, row by row: with 2 clauses, the key of row 3 for clause 1 lies at 3 * 2 + 1
    // = 7.
    std::vector<SortKey> keys(found.size() * width);
    for (size_t row = 0; row < found.size(); ++row) {
        for (size_t k = 0; k < width; ++k) {
            const Json *value
                = orders[k].documentId ? &idValues[row] : engineLookup(*found[row].data, orders[k].segments);
            const int rank = cloud::typeOrder(*value);
            // Rank 3 is the timestamp rank of typeOrder(). compareValues() compares timestamps in
            // microseconds too, which keeps the sort in step with the cursor.
            const qint64 micros = rank == 3 ? cloud::asTimestamp(*value).value_or(Timestamp()).toMicros() : 0;
            keys[row * width + k] = {value, rank, micros};
        }
    }
    // Row numbers are sorted and not the candidates, because `keys` and `found` are addressed by
    // the original row until the end.
    std::vector<size_t> rows(found.size());
    std::iota(rows.begin(), rows.end(), size_t(0));
    const bool lastDescending = m_lastDescending;
    const auto before = [&](size_t a, size_t b) {
        for (size_t k = 0; k < width; ++k) {
            const SortKey &x = keys[a * width + k];
            const SortKey &y = keys[b * width + k];
            int c = 0;
            if (x.rank != y.rank) {
                c = x.rank < y.rank ? -1 : 1;
            } else if (x.rank == 3) {
                c = x.micros < y.micros ? -1 : (x.micros > y.micros ? 1 : 0);
            } else {
                c = cloud::compareValues(*x.value, *y.value);
            }
            if (orders[k].descending) {
                c = -c;
            }
            if (c != 0) {
                return c < 0;
            }
        }
        // The id settles full ties, so documents with different ids never count as equal and the
        // result does not depend on the sorting algorithm.
        const int c = found[a].id->compare(*found[b].id);
        return lastDescending ? c > 0 : c < 0;
    };
    limit = std::min(limit, rows.size());
    // With a limit below the number of rows only the first `limit` places are put in order; for 10
    // out of 5000 the other 4990 stay unsorted and are cut off.
    if (limit < rows.size()) {
        std::partial_sort(rows.begin(), rows.begin() + qsizetype(limit), rows.end(), before);
        rows.resize(limit);
    } else {
        std::sort(rows.begin(), rows.end(), before);
    }
    std::vector<Candidate> sorted;
    sorted.reserve(rows.size());
    for (const size_t row : rows) {
        sorted.push_back(found[row]);
    }
    return sorted;
}

// Gives null when the path leads to no value. Otherwise the pointer is good only while `data`
// lives unchanged.
const Json *lookup(const Json &data, const std::vector<std::string> &segments)
{
    return engineLookup(data, segments);
}

std::vector<std::string> splitFieldPath(const QString &path)
{
    return engineSplitFieldPath(path);
}

} // namespace veltra::platform::documentsemantics
