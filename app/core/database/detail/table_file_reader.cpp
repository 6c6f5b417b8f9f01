#include "core/database/detail/table_file_reader.h"

#include "core/database/detail/table_journal.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstring>
#include <string>
#include <string_view>

namespace veltra::database::detail {

namespace {

// The same document nlohmann's parser would build from the text: non-negative integers become unsigned
// numbers, object keys keep their order (a repeated key keeps its first place and its last value).
Json tableReaderToJson(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: {
        Json object = Json::object();
        for (const auto field : simdjson::dom::object(element)) {
            object[std::string(field.key)] = tableReaderToJson(field.value);
        }
        return object;
    }
    case element_type::ARRAY: {
        Json array = Json::array();
        for (const auto item : simdjson::dom::array(element)) {
            array.push_back(tableReaderToJson(item));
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

std::string tableReaderError(simdjson::error_code code)
{
    return simdjson::error_message(code);
}

// Reads the whole file followed by simdjson's padding; false (with the reason) when it cannot be read.
bool tableReaderReadPadded(const QString &path, std::string &bytes, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const qint64 size = file.size();
    bytes.assign(size_t(size) + simdjson::SIMDJSON_PADDING, '\0');
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(bytes.data() + done, size - done);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    if (done != size || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    bytes.resize(size_t(size));
    return true;
}

void tableReaderLoadFile(const QString &path, LoadedTable &into)
{
    if (!QFile::exists(path)) {
        return;
    }
    into.fileExists = true;
    std::string bytes;
    if (!tableReaderReadPadded(path, bytes, into.fileError)) {
        return;
    }
    into.fileBytes = qint64(bytes.size());
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const auto error = parser.parse(bytes.data(), bytes.size(), false).get(root);
    if (error) {
        into.fileError = QStringLiteral("cannot parse %1: %2")
                             .arg(path, QString::fromStdString(tableReaderError(error)));
        return;
    }
    if (!root.is_object()) {
        return;
    }
    into.isObject = true;
    for (const auto field : simdjson::dom::object(root)) {
        if (field.value.is_object()) {
            into.rows.set(std::string(field.key), tableReaderToJson(field.value));
        }
    }
}

std::uint32_t tableReaderWord(const char *at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | std::uint8_t(at[i]);
    }
    return value;
}

// Applies one record body; false when it is not a list of changes.
bool tableReaderApplyRecord(simdjson::dom::parser &parser, const char *body, size_t size, LocalTable &table)
{
    simdjson::dom::element root;
    if (parser.parse(body, size, false).get(root) || !root.is_array()) {
        return false;
    }
    for (const auto op : simdjson::dom::array(root)) {
        simdjson::dom::array parts;
        std::string_view kind;
        std::string_view id;
        if (op.get_array().get(parts) || parts.size() < 2 || parts.at(0).get_string().get(kind)
            || parts.at(1).get_string().get(id)) {
            return false;
        }
        if (kind == "d") {
            table.remove(std::string(id));
            continue;
        }
        simdjson::dom::element row;
        if (kind != "p" || parts.size() != 3 || parts.at(2).get(row) || !row.is_object()) {
            return false;
        }
        table.set(std::string(id), tableReaderToJson(row));
    }
    return true;
}

} // namespace

void replayJournal(const QByteArray &bytes, LocalTable &table, LoadedTable &into)
{
    into.journalBytes = bytes.size();
    // simdjson reads up to its padding past a record: parse from a padded copy.
    std::string padded(bytes.constData(), size_t(bytes.size()));
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    const char *data = padded.data();
    const qint64 size = bytes.size();
    simdjson::dom::parser parser;
    qint64 at = 0;
    while (size - at >= 8) {
        const std::uint32_t length = tableReaderWord(data + at);
        const std::uint32_t checksum = tableReaderWord(data + at + 4);
        if (length == 0 || qint64(length) > size - at - 8) {
            break; // torn: the append that wrote it did not finish
        }
        const char *body = data + at + 8;
        if (journal::crc32(body, length) != checksum) {
            into.journalError = QStringLiteral("journal record at byte %1 fails its checksum").arg(at);
            break;
        }
        if (!tableReaderApplyRecord(parser, body, length, table)) {
            into.journalError = QStringLiteral("journal record at byte %1 cannot be read").arg(at);
            break;
        }
        at += 8 + length;
        ++into.journalRecords;
    }
    into.journalValidBytes = at;
}

std::shared_ptr<LoadedTable> loadTableFiles(const QString &tablePath, const QString &journalPath)
{
    auto loaded = std::make_shared<LoadedTable>();
    tableReaderLoadFile(tablePath, *loaded);
    if (!QFile::exists(journalPath)) {
        return loaded;
    }
    loaded->journalExists = true;
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded->journalError = QStringLiteral("cannot read %1: %2").arg(journalPath, file.errorString());
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loaded->journalError = QStringLiteral("cannot read %1: %2").arg(journalPath, file.errorString());
        return loaded;
    }
    replayJournal(bytes, loaded->rows, *loaded);
    return loaded;
}

} // namespace veltra::database::detail
