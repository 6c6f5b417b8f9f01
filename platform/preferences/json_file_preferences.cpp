/*
 * Keeps preferences in a map and mirrors them in a JSON file. The constructor loads the file
 * through reload(), and reads are answered from the map alone. A change is made on a copy of the
 * map, which persist() writes out whole; only when that succeeds does the copy replace m_values,
 * so memory does not run ahead of the file. Each value is stored with a type name that decides how
 * it is read back. FaultyPreferences wraps another store and asks readable() or writable() before
 * passing a call on.
 */
#include "veltra/platform/json_file_preferences.h"

#include "veltra/foundation/atomic_file.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/platform/standard_folders.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

namespace veltra::platform {

namespace {

// Layout of the file, for a key "volume" holding 7: {"version": 1, "values": {"volume": {"type":
// "int", "value": 7}}}. Renaming one of these makes existing files unreadable.
constexpr const char *kFormatVersion = "version";
constexpr const char *kValues = "values";
constexpr const char *kType = "type";
constexpr const char *kValue = "value";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString text(const std::string &utf8Text)
{
    return QString::fromStdString(utf8Text);
}

// JSON has no NaN or infinities; they are stored as text and read back as numbers.
Json encodeDouble(double number)
{
    if (std::isnan(number)) {
        return "NaN";
    }
    if (std::isinf(number)) {
        return number > 0 ? "Infinity" : "-Infinity";
    }
    return number;
}

// Reverses encodeDouble(). Whole JSON numbers are accepted as well, so 3 is read as 3.0; text
// other than the three words is refused.
std::optional<double> decodeDouble(const Json &json)
{
    if (json.is_number()) {
        return json.get<double>();
    }
    if (json.is_string()) {
        const auto &word = json.get_ref<const std::string &>();
        if (word == "NaN") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (word == "Infinity") {
            return std::numeric_limits<double>::infinity();
        }
        if (word == "-Infinity") {
            return -std::numeric_limits<double>::infinity();
        }
    }
    return std::nullopt;
}

// Wraps the value with its type name, so the reader need not infer the type from the JSON: a
// double written as 2 comes back as a double, not as an int. The names must match those in
// decode().
Json encode(const Preferences::Value &value)
{
    Json entry = Json::object();
    std::visit(
        [&entry](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                entry[kType] = "bool";
                entry[kValue] = v;
            } else if constexpr (std::is_same_v<T, qint64>) {
                entry[kType] = "int";
                entry[kValue] = static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, double>) {
                entry[kType] = "double";
                entry[kValue] = encodeDouble(v);
            } else if constexpr (std::is_same_v<T, QString>) {
                entry[kType] = "string";
                entry[kValue] = utf8(v);
            } else {
                // Takes whatever alternative is left, which has to be a list of QString. A new
                // type in the variant needs its own branch above.
                Json list = Json::array();
                for (const QString &item : v) {
                    list.push_back(utf8(item));
                }
                entry[kType] = "stringList";
                entry[kValue] = std::move(list);
            }
        },
        value);
    return entry;
}

// Type name and JSON kind must agree: {"type": "int", "value": "7"} is refused, as is an unknown
// type name. The caller gets nullopt and decides what to do with the entry.
std::optional<Preferences::Value> decode(const Json &entry)
{
    if (!entry.is_object() || !entry.contains(kType) || !entry.contains(kValue)
        || !entry[kType].is_string()) {
        return std::nullopt;
    }
    const auto &type = entry[kType].get_ref<const std::string &>();
    const Json &v = entry[kValue];
    if (type == "bool" && v.is_boolean()) {
        return Preferences::Value(v.get<bool>());
    }
    if (type == "int" && v.is_number_integer()) {
        // The parser keeps large positive integers as unsigned. 9223372036854775808 is one more
        // than qint64 can hold and would turn negative in the conversion below, so it is refused.
        if (v.is_number_unsigned()
            && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return Preferences::Value(static_cast<qint64>(v.get<std::int64_t>()));
    }
    if (type == "double") {
        if (const auto number = decodeDouble(v)) {
            return Preferences::Value(*number);
        }
        return std::nullopt;
    }
    if (type == "string" && v.is_string()) {
        return Preferences::Value(text(v.get<std::string>()));
    }
    if (type == "stringList" && v.is_array()) {
        QStringList list;
        for (const Json &item : v) {
            // One item that is not text rejects the whole list, rather than returning a shortened
            // one.
            if (!item.is_string()) {
                return std::nullopt;
            }
            list.append(text(item.get<std::string>()));
        }
        return Preferences::Value(list);
    }
    return std::nullopt;
}

} // namespace

// The result of reload() is not passed on: after a failed load the object exists with no values,
// and m_lastError holds the reason.
JsonFilePreferences::JsonFilePreferences(QString path)
    : m_path(std::move(path))
{
    reload();
}

// Empty when there is no application folder. PreferencesPlugin relies on that to decide whether to
// publish a store.
QString JsonFilePreferences::defaultPath()
{
    const QString folder = applicationFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("preferences.json"));
}

QStringList JsonFilePreferences::keys() const
{
    QStringList out;
    for (const auto &[key, value] : m_values) {
        out.append(key);
    }
    return out;
}

// nullopt means the key is absent, which differs from a stored empty text or list.
std::optional<Preferences::Value> JsonFilePreferences::value(const QString &key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

// On failure the old value stays in force and m_lastError tells why. Each call copies the map and
// rewrites the file, so its cost grows with the number of preferences.
bool JsonFilePreferences::setValue(const QString &key, const Value &value)
{
    auto next = m_values;
    next[key] = value;
    if (!persist(next)) {
        return false;
    }
    m_values = std::move(next);
    return true;
}

// Removing an absent key succeeds without a write.
bool JsonFilePreferences::remove(const QString &key)
{
    if (!contains(key)) {
        return true;
    }
    auto next = m_values;
    next.erase(key);
    if (!persist(next)) {
        return false;
    }
    m_values = std::move(next);
    return true;
}

// Writes a file with an empty "values" object instead of deleting it; the map is emptied only
// after that has worked.
bool JsonFilePreferences::clear()
{
    if (!persist({})) {
        return false;
    }
    m_values.clear();
    return true;
}

// The map is emptied first, so a failed reload leaves no values rather than the earlier ones. A
// file that does not exist is a success: nothing has been saved yet.
bool JsonFilePreferences::reload()
{
    m_values.clear();
    m_lastError.clear();
    if (m_path.isEmpty()) {
        m_lastError = QStringLiteral("unavailable: the preferences have no file");
        return false;
    }
    QFile file(m_path);
    if (!file.exists()) {
        return true;
    }
    // A file written before the program kept its files private gets the owner-only mode now.
    privatefiles::makePrivate(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("Cannot read %1: %2").arg(m_path, file.errorString());
        qWarning().noquote() << "[Preferences]" << m_lastError;
        return false;
    }
    const QByteArray bytes = file.readAll();
    const std::optional<Json> parsed = json::parseText(std::string_view(bytes.constData(), size_t(bytes.size())));
    // The order matters: operator[] on a const object requires the key to exist, so contains() has
    // to come before it.
    if (!parsed || !parsed->is_object() || !parsed->contains(kValues) || !(*parsed)[kValues].is_object()) {
        m_lastError = QStringLiteral("The preferences file %1 is not readable and is ignored").arg(m_path);
        qWarning().noquote() << "[Preferences]" << m_lastError;
        return false;
    }
    const Json &document = *parsed;
    // Entries are judged one by one. A broken one is logged and left out, the others are still
    // loaded, and the result stays true.
    for (const auto &[key, entry] : document[kValues].items()) {
        if (auto decoded = decode(entry)) {
            m_values[text(key)] = std::move(*decoded);
        } else {
            qWarning().noquote() << "[Preferences] ignoring the unreadable value of" << text(key);
        }
    }
    return true;
}

// Writes the map it is given and leaves m_values alone, so that callers can adopt their copy after
// success. m_lastError is set on failure and cleared on success.
bool JsonFilePreferences::persist(const std::map<QString, Value> &values)
{
    if (m_path.isEmpty()) {
        m_lastError = QStringLiteral("unavailable: the preferences have no file");
        return false;
    }
    Json entries = Json::object();
    for (const auto &[key, value] : values) {
        entries[utf8(key)] = encode(value);
    }
    Json document = Json::object();
    document[kFormatVersion] = 1;
    document[kValues] = std::move(entries);
    const std::string encoded = json::dumpText(document, 2);
    const auto written = writeFileAtomically(m_path, QByteArray(encoded.data(), qsizetype(encoded.size())));
    if (!written) {
        m_lastError = written.error().message();
        qWarning().noquote() << "[Preferences] write failed:" << m_lastError;
        return false;
    }
    m_lastError.clear();
    return true;
}

// While reading is refused the store looks empty: no keys, nothing contained, no values.
QStringList FaultyPreferences::keys() const
{
    return readable() ? m_inner->keys() : QStringList();
}

bool FaultyPreferences::contains(const QString &key) const
{
    return readable() && m_inner->contains(key);
}

std::optional<Preferences::Value> FaultyPreferences::value(const QString &key) const
{
    return readable() ? m_inner->value(key) : std::nullopt;
}

// The short circuit keeps the inner store untouched when writing is refused, and the caller sees
// the same false as for a failed write.
bool FaultyPreferences::setValue(const QString &key, const Value &value)
{
    return writable() && m_inner->setValue(key, value);
}

bool FaultyPreferences::remove(const QString &key)
{
    return writable() && m_inner->remove(key);
}

bool FaultyPreferences::clear()
{
    return writable() && m_inner->clear();
}

// Governed by readable(), not writable(), because reloading only reads.
bool FaultyPreferences::reload()
{
    return readable() && m_inner->reload();
}

} // namespace veltra::platform
