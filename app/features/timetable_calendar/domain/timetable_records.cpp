/*
 * Turns stored timetable and calendar documents into records. Periods are read leniently, since
 * several key spellings and both text and number values are accepted and whatever is unreadable
 * becomes empty; events are read strictly, and the first bad field fails the event. The day parser
 * is shared by the period reader and the slot key, so both name a day alike however it was stored.
 */
#include "features/timetable_calendar/domain/timetable_records.h"

#include "features/academics/data/academic_dtos.h"

#include <nlohmann/json.hpp>

namespace veltra::timetable_calendar {

namespace {

// Answers the first key that holds a text or a whole number, the number as its digits. Null and
// other types pass on to the next key, but an empty text is an answer: with "subjectId" empty and
// "subject" set, the result is empty.
QString timetableText(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = data.find(key);
        if (found == data.end() || found->is_null()) {
            continue;
        }
        if (found->is_string()) {
            return QString::fromStdString(found->get<std::string>());
        }
        if (found->is_number_integer()) {
            return QString::number(found->get<qint64>());
        }
    }
    return {};
}

// A missing field and one of the wrong type give the same message; only the key tells them apart
// from other failures.
Failure timetableEventError(const char *key)
{
    return ServerFailure(QStringLiteral("FormatException: academic event field \"") + QString::fromLatin1(key)
                         + QStringLiteral("\" is missing or of the wrong type"));
}

} // namespace

QString TimetablePeriod::toString() const
{
    // All values go into one arg call, which fills the places in a single pass, so a value that
    // itself contains "%2" is left as it is. Chained calls would replace it.
    return QStringLiteral("TimetablePeriod(id: %1, classId: %2, sectionId: %3, subjectId: %4, teacherId: %5, "
                          "roomNumber: %6, dayOfWeek: %7, startTime: %8, endTime: %9)")
        .arg(id, classId, sectionId, subjectId, teacherId, roomNumber, dayOfWeek, startTime, endTime);
}

QString AcademicEvent::toString() const
{
    return QStringLiteral("AcademicEvent(id: %1, title: %2, type: %3, startDate: %4, endDate: %5, description: %6, "
                          "applicableClasses: [%7])")
        .arg(id, title, type, startDate.toString(Qt::ISODateWithMs), endDate.toString(Qt::ISODateWithMs), description,
             applicableClasses.join(QStringLiteral(", ")));
}

QString timetableDayName(const Json &value)
{
    static const char *const kNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool numeric = false;
        const int number = text.toInt(&numeric);
        // Digits kept as text count as a number: "3" gives "Wednesday", while "0" and "8" give an
        // empty name. Other text is returned trimmed, without a check that it is a weekday.
        if (numeric) {
            return number >= 1 && number <= 7 ? QString::fromLatin1(kNames[number - 1]) : QString();
        }
        return text;
    }
    if (value.is_number_integer()) {
        const qint64 number = value.get<qint64>();
        return number >= 1 && number <= 7 ? QString::fromLatin1(kNames[number - 1]) : QString();
    }
    return {};
}

// The id comes from the document and not from a stored "id" field. Data that is not an object
// gives a period with only that id.
TimetablePeriod timetablePeriodFromDocument(const QString &documentId, const Json &data)
{
    TimetablePeriod period;
    if (!data.is_object()) {
        period.id = documentId;
        return period;
    }
    period.id = documentId;
    period.classId = timetableText(data, {"classId"});
    period.sectionId = timetableText(data, {"sectionId"});
    period.subjectId = timetableText(data, {"subjectId", "subject"});
    period.teacherId = timetableText(data, {"teacherId"});
    period.roomNumber = timetableText(data, {"roomNumber", "room"});
    for (const char *key : {"dayOfWeek", "day"}) {
        const auto found = data.find(key);
        // An unusable day does not end the search, so "dayOfWeek" 9 with "day" "Monday" gives
        // "Monday". If both fail, the day stays empty.
        if (found != data.end() && !(period.dayOfWeek = timetableDayName(*found)).isEmpty()) {
            break;
        }
    }
    period.startTime = timetableText(data, {"startTime"});
    period.endTime = timetableText(data, {"endTime"});
    return period;
}

// Tries "day" before "dayOfWeek", the reverse of the period reader, so a document whose two keys
// disagree is keyed by "day".
QString timetableSlotKey(const Json &data)
{
    if (!data.is_object()) {
        return {};
    }
    QString day;
    for (const char *key : {"day", "dayOfWeek"}) {
        const auto found = data.find(key);
        if (found != data.end() && !(day = timetableDayName(*found)).isEmpty()) {
            break;
        }
    }
    // A stored number 1 and the text " 1 " both end as "1", so with the day "Monday" either gives
    // "Monday_1".
    const QString period = timetableText(data, {"period", "periodNumber"}).trimmed();
    if (day.isEmpty() || period.isEmpty()) {
        return {};
    }
    return day + QLatin1Char('_') + period;
}

Result<AcademicEvent> academicEventFromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(ServerFailure(QStringLiteral("FormatException: an academic event is not a map")));
    }
    AcademicEvent event;
    // Requires the key to be present and a text, though the text may be empty. The output is left
    // untouched on failure.
    const auto text = [&json](const char *key, QString &out) {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) {
            return false;
        }
        out = QString::fromStdString(found->get<std::string>());
        return true;
    };
    // Fields are checked in this order, texts before dates, so an event with several faults
    // reports only the first.
    for (const auto &[key, out] : std::initializer_list<std::pair<const char *, QString *>> {
             {"id", &event.id}, {"title", &event.title}, {"type", &event.type}, {"description", &event.description}}) {
        if (!text(key, *out)) {
            return fail(timetableEventError(key));
        }
    }
    for (const auto &[key, out] : std::initializer_list<std::pair<const char *, QDateTime *>> {
             {"startDate", &event.startDate}, {"endDate", &event.endDate}}) {
        const auto found = json.find(key);
        // A missing date becomes nullopt and so shares the failure path of one that does not
        // parse.
        const auto parsed = found == json.end() ? std::nullopt : academics::academicParseIso(*found);
        if (!parsed) {
            return fail(timetableEventError(key));
        }
        *out = *parsed;
    }
    // The one optional field: missing or null leaves the list empty. Once present it must be an
    // array, and a single entry that is not a text fails the whole event.
    const auto classes = json.find("applicableClasses");
    if (classes != json.end() && !classes->is_null()) {
        if (!classes->is_array()) {
            return fail(timetableEventError("applicableClasses"));
        }
        for (const Json &entry : *classes) {
            if (!entry.is_string()) {
                return fail(timetableEventError("applicableClasses"));
            }
            event.applicableClasses << QString::fromStdString(entry.get<std::string>());
        }
    }
    return event;
}

} // namespace veltra::timetable_calendar
