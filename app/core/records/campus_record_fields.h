#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

// Strict and lenient field readers and the field writers shared by the campus records (inventory, transport,
// library, visitors). A strict reader that meets a missing field or one of another type raises the error
// its record kind makes: by default std::runtime_error naming the field ("Missing required field: code").
namespace veltra::campus {

enum class FieldFault { missing, notText, notNumber, notDate, notBool, notMap };

// Makes the error a reader raises for `key`; a record kind passes its own to name itself in the message.
using FieldFaults = std::exception_ptr (*)(const char *key, FieldFault fault);
std::exception_ptr campusFieldFault(const char *key, FieldFault fault);

QString requiredText(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
// Absent or null: nothing; another type than text: an error.
std::optional<QString> optionalText(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
// Absent or null: `fallback`; another type than text: an error.
QString textOr(const Json &map, const char *key, const QString &fallback,
               FieldFaults faults = campusFieldFault);
// Any stored number, fraction dropped (2.9 reads 2).
qint64 requiredInt(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
double requiredNumber(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
std::optional<double> optionalNumber(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
// A rupee number read exactly into paise.
Money requiredMoney(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
// ISO-8601 text (or the store's time stamp); a text that does not parse is an error.
QDateTime requiredDateTime(const Json &map, const char *key, FieldFaults faults = campusFieldFault);
std::optional<QDateTime> optionalDateTime(const Json &map, const char *key,
                                          FieldFaults faults = campusFieldFault);
// Lenient: nothing when absent or not parseable.
std::optional<QDateTime> lenientDateTime(const Json &map, const char *key);
bool boolOr(const Json &map, const char *key, bool fallback, FieldFaults faults = campusFieldFault);

// Local ISO-8601 text without zone, milliseconds kept.
Json dateTimeJson(const QDateTime &at);
Json optionalDateTimeJson(const std::optional<QDateTime> &at);
Json textJson(const QString &text);
Json optionalTextJson(const std::optional<QString> &text);
// The rupee number of an amount ("40" is written 40.0).
Json moneyJson(Money amount);

// A record names its fields once, in a generic function over the direction:
//     const auto itemFields = [](auto &item, auto &io) { io.text("id", item.id); ... };
// called with a FieldReader to read the stored map (readFields) and with a FieldWriter to write it in that
// order (writeFields).
class FieldReader
{
public:
    explicit FieldReader(const Json &map, FieldFaults faults = campusFieldFault);
    const Json &map() const { return m_map; }
    void text(const char *key, QString &to) const;
    void text(const char *key, std::optional<QString> &to) const;
    void textOr(const char *key, QString &to, const QString &fallback) const;
    void count(const char *key, int &to) const;
    void number(const char *key, double &to) const;
    void number(const char *key, std::optional<double> &to) const;
    void money(const char *key, Money &to) const;
    void dateTime(const char *key, QDateTime &to) const;
    void dateTime(const char *key, std::optional<QDateTime> &to) const;
    void flag(const char *key, bool &to, bool fallback) const;

private:
    const Json &m_map;
    FieldFaults m_faults;
};

class FieldWriter
{
public:
    // Writes into `map`, which the caller made an object.
    explicit FieldWriter(Json &map);
    Json &map() { return m_map; }
    void text(const char *key, const QString &value);
    void text(const char *key, const std::optional<QString> &value);
    void textOr(const char *key, const QString &value, const QString &fallback);
    void count(const char *key, int value);
    void number(const char *key, double value);
    void number(const char *key, const std::optional<double> &value);
    void money(const char *key, Money value);
    void dateTime(const char *key, const QDateTime &value);
    void dateTime(const char *key, const std::optional<QDateTime> &value);
    void flag(const char *key, bool value, bool fallback);

private:
    Json &m_map;
};

template<typename Record, typename Fields>
Record readFields(const Json &map, const Fields &fields, FieldFaults faults = campusFieldFault)
{
    Record record;
    const FieldReader in(map, faults);
    fields(record, in);
    return record;
}

// The id of a record whose stored map may leave it to the document's key: `id` when given, else the map's
// "id". A stored value that is no map raises FieldFault::notMap first.
QString keyedRecordId(const Json &map, const QString &id, FieldFaults faults);

// A field list names such an id with keyedId: written as "id", read by readKeyedFields.
inline void keyedId(const FieldReader &, QString &) {}
inline void keyedId(FieldWriter &out, const QString &id)
{
    out.text("id", id);
}

template<typename Record, typename Fields>
Record readKeyedFields(const Json &map, const QString &id, const Fields &fields, FieldFaults faults)
{
    const QString key = keyedRecordId(map, id, faults);
    Record record = readFields<Record>(map, fields, faults);
    record.id = key;
    return record;
}

template<typename Record, typename Fields, typename Map = Json>
Map writeFields(const Record &record, const Fields &fields)
{
    Map map = Map::object();
    FieldWriter out(map);
    fields(record, out);
    return map;
}

} // namespace veltra::campus

// Defines Record::fromJson and Record::toJson over the record's field list (inside the record's namespace).
#define VELTRA_CAMPUS_RECORD_JSON(Record, fields)                                                           \
    Record Record::fromJson(const Json &map)                                                                 \
    {                                                                                                        \
        return ::veltra::campus::readFields<Record>(map, fields);                                            \
    }                                                                                                        \
    Json Record::toJson() const                                                                              \
    {                                                                                                        \
        return ::veltra::campus::writeFields(*this, fields);                                                 \
    }
