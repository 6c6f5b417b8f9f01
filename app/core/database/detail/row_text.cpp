/*
 * Maps table files into memory and reads rows out of their JSON text with simdjson, parsing anew
 * at each read instead of keeping objects. Rows held as objects go through a second matcher built
 * on Json lookups, and rowMatches picks between the two. The parses on a thread share one parser,
 * so the elements of one parse must be used up before that thread parses again. Text is parsed in
 * place, which needs readable padding behind it; RowSource::map provides that for a table file.
 */
#include "core/database/detail/row_text.h"

#include "core/database/detail/local_table.h"
#include "core/database/detail/row_text_simdjson.h"
#include "core/database/detail/value_text.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::database::detail {

namespace {

// One parser per thread, reused for every row, so parsing a row allocates nothing once it has grown.
simdjson::dom::parser &rowTextParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Declared before the elements of a parse: when it ends, a parser grown for an unusually large row gives
// its memory back.
struct RowTextParserScope
{
    ~RowTextParserScope()
    {
        auto &parser = rowTextParser();
        // The limit is 1,048,576 bytes. Replacing the parser frees the buffers that its elements
        // point into, so no element may outlive the scope.
        if (parser.capacity() > (size_t(1) << 20)) {
            parser = simdjson::dom::parser();
        }
    }
};

// The value of the last field of that name (a repeated key counts with its last value), or none.
std::optional<simdjson::dom::element> rowTextField(simdjson::dom::object object, std::string_view name)
{
    std::optional<simdjson::dom::element> found;
    for (const auto field : object) {
        if (field.key == name) {
            found = field.value;
        }
    }
    return found;
}

bool rowTextContainsLower(simdjson::dom::element value, const std::string &needle)
{
    std::string_view text;
    // simdjson's get() answers an error code, so `!` means that the value is a string. A string is
    // searched without first becoming a Json value.
    if (!value.get_string().get(text)) {
        return containsLowerText(text, needle);
    }
    if (value.is_null()) {
        return needle.empty();
    }
    return containsLower(jsonFromElement(value), needle);
}

bool rowTextEquals(simdjson::dom::element value, const Json &expected)
{
    std::string_view text;
    const bool isText = !value.get_string().get(text);
    // As soon as one side is a string, both must be: "5" does not equal 5. Other values are
    // compared by Json's own rules, under which 1 equals 1.0.
    if (expected.is_string() || isText) {
        return isText && expected.is_string() && text == expected.get_ref<const std::string &>();
    }
    return jsonFromElement(value) == expected;
}

// The object with only the selected fields (see rowTextProjection), written over `out`: an `out` that is
// already an object is emptied and refilled, so a reader projecting row after row into one value reuses
// its storage.
void rowObjectProjection(simdjson::dom::object row, const RowFields &selection, Json &out)
{
    // Most keys differ in length from every name: those are passed over without a comparison.
    const auto lengths = [](const std::vector<std::string> &names) {
        // One bit per name length, with bit 63 for every length from 63 up. The names "id" and
        // "schoolId" set bits 2 and 8 (260), so a key of five bytes is passed over at once.
        quint64 mask = 0;
        for (const auto &name : names) {
            mask |= quint64(1) << std::min<size_t>(name.size(), 63);
        }
        return mask;
    };
    const quint64 fieldLengths = lengths(selection.fields);
    const quint64 payloadLengths = lengths(selection.payloadFields);
    // Compared here rather than through the library's compare: most keys that pass the length test differ
    // from the names of their length in the first byte.
    const auto named = [](const std::vector<std::string> &names, quint64 mask, std::string_view key) {
        if ((mask & (quint64(1) << std::min<size_t>(key.size(), 63))) == 0) {
            return false;
        }
        for (const std::string &name : names) {
            if (name.size() != key.size() || name.front() != key.front()) {
                continue;
            }
            size_t i = 1;
            while (i < key.size() && name[i] == key[i]) {
                ++i;
            }
            if (i == key.size()) {
                return true;
            }
        }
        return false;
    };
    // With payloadElseRow, a row whose payload is an object gives that payload alone; any other
    // row gives its selected fields.
    bool onlyPayload = false;
    if (selection.payloadElseRow) {
        // The last "payload" counts, as a repeated key keeps its last value.
        for (const auto field : row) {
            if (field.key == "payload") {
                onlyPayload = field.value.is_object();
            }
        }
    }
    // The kept payload of the last projection, emptied, holds this one's.
    Json spare;
    if (out.is_object()) {
        auto &previous = out.get_ref<Json::object_t &>();
        for (auto &[key, value] : previous) {
            if (key == "payload" && value.is_object()) {
                // Has to be moved out before the clear() of the whole object below, which would
                // destroy it.
                spare = std::move(value);
                spare.get_ref<Json::object_t &>().clear();
                break;
            }
        }
        previous.clear();
    } else {
        out = Json::object();
    }
    out.get_ref<Json::object_t &>().reserve(onlyPayload ? 1 : selection.allFields ? row.size() : selection.fields.size());
    for (const auto field : row) {
        if (onlyPayload ? field.key != "payload"
                        : !selection.allFields && !named(selection.fields, fieldLengths, field.key)) {
            continue;
        }
        simdjson::dom::object payload;
        // A payload that is not an object, such as null or a string, is converted whole like any
        // other selected field.
        if (field.key != "payload" || field.value.get_object().get(payload)) {
            out[std::string(field.key)] = jsonFromElement(field.value);
            continue;
        }
        // The spare serves one payload only. A repeated "payload" key finds it gone, starts from a
        // new object and overwrites the earlier one.
        Json kept = spare.is_object() ? std::exchange(spare, Json()) : Json::object();
        kept.get_ref<Json::object_t &>().reserve(selection.payloadFields.size());
        for (const auto inner : payload) {
            // With no payload fields selected, a payload that is an object still appears in the
            // result, but empty.
            if (payloadLengths != 0 && named(selection.payloadFields, payloadLengths, inner.key)) {
                kept[std::string(inner.key)] = jsonFromElement(inner.value);
            }
        }
        out[std::string(field.key)] = std::move(kept);
    }
}

// Tests school, filters and search text on one parse, and builds the projection from that same
// parse only when all have passed. On false, `updatedAt` and the projection keep what they held
// before, so they may be used only after true. `fields` must come with a `projection`. A matching
// rule changed here has to be changed in rowJsonMatches too, or a row could match differently once
// it is held as text.
bool rowTextMatches(std::string_view text, const RowQuery &query, std::string &updatedAt,
                    const RowFields *fields = nullptr, Json *projection = nullptr)
{
    const RowTextParserScope scope;
    simdjson::dom::element root;
    simdjson::dom::object row;
    // The `false` tells simdjson not to copy the text, hence the need for padding. Text that does
    // not parse or is not an object is simply no match here, whereas rowTextToJson throws on a
    // parse error.
    if (rowTextParser().parse(text.data(), text.size(), false).get(root) || root.get_object().get(row)) {
        return false;
    }
    if (query.school) {
        const auto school = rowTextField(row, "schoolId");
        std::string_view value;
        if (!school || school->get_string().get(value) || value != *query.school) {
            return false;
        }
    }
    for (const auto &[field, value] : query.filters) {
        const auto found = rowTextField(row, field);
        // A field that the row lacks counts as null: a null filter accepts it, and any other value
        // refuses it.
        if (!(found ? rowTextEquals(*found, *value) : value->is_null())) {
            return false;
        }
    }
    if (query.needle) {
        simdjson::dom::object payload;
        const auto payloadValue = rowTextField(row, "payload");
        const bool payloadIsObject = payloadValue && !payloadValue->get_object().get(payload);
        bool found = false;
        // One hit is enough, and the row's own field is tried before the payload's. An absent
        // field matches only an empty needle. With no search fields at all the row is refused,
        // even for an empty needle.
        for (const auto &field : query.searchFields) {
            const auto top = rowTextField(row, field);
            found = top ? rowTextContainsLower(*top, *query.needle) : query.needle->empty();
            if (!found && payloadIsObject) {
                const auto inner = rowTextField(payload, field);
                found = inner ? rowTextContainsLower(*inner, *query.needle) : query.needle->empty();
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    // A missing or null stamp leaves this empty, which still counts as a match.
    updatedAt.clear();
    if (const auto stamp = rowTextField(row, "updatedAt"); stamp && !stamp->is_null()) {
        std::string_view value;
        if (!stamp->get_string().get(value)) {
            updatedAt.assign(value);
        } else {
            updatedAt = valueText(jsonFromElement(*stamp)).toStdString();
        }
    }
    if (fields) {
        rowObjectProjection(row, *fields, *projection);
    }
    return true;
}

// The counterpart of rowTextMatches for a row held as an object. It makes no projection, since the
// stored object can be read directly.
bool rowJsonMatches(const Json &row, const RowQuery &query, std::string &updatedAt)
{
    if (query.school) {
        const auto it = row.find("schoolId");
        if (it == row.end() || !it->is_string() || it->get_ref<const std::string &>() != *query.school) {
            return false;
        }
    }
    for (const auto &[field, value] : query.filters) {
        const auto it = row.find(field);
        const bool equal = it == row.end() ? value->is_null() : *it == *value;
        if (!equal) {
            return false;
        }
    }
    if (query.needle) {
        const auto payload = row.find("payload");
        const bool payloadIsObject = payload != row.end() && payload->is_object();
        bool found = false;
        for (const auto &field : query.searchFields) {
            const auto top = row.find(field);
            found = top == row.end() ? query.needle->empty() : containsLower(*top, *query.needle);
            if (!found && payloadIsObject) {
                const auto inner = payload->find(field);
                found = inner == payload->end() ? query.needle->empty() : containsLower(*inner, *query.needle);
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    updatedAt.clear();
    const auto stamp = row.find("updatedAt");
    if (stamp != row.end() && !stamp->is_null()) {
        updatedAt = stamp->is_string() ? stamp->get_ref<const std::string &>() : valueText(*stamp).toStdString();
    }
    return true;
}

} // namespace

RowSource::~RowSource()
{
    // The length to unmap is the one rounded up to pages, padding included, not the file's size.
    // It stays zero unless a mapping was made.
    if (m_mapped > 0) {
        ::munmap(m_data, m_mapped);
    }
}

std::shared_ptr<const RowSource> RowSource::map(const QString &path, QString &error)
{
    const auto failed = [&](int code) {
        error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return nullptr;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failed(errno);
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        // Saved first, since close() may overwrite errno.
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    const size_t size = size_t(info.st_size);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With pages of 4096 bytes and a padding of 64, a file of 4090 bytes
    // needs 8192, as the padding no longer fits in the first page. An empty file still gets one
    // page.
    const size_t mapped = (size + simdjson::SIMDJSON_PADDING + page - 1) / page * page;
    // Zeroed pages to cover the padding, with the file mapped over their start; the rest of the file's last
    // page reads as zeros too.
    void *area = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    // MAP_FIXED lays the file over the start of the pages reserved above, so the padding behind it
    // belongs to the same area. An empty file skips this step, as mmap refuses a length of zero.
    // The mapping stays after the descriptor is closed.
    if (size > 0 && ::mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
        const int code = errno;
        ::munmap(area, mapped);
        ::close(fd);
        return failed(code);
    }
    ::close(fd);
    std::shared_ptr<RowSource> source(new RowSource());
    source->m_data = static_cast<char *>(area);
    source->m_size = size;
    source->m_mapped = mapped;
    return source;
}

// Reports a parse failure in the result instead of throwing. A value that parses but is not an
// object gives no error, so a caller has to look at `isObject` as well.
RowTextCheck checkRowText(std::string_view text)
{
    RowTextCheck check;
    const RowTextParserScope scope;
    simdjson::dom::element root;
    if (const auto error = rowTextParser().parse(text.data(), text.size(), false).get(root)) {
        check.error = simdjson::error_message(error);
        return check;
    }
    simdjson::dom::object object;
    if (!root.get_object().get(object)) {
        check.isObject = true;
        const auto deletedAt = rowTextField(object, "deletedAt");
        check.deleted = deletedAt && !deletedAt->is_null();
    }
    return check;
}

// simdjson may read this far past the end of a text parsed in place, so whoever keeps row text
// promises at least kRowTextPadding readable bytes behind it.
static_assert(kRowTextPadding >= simdjson::SIMDJSON_PADDING);

Json rowTextToJson(std::string_view text)
{
    const RowTextParserScope scope;
    simdjson::dom::element root;
    if (const auto error = rowTextParser().parse(text.data(), text.size(), false).get(root)) {
        throw std::runtime_error(std::string("stored row cannot be read: ") + simdjson::error_message(error));
    }
    // The result is built before `scope` ends, while the parser's buffers are still there.
    return jsonFromElement(root);
}

Json rowTextProjection(std::string_view text, const RowFields &selection)
{
    const RowTextParserScope scope;
    simdjson::dom::element root;
    if (const auto error = rowTextParser().parse(text.data(), text.size(), false).get(root)) {
        throw std::runtime_error(std::string("stored row cannot be read: ") + simdjson::error_message(error));
    }
    simdjson::dom::object row;
    // A valid text that is not an object has no fields to select from and is given back whole.
    if (root.get_object().get(row)) {
        return jsonFromElement(root);
    }
    Json out;
    rowObjectProjection(row, selection, out);
    return out;
}

bool rowMatches(const StoredRow &row, const RowQuery &query, std::string &updatedAt, const RowFields &fields,
                Json &projection)
{
    // For a row held as an object, `fields` is not used and `projection` stays untouched. The
    // caller must then read the row's own object, or it would take an earlier row's projection for
    // this one's.
    if (!row.isText()) {
        return rowJsonMatches(row.row, query, updatedAt);
    }
    return rowTextMatches(row.text, query, updatedAt, &fields, &projection);
}

bool rowMatches(const StoredRow &row, const RowQuery &query, std::string &updatedAt)
{
    return row.isText() ? rowTextMatches(row.text, query, updatedAt) : rowJsonMatches(row.row, query, updatedAt);
}

} // namespace veltra::database::detail
