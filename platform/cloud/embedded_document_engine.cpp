#include "embedded_document_engine.h"

#include "embedded_engine_support.h"
#include "fast_json_parse.h"
#include "sqlite_statement.h"
#include "veltra/foundation/json_text.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/simd_json.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace veltra::platform {

Json jsonFromSimdElement(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: {
        const simdjson::dom::object fields(element);
        Json object = Json::object();
        object.get_ref<Json::object_t &>().reserve(fields.size());
        for (const auto field : fields) {
            object[std::string(field.key)] = jsonFromSimdElement(field.value);
        }
        return object;
    }
    case element_type::ARRAY: {
        const simdjson::dom::array items(element);
        Json array = Json::array();
        array.get_ref<Json::array_t &>().reserve(items.size());
        for (const auto item : items) {
            array.push_back(jsonFromSimdElement(item));
        }
        return array;
    }
    case element_type::STRING:
        return Json(std::string(std::string_view(element)));
    case element_type::INT64: {
        const int64_t value = int64_t(element);
        return value >= 0 ? Json(uint64_t(value)) : Json(value);
    }
    case element_type::UINT64:
        return Json(uint64_t(element));
    case element_type::DOUBLE:
        return Json(double(element));
    case element_type::BOOL:
        return Json(bool(element));
    case element_type::NULL_VALUE:
        break;
    }
    return Json();
}

} // namespace veltra::platform

namespace veltra::platform::detail {

namespace {

// This thread's simdjson parser, its document and a padded copy of the text being read. Left to itself the
// parser reallocates all of them at the exact size of every text longer than the longest before, so the
// runs of an answer and the stored documents, each a little longer or shorter than the last, would keep
// allocating and touching fresh memory; here they grow to a quarter more than the text that outgrew them (at
// least half as much again) and are kept, and texts of about one size reuse the same memory.
struct EngineParser
{
    simdjson::dom::parser parser;
    simdjson::dom::document document;
    std::unique_ptr<char[]> padded;
    size_t capacity = 0;
};

// Parses the text made of `parts` one after another.
simdjson::error_code engineParseParts(std::initializer_list<std::string_view> parts,
                                      simdjson::dom::element &root)
{
    thread_local EngineParser state;
    size_t size = 0;
    for (const std::string_view part : parts) {
        size += part.size();
    }
    if (state.capacity < size || !state.padded) {
        const size_t wanted = std::max({size + size / 4, state.capacity + state.capacity / 2,
                                        size_t(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY)});
        const size_t capacity = std::max(size, std::min(wanted, state.parser.max_capacity()));
        state.capacity = 0;
        state.padded.reset();
        if (const auto error = state.parser.allocate(capacity, state.parser.max_depth())) {
            return error;
        }
        if (const auto error = state.document.allocate(capacity)) {
            return error;
        }
        state.padded.reset(new (std::nothrow) char[capacity + simdjson::SIMDJSON_PADDING]);
        if (!state.padded) {
            return simdjson::MEMALLOC;
        }
        state.capacity = capacity;
    }
    char *at = state.padded.get();
    for (const std::string_view part : parts) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    std::memset(at, 0, simdjson::SIMDJSON_PADDING);
    return state.parser.parse_into_document(state.document, state.padded.get(), size, false).get(root);
}

simdjson::error_code engineParse(std::string_view text, simdjson::dom::element &root)
{
    return engineParseParts({text}, root);
}

// Whether the text holds a number written "-0": an integer to the foundation's parser and a double to
// simdjson, so such a text is left to the foundation's parser.
bool engineHasNegativeZero(std::string_view text)
{
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
        const char before = at > 0 ? text[at - 1] : ' ';
        const char after = at + 2 < text.size() ? text[at + 2] : ' ';
        const bool startsNumber = before == ':' || before == ',' || before == '[' || before == ' ' || before == '\n'
            || before == '\t' || before == '\r';
        const bool endsNumber = after == ',' || after == '}' || after == ']' || after == ' ' || after == '\n'
            || after == '\t' || after == '\r';
        if (startsNumber && endsNumber) {
            return true;
        }
    }
    return false;
}

// The stored text parsed with simdjson (several times faster than the foundation's parser); none where it
// refuses the text (then the foundation's parser decides: numbers beyond 64 bits, say).
std::optional<Json> engineFastParse(std::string_view text)
{
    simdjson::dom::element root;
    if (engineParse(text, root) != simdjson::SUCCESS || engineHasNegativeZero(text)) {
        return std::nullopt;
    }
    return jsonFromSimdElement(root);
}

// The one member `key` of a wrapper object of an answer; none when it is missing or there twice.
std::optional<simdjson::dom::element> engineSoleMember(simdjson::dom::object object, std::string_view key)
{
    std::optional<simdjson::dom::element> found;
    for (const auto field : object) {
        if (field.key == key) {
            if (found) {
                return std::nullopt;
            }
            found = field.value;
        }
    }
    return found;
}

// One document of an answer, {"id":...,"data":...}; none when it is not of that form.
std::optional<DocumentSnapshot> engineAnswerDocument(simdjson::dom::element item)
{
    simdjson::dom::object doc;
    std::string_view id;
    if (item.get_object().get(doc) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    const auto idMember = engineSoleMember(doc, "id");
    const auto data = engineSoleMember(doc, "data");
    if (!idMember || !data || idMember->get_string().get(id) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    DocumentSnapshot snap;
    snap.id = QString::fromUtf8(id.data(), qsizetype(id.size()));
    snap.exists = true;
    snap.data = jsonFromSimdElement(*data);
    return snap;
}

bool engineIsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Where the quotes, backslashes and brackets of 64 bytes of text are, a bit for each byte.
struct EngineBlockMasks
{
    uint64_t quote = 0;
    uint64_t backslash = 0;
    uint64_t open = 0;
    uint64_t close = 0;
};

EngineBlockMasks engineBlockMasks(const char *block)
{
    EngineBlockMasks masks;
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * part));
        const auto where = [&bytes, part](char c) {
            return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))))
                << (16 * part);
        };
        masks.quote |= where('"');
        masks.backslash |= where('\\');
        masks.open |= where('{') | where('[');
        masks.close |= where('}') | where(']');
    }
#else
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = uint64_t(1) << i;
        switch (block[i]) {
        case '"':
            masks.quote |= bit;
            break;
        case '\\':
            masks.backslash |= bit;
            break;
        case '{':
        case '[':
            masks.open |= bit;
            break;
        case '}':
        case ']':
            masks.close |= bit;
            break;
        default:
            break;
        }
    }
#endif
    return masks;
}

// The bytes of a block that a backslash escapes: the byte after each backslash that is not itself escaped
// (an odd run of backslashes escapes the byte after it, an even one does not). `carried` is whether the first
// byte of this block is escaped by the block before, and becomes the same for the next block.
uint64_t engineEscapedBytes(uint64_t backslash, uint64_t &carried)
{
    constexpr uint64_t even = 0x5555555555555555ULL;
    backslash &= ~carried;
    const uint64_t followsBackslash = (backslash << 1) | carried;
    // Each run of backslashes, added to its own first bit when that bit is odd, carries past the run's end:
    // which runs start on an odd place shows in the bits flipped.
    const uint64_t oddStarts = backslash & ~even & ~followsBackslash;
    uint64_t evenStartsSum = 0;
    carried = __builtin_add_overflow(oddStarts, backslash, &evenStartsSum) ? 1 : 0;
    const uint64_t invert = evenStartsSum << 1;
    return (even ^ invert) & followsBackslash;
}

// Each bit set when an odd number of the bits at or below it are set.
uint64_t enginePrefixXor(uint64_t bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

bool engineOnlySpace(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), engineIsSpace);
}

// One comma with white space about it, as between two items of a list.
bool engineOneComma(std::string_view text)
{
    const size_t comma = text.find(',');
    return comma != std::string_view::npos && engineOnlySpace(text.substr(0, comma))
        && engineOnlySpace(text.substr(comma + 1));
}

} // namespace

std::optional<Json> parseJsonFast(std::string_view text)
{
    std::optional<Json> data = engineFastParse(text);
    if (!data) {
        data = json::parseText(text);
    }
    return data;
}

std::optional<std::vector<std::string_view>> queryAnswerDocumentTexts(std::string_view text)
{
    // The answer's own object and list take two levels of the parser's depth; a margin below that.
    constexpr size_t kMaxDocumentDepth = simdjson::DEFAULT_MAX_DEPTH - 8;
    size_t at = 0;
    const auto take = [&](std::string_view token) {
        while (at < text.size() && engineIsSpace(text[at])) {
            ++at;
        }
        if (text.substr(at, token.size()) != token) {
            return false;
        }
        at += token.size();
        return true;
    };
    if (!take("{") || !take("\"docs\"") || !take(":") || !take("[")) {
        return std::nullopt;
    }
    // The brackets outside strings, 64 bytes at a time: each bracket that opens at depth 0 starts a document,
    // the one that brings the depth back to 0 ends it, and a closing one at depth 0 ends the list. Between
    // them only white space and one comma each may stand; anything else is not the server's form.
    std::vector<std::string_view> elements;
    const size_t from = at;
    size_t depth = 0;
    size_t start = 0;
    size_t listEnd = std::string_view::npos;
    size_t gapFrom = from;
    uint64_t escapedCarry = 0;
    uint64_t inStringCarry = 0;
    for (size_t block = from; block < text.size() && listEnd == std::string_view::npos; block += 64) {
        char tail[64];
        const char *bytes = text.data() + block;
        if (text.size() - block < 64) {
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, bytes, text.size() - block);
            bytes = tail;
        }
        const EngineBlockMasks masks = engineBlockMasks(bytes);
        const uint64_t escaped = engineEscapedBytes(masks.backslash, escapedCarry);
        const uint64_t inString = enginePrefixXor(masks.quote & ~escaped) ^ inStringCarry;
        inStringCarry = uint64_t(int64_t(inString) >> 63);
        for (uint64_t brackets = (masks.open | masks.close) & ~inString; brackets != 0;
             brackets &= brackets - 1) {
            const size_t place = block + size_t(__builtin_ctzll(brackets));
            if ((masks.open >> (place - block)) & 1) {
                if (depth == 0) {
                    const std::string_view gap = text.substr(gapFrom, place - gapFrom);
                    const bool separated = elements.empty() ? engineOnlySpace(gap) : engineOneComma(gap);
                    if (!separated || text[place] != '{') {
                        return std::nullopt;
                    }
                    start = place;
                }
                if (++depth > kMaxDocumentDepth) {
                    return std::nullopt;
                }
            } else if (depth == 0) {
                if (text[place] != ']' || !engineOnlySpace(text.substr(gapFrom, place - gapFrom))) {
                    return std::nullopt;
                }
                listEnd = place;
                break;
            } else if (--depth == 0) {
                elements.push_back(text.substr(start, place + 1 - start));
                gapFrom = place + 1;
            }
        }
    }
    if (listEnd == std::string_view::npos) {
        return std::nullopt;
    }
    at = listEnd + 1;
    if (!take("}")) {
        return std::nullopt;
    }
    while (at < text.size() && engineIsSpace(text[at])) {
        ++at;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return elements;
}

// The length of the runs of an answer's documents parsed at a time: small enough for the processor's cache.
constexpr size_t kEngineAnswerRun = 32 * 1024;

std::optional<QuerySnapshot> querySnapshotFromTextFast(std::string_view text)
{
    QuerySnapshot snapshot;
    // The answer as the server writes it: its documents parsed a run of about kEngineAnswerRun bytes at a
    // time (a list of them, as they stand in the answer), so the parser's buffers stay that size, whatever
    // the size of the page.
    if (const auto elements = queryAnswerDocumentTexts(text)) {
        snapshot.docs.reserve(elements->size());
        const auto endOf = [](std::string_view element) { return element.data() + element.size(); };
        for (size_t first = 0; first < elements->size();) {
            const char *start = (*elements)[first].data();
            size_t last = first;
            while (last + 1 < elements->size()
                   && size_t(endOf((*elements)[last + 1]) - start) <= kEngineAnswerRun) {
                ++last;
            }
            const std::string_view run(start, size_t(endOf((*elements)[last]) - start));
            simdjson::dom::element list;
            simdjson::dom::array items;
            if (engineParseParts({"[", run, "]"}, list) != simdjson::SUCCESS || engineHasNegativeZero(run)
                || list.get_array().get(items) != simdjson::SUCCESS || items.size() != last - first + 1) {
                return std::nullopt;
            }
            for (const auto item : items) {
                auto doc = engineAnswerDocument(item);
                if (!doc) {
                    return std::nullopt;
                }
                snapshot.docs.push_back(std::move(*doc));
            }
            first = last + 1;
        }
        return snapshot;
    }
    simdjson::dom::element root;
    simdjson::dom::object top;
    simdjson::dom::array docs;
    if (engineParse(text, root) != simdjson::SUCCESS || engineHasNegativeZero(text)
        || root.get_object().get(top) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    const auto listed = engineSoleMember(top, "docs");
    if (!listed || listed->get_array().get(docs) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    snapshot.docs.reserve(docs.size());
    for (const auto item : docs) {
        auto doc = engineAnswerDocument(item);
        if (!doc) {
            return std::nullopt;
        }
        snapshot.docs.push_back(std::move(*doc));
    }
    return snapshot;
}

PlatformError engineInvalid(const QString &message)
{
    return PlatformError {QStringLiteral("invalid-argument"), message};
}

PlatformError engineUnavailable(const QString &message)
{
    return PlatformError {QStringLiteral("unavailable"),
                          QStringLiteral("Back-end database: %1").arg(message)};
}

PlatformResult<Json> engineDecodeStored(std::string_view text, std::string_view collection, std::string_view id)
{
    std::optional<Json> data = parseJsonFast(text);
    if (!data) {
        return platformError(QStringLiteral("data-loss"),
                             QStringLiteral("The stored document %1/%2 is corrupt and cannot be read")
                                 .arg(QString::fromUtf8(collection.data(), qsizetype(collection.size())),
                                      QString::fromUtf8(id.data(), qsizetype(id.size()))));
    }
    return std::move(*data);
}

std::string engineUtf8(const QString &text)
{
    // Paths, ids and field names are nearly always ASCII: copied straight, anything else converted.
    std::string utf8(size_t(text.size()), '\0');
    const ushort *from = text.utf16();
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (from[i] >= 0x80) {
            return text.toStdString();
        }
        utf8[i] = char(from[i]);
    }
    return utf8;
}

std::vector<std::string> engineSplitFieldPath(const QString &path)
{
    std::vector<std::string> segments;
    for (const auto &segment : path.split(QLatin1Char('.'))) {
        segments.push_back(segment.toStdString());
    }
    return segments;
}

const Json *engineLookup(const Json &data, const std::vector<std::string> &segments)
{
    const Json *current = &data;
    for (const auto &segment : segments) {
        if (!current->is_object()) {
            return nullptr;
        }
        const auto it = current->find(segment);
        if (it == current->end()) {
            return nullptr;
        }
        current = &*it;
    }
    return current;
}

bool engineIsPlainMap(const Json &value)
{
    return value.is_object() && cloud::kindOf(value) == cloud::ValueKind::Map;
}

// ---- engine ----------------------------------------------------------------------------------------------

EmbeddedDocumentEngine::EmbeddedDocumentEngine(std::shared_ptr<EmbeddedBackend> backend)
    : m_backend(std::move(backend))
    , m_context(std::make_unique<QObject>())
{
    m_pollTimer = new QTimer(m_context.get());
    m_pollTimer->setInterval(100);
    QObject::connect(m_pollTimer, &QTimer::timeout, m_context.get(), [this] {
        SqliteStatement stmt(m_backend->handle(), "PRAGMA data_version");
        if (stmt.step()) {
            const qint64 version = stmt.int64(0);
            if (version != m_lastDataVersion) {
                m_lastDataVersion = version;
                checkChanges();
            }
        }
    });
}

EmbeddedDocumentEngine::~EmbeddedDocumentEngine()
{
    for (sqlite3 *db : {m_reader, m_counter}) {
        if (db) {
            SqliteStatementCache::forget(db);
            sqlite3_close_v2(db);
        }
    }
}

PlatformResult<sqlite3 *> EmbeddedDocumentEngine::readHandle()
{
    if (m_reader) {
        return m_reader;
    }
    // The owning connection made the file, its schema and its write-ahead log: this one only reads.
    sqlite3 *db = nullptr;
    const QByteArray path = m_backend->filePath().toUtf8();
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return std::unexpected(engineUnavailable(message));
    }
    sqlite3_busy_timeout(db, 5000);
    m_reader = db;
    return m_reader;
}

PlatformResult<sqlite3 *> EmbeddedDocumentEngine::beginRead()
{
    const auto reader = readHandle();
    if (!reader) {
        return reader;
    }
    SqliteStatement begin(*reader, "BEGIN");
    if (!begin.run()) {
        return std::unexpected(engineUnavailable(begin.message()));
    }
    return reader;
}

void EmbeddedDocumentEngine::setPollInterval(int milliseconds)
{
    m_pollTimer->setInterval(std::max(1, milliseconds));
}

PlatformResult<qint64> EmbeddedDocumentEngine::currentCommitSeq()
{
    SqliteStatement stmt(m_backend->handle(), "SELECT value FROM cloud_meta WHERE key = 'commit_seq'");
    if (!stmt.step()) {
        return std::unexpected(engineUnavailable(stmt.message()));
    }
    return stmt.int64(0);
}

PlatformResult<DocumentSnapshot> EmbeddedDocumentEngine::get(const QString &path, qint64 *version)
{
    if (!documentpath::isDocumentPath(path)) {
        return std::unexpected(engineInvalid(QStringLiteral("Invalid document path: %1").arg(path)));
    }
    DocumentSnapshot snapshot;
    snapshot.path = path;
    snapshot.id = documentpath::documentId(path);
    SqliteStatement stmt(m_backend->handle(),
                         "SELECT data, update_seq FROM cloud_documents WHERE collection = ? AND id = ?");
    stmt.bind(1, documentpath::collectionOf(path)).bind(2, snapshot.id);
    if (stmt.step()) {
        auto decoded = engineDecodeStored(stmt.text(0), engineUtf8(documentpath::collectionOf(path)), engineUtf8(snapshot.id));
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        snapshot.exists = true;
        snapshot.data = std::move(*decoded);
        if (version) {
            *version = stmt.int64(1);
        }
    } else if (!stmt.ok()) {
        return std::unexpected(engineUnavailable(stmt.message()));
    } else if (version) {
        *version = 0;
    }
    return snapshot;
}

// ---- listeners -------------------------------------------------------------------------------------------

quint64 EmbeddedDocumentEngine::addListener(std::shared_ptr<Listener> entry)
{
    entry->id = m_nextListenerId++;
    m_listeners.emplace(entry->id, entry);
    updatePolling();
    std::weak_ptr<EmbeddedDocumentEngine> weak = weak_from_this();
    QTimer::singleShot(0, m_context.get(), [weak, entry] {
        if (auto self = weak.lock(); self && self->m_listeners.count(entry->id)) {
            self->deliver(entry, true);
        }
    });
    return entry->id;
}

quint64 EmbeddedDocumentEngine::addDocumentListener(const QString &path, DocumentListener listener)
{
    auto entry = std::make_shared<Listener>();
    entry->documentPath = path;
    entry->onDocument = std::move(listener);
    return addListener(std::move(entry));
}

quint64 EmbeddedDocumentEngine::addQueryListener(const Query &query, QueryListener listener)
{
    auto entry = std::make_shared<Listener>();
    entry->query = query;
    entry->run = std::make_shared<QueryListenerRun>(QueryListenerRun {query, std::nullopt});
    entry->onQuery = std::move(listener);
    return addListener(std::move(entry));
}

void EmbeddedDocumentEngine::removeListener(quint64 id)
{
    m_listeners.erase(id);
    updatePolling();
}

void EmbeddedDocumentEngine::updatePolling()
{
    if (m_listeners.empty()) {
        m_pollTimer->stop();
        return;
    }
    if (m_lastSeenSeq < 0) {
        if (auto seq = currentCommitSeq()) {
            m_lastSeenSeq = *seq;
        }
        SqliteStatement stmt(m_backend->handle(), "PRAGMA data_version");
        if (stmt.step()) {
            m_lastDataVersion = stmt.int64(0);
        }
    }
    if (!m_pollTimer->isActive()) {
        m_pollTimer->start();
    }
}

void EmbeddedDocumentEngine::scheduleCheck()
{
    if (m_checkScheduled) {
        return;
    }
    m_checkScheduled = true;
    std::weak_ptr<EmbeddedDocumentEngine> weak = weak_from_this();
    QTimer::singleShot(0, m_context.get(), [weak] {
        if (auto self = weak.lock()) {
            self->m_checkScheduled = false;
            self->checkChanges();
        }
    });
}

void EmbeddedDocumentEngine::checkChanges()
{
    if (m_listeners.empty()) {
        m_lastSeenSeq = -1;
        return;
    }
    auto seq = currentCommitSeq();
    if (!seq || *seq == m_lastSeenSeq) {
        return;
    }
    bool everything = m_lastSeenSeq < 0;
    std::set<std::pair<std::string, std::string>> documents;
    std::set<std::string> collections;
    if (!everything) {
        SqliteStatement pruned(m_backend->handle(),
                               "SELECT value FROM cloud_meta WHERE key = 'pruned_through'");
        if (pruned.step() && pruned.int64(0) > m_lastSeenSeq) {
            everything = true;
        }
    }
    if (!everything) {
        SqliteStatement stmt(m_backend->handle(),
                             "SELECT collection, id FROM cloud_changes WHERE seq > ? AND seq <= ?");
        stmt.bind(1, m_lastSeenSeq).bind(2, *seq);
        while (stmt.step()) {
            collections.insert(stmt.string(0));
            documents.emplace(stmt.string(0), stmt.string(1));
        }
        if (!stmt.ok()) {
            everything = true;
        }
    }
    m_lastSeenSeq = *seq;

    std::vector<std::shared_ptr<Listener>> affected;
    for (const auto &[id, listener] : m_listeners) {
        if (!listener->started) {
            continue; // its first result is still to come and will be current
        }
        bool hit = everything;
        if (!hit && listener->query) {
            hit = collections.count(engineUtf8(listener->query->collectionPath())) > 0;
        } else if (!hit) {
            hit = documents.count({engineUtf8(documentpath::collectionOf(listener->documentPath)),
                                   engineUtf8(documentpath::documentId(listener->documentPath))})
                > 0;
        }
        if (hit) {
            affected.push_back(listener);
        }
    }
    for (const auto &listener : affected) {
        if (m_listeners.count(listener->id)) {
            deliver(listener, false);
        }
    }
}

namespace {
bool engineSameDocument(const DocumentSnapshot &a, const DocumentSnapshot &b)
{
    return a.exists == b.exists && a.data == b.data;
}

bool engineSameResult(const QuerySnapshot &a, const QuerySnapshot &b)
{
    if (a.docs.size() != b.docs.size()) {
        return false;
    }
    for (size_t i = 0; i < a.docs.size(); ++i) {
        if (a.docs[i].id != b.docs[i].id || a.docs[i].data != b.docs[i].data) {
            return false;
        }
    }
    return true;
}
} // namespace

void EmbeddedDocumentEngine::deliver(const std::shared_ptr<Listener> &listener, bool initial)
{
    listener->started = true;
    if (listener->query) {
        if (listener->querying) {
            listener->again = true;
            return;
        }
        listener->querying = true;
        // Not awaited: the task goes on by itself (its frame keeps the engine) and ends after delivering.
        auto running = runListenerQuery(shared_from_this(), listener, initial);
        return;
    }
    auto result = get(listener->documentPath);
    if (!result) {
        removeListener(listener->id);
        listener->onDocument(std::unexpected(result.error()));
        return;
    }
    if (!initial && listener->lastDocument && engineSameDocument(*listener->lastDocument, *result)) {
        return;
    }
    listener->lastDocument = *result;
    listener->onDocument(*result);
}

QCoro::Task<> EmbeddedDocumentEngine::runListenerQuery(std::shared_ptr<EmbeddedDocumentEngine> self,
                                                       std::shared_ptr<Listener> listener, bool initial)
{
    struct Outcome
    {
        PlatformResult<QuerySnapshot> result;
        bool changed = true;
    };
    // The query thread runs the query and compares the result with the last one delivered; the copy kept
    // for that comparison is made there too. The engine is borrowed: this frame holds it until the answer
    // is back.
    EmbeddedDocumentEngine *const raw = self.get();
    auto future = QtConcurrent::run(&embeddedQueryThread(), [raw, run = listener->run, initial] {
        auto outcome = std::make_shared<Outcome>(Outcome {raw->runQuery(run->query), true});
        if (outcome->result) {
            if (!initial && run->last && engineSameResult(*run->last, *outcome->result)) {
                outcome->changed = false;
            } else {
                run->last = *outcome->result;
            }
        }
        return outcome;
    });
    const std::shared_ptr<Outcome> outcome = co_await future;
    listener->querying = false;
    const auto current = [&] {
        const auto found = self->m_listeners.find(listener->id);
        return found != self->m_listeners.end() && found->second == listener;
    };
    if (!current()) {
        co_return; // removed meanwhile: nothing more reaches it
    }
    if (!outcome->result) {
        self->removeListener(listener->id);
        listener->onQuery(outcome->result);
        co_return;
    }
    if (outcome->changed) {
        listener->onQuery(outcome->result);
    }
    // Changes committed while the query ran may have come after what it read: it runs once more.
    if (listener->again && current()) {
        listener->again = false;
        self->deliver(listener, false);
    }
}

} // namespace veltra::platform::detail
