/*
 * Reads one school's records from the document store and turns them into a list of report
 * summaries, a pair of headline figures, or a table of cell texts ready for export. The export
 * table is built in stages: the records are read, the columns are settled from them, the names
 * behind ids are loaded only where a column needs them, and then each record becomes one row.
 * Store errors on the main queries end the call with a failure, while a failed lookup of names
 * only leaves cells empty. Amounts pass through Money in both the figures and the table.
 */
#include "features/reports/data/report_repository_impl.h"

#include "core/records/attendance_figures.h"
#include "core/services/hybrid/record_json.h"
#include "core/utils/money_format.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/money.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/safe_date.h"

#include <nlohmann/json.hpp>

#include <QHash>

#include <algorithm>

namespace veltra::reports {

namespace {

// Keeps only the text of the store's error, so a caller can show it but cannot tell one kind of
// store error from another.
Failure reportsFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

// Accepts an amount stored as a number or as text. A missing field, a record that is no object
// (find then answers end) and a text that is no number all give zero, so a sum over many records
// never stops at one of them.
Money reportsAmount(const Json &data)
{
    const auto it = data.find("amount");
    if (it == data.end()) {
        return {};
    }
    if (it->is_number()) {
        return Money::fromRupees(it->get<double>());
    }
    bool ok = false;
    // The conversion takes no grouping commas: " 1250.50 " reads as 1250.5, but "1,250" fails and
    // counts as zero.
    const double amount = json::toQString(*it).trimmed().toDouble(&ok);
    return ok ? Money::fromRupees(amount) : Money();
}

} // namespace

ReportRepositoryImpl::ReportRepositoryImpl(std::shared_ptr<platform::DocumentStore> store, QString schoolId)
    : m_store(std::move(store))
    , m_schoolId(std::move(schoolId))
{
}

QCoro::Task<Result<std::vector<ReportSummary>>> ReportRepositoryImpl::getReports(ReportQueryParams)
{
    if (m_schoolId.isEmpty()) {
        co_return std::unexpected(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(QString::fromLatin1(kCollection))
                           .whereEqualTo(QStringLiteral("schoolId"), m_schoolId.toStdString());
    const auto snapshot = co_await m_store->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(reportsFailure(snapshot.error()));
    }
    std::vector<ReportSummary> summaries;
    for (const auto &doc : snapshot->docs) {
        // Anything but an object is replaced by an empty one, because setting a key on a text or
        // an array would throw.
        Json map = doc.data.is_object() ? doc.data : Json::object();
        // Set after the record's own fields are copied, so the document's id wins over any "id"
        // stored inside it.
        map["id"] = json::fromQString(doc.id);
        auto dto = ReportSummaryDto::fromJson(map);
        // One record that cannot be read fails the whole list; no partial list is returned.
        if (!dto) {
            co_return std::unexpected(dto.error());
        }
        summaries.push_back(dto->toDomain());
    }
    // Newest first; the stable sort leaves reports of the same time in the order the store gave
    // them.
    std::stable_sort(summaries.begin(), summaries.end(), [](const ReportSummary &a, const ReportSummary &b) {
        return a.generatedAt > b.generatedAt;
    });
    co_return summaries;
}

QCoro::Task<Result<ReportsAnalytics>> loadReportsAnalytics(std::shared_ptr<platform::DocumentStore> store,
                                                           QString schoolId)
{
    ReportsAnalytics figures;
    // Without a school the figures keep their defaults and the call succeeds, unlike getReports
    // and loadReportsExportTable, which answer a failure.
    if (schoolId.isEmpty()) {
        co_return figures;
    }
    // The school's rate is its students' (teachers' and staff's marks are not counted in it).
    const auto attendance = attendance_figures::studentAttendance(schoolId);
    const auto all = co_await store->count(attendance);
    if (!all) {
        co_return std::unexpected(reportsFailure(all.error()));
    }
    // With no marks at all the second count is skipped and nothing is divided by zero; the rate
    // keeps its default.
    if (*all > 0) {
        const auto presentQuery = attendance_figures::attendedOnly(attendance);
        const auto present = co_await store->count(presentQuery);
        if (!present) {
            co_return std::unexpected(reportsFailure(present.error()));
        }
        // A percentage, not a fraction: 45 attended of 50 marks gives 90.0.
        figures.attendanceRate = double(*present) / double(*all) * 100.0;
    }
    const auto payments = platform::Query(QStringLiteral("fee_payments"))
                              .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto paid = co_await store->runQuery(payments);
    if (!paid) {
        co_return std::unexpected(reportsFailure(paid.error()));
    }
    // What was collected and kept: each payment less what its refunds took back.
    Money total;
    for (const auto &doc : paid->docs) {
        total += reportsAmount(doc.data);
        // A payment of 5000 with 1200 refunded adds 3800 to the total. Most of the check guards
        // get<double>, which throws on a value that is no number.
        if (const auto refunded = doc.data.find("refundedAmount"); refunded != doc.data.end() && refunded->is_number()) {
            total -= Money::fromRupees(refunded->get<double>());
        }
    }
    figures.totalFees = total.rupees();
    co_return figures;
}

namespace {

// How a column's value is shown.
// `moneyIfAny`: money, empty when there is none (a payment nothing was refunded of).
enum class ExportKind { text, words, date, money, moneyIfAny, person, className, sectionName };

// Ties a heading to the record field it shows. The kind decides both how the cell is written and
// which name lists are loaded. The order of the columns is the order of the headers and of the
// cells in each row.
struct ExportColumn
{
    QString heading;
    std::string key;
    ExportKind kind;
};

// "paymentMode" -> "Payment Mode"; "studentId" -> "Student".
QString exportHeading(const std::string &key)
{
    QString name = QString::fromStdString(key);
    // The size check keeps a field called just "Id" from ending up with an empty heading.
    if (name.endsWith(QStringLiteral("Id")) && name.size() > 2) {
        name.chop(2);
    }
    QString words;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == QLatin1Char('_')) {
            words += QLatin1Char(' ');
            continue;
        }
        // A space goes in only where a capital follows something that is not one, so a run of
        // capitals stays together: "feeGST" becomes "Fee GST".
        if (i > 0 && c.isUpper() && !name.at(i - 1).isUpper()) {
            words += QLatin1Char(' ');
        }
        words += i == 0 ? c.toUpper() : c;
    }
    return words;
}

// Picks the kind for a field outside the fixed tables. The order matters: id fields are known by
// their key whatever they hold, then time stamps by their value, and only then amounts by both.
// exportColumns calls this once per field, with the first value it meets, and that kind then holds
// for the whole column.
ExportKind exportKindOf(const std::string &key, const Json &value)
{
    if (key == "studentId" || key == "teacherId" || key == "employeeId" || key == "staffId" || key == "targetId"
        || key == "memberId") {
        return ExportKind::person;
    }
    if (key == "classId") {
        return ExportKind::className;
    }
    if (key == "sectionId") {
        return ExportKind::sectionName;
    }
    if (platform::cloud::asTimestamp(value)) {
        return ExportKind::date;
    }
    const QString lower = QString::fromStdString(key).toLower();
    // Both tests must pass: "examFee" holding 1500 is money, while the same key holding a text
    // stays text.
    if (value.is_number()
        && (lower.contains(QStringLiteral("amount")) || lower.contains(QStringLiteral("fee"))
            || lower.contains(QStringLiteral("salary")) || lower.contains(QStringLiteral("price"))
            || lower.contains(QStringLiteral("fine")) || lower.contains(QStringLiteral("cost")))) {
        return ExportKind::money;
    }
    return ExportKind::text;
}

// The columns of a collection: its own for attendance and fee payments, else the plain fields (numbers,
// texts, yes/no and time stamps) in the order they first appear.
std::vector<ExportColumn> exportColumns(const QString &collection, const std::vector<platform::DocumentSnapshot> &docs)
{
    // The two fixed layouts do not look at the records, so their headers stand even when the
    // collection is empty. Any other collection without records gives no columns.
    if (collection == QLatin1String("attendance")) {
        return {{QStringLiteral("Date"), "date", ExportKind::date},
                {QStringLiteral("Name"), "targetId", ExportKind::person},
                {QStringLiteral("Class"), "classId", ExportKind::className},
                {QStringLiteral("Section"), "sectionId", ExportKind::sectionName},
                {QStringLiteral("Status"), "status", ExportKind::words}};
    }
    if (collection == QLatin1String("fee_payments")) {
        return {{QStringLiteral("Receipt No"), "receiptNumber", ExportKind::text},
                {QStringLiteral("Date"), "paymentDate", ExportKind::date},
                {QStringLiteral("Student"), "studentId", ExportKind::person},
                {QStringLiteral("Amount"), "amount", ExportKind::money},
                {QStringLiteral("Refunded"), "refundedAmount", ExportKind::moneyIfAny},
                {QStringLiteral("Mode"), "paymentMode", ExportKind::text}};
    }
    // Every plain field of the records, in an order that does not hang on which record the store lists
    // first: who the record is and their class lead, then the fields most records carry, each at the place it
    // has on average among a record's fields (then by name).
    struct Field
    {
        ExportColumn column;
        // The number of records carrying the field, and the sum of its places in them. Places 2
        // and 4 in two records give 6 / 2, an average place of 3.
        int records = 0;
        double places = 0;
    };
    std::vector<Field> fields;
    for (const auto &doc : docs) {
        if (!doc.data.is_object()) {
            continue;
        }
        // Counts only the fields that are kept, since a skipped one leaves the loop body before
        // the increment.
        int place = 0;
        for (auto it = doc.data.begin(); it != doc.data.end(); ++it) {
            const std::string &key = it.key();
            const bool plain = it->is_string() || it->is_number() || it->is_boolean()
                || platform::cloud::asTimestamp(*it).has_value();
            if (key == "schoolId" || key == "id" || !plain) {
                continue;
            }
            auto field = std::find_if(fields.begin(), fields.end(), [&key](const Field &f) { return f.column.key == key; });
            if (field == fields.end()) {
                fields.push_back({{exportHeading(key), key, exportKindOf(key, *it)}, 0, 0});
                field = fields.end() - 1;
            }
            ++field->records;
            field->places += place++;
        }
    }
    static const std::vector<std::string> leading {"admissionNumber", "name", "fullName", "classId", "sectionId"};
    const auto rank = [](const std::string &key) {
        // A key outside the list gets the list's size, 5, so all such keys tie here and are
        // ordered by the later rules.
        return std::find(leading.begin(), leading.end(), key) - leading.begin();
    };
    // Keys are unique in `fields`, so the last comparison settles every tie and the order is the
    // same on each run, though std::sort is not stable.
    std::sort(fields.begin(), fields.end(), [&rank](const Field &a, const Field &b) {
        if (rank(a.column.key) != rank(b.column.key)) {
            return rank(a.column.key) < rank(b.column.key);
        }
        if (a.records != b.records) {
            return a.records > b.records;
        }
        // `records` is at least 1, as a field is counted as soon as it is added.
        const double left = a.places / a.records;
        const double right = b.places / b.records;
        return left != right ? left < right : a.column.key < b.column.key;
    });
    std::vector<ExportColumn> columns;
    columns.reserve(fields.size());
    for (Field &field : fields) {
        columns.push_back(std::move(field.column));
    }
    return columns;
}

// A person's name from a student, teacher or staff record.
QString exportPersonName(const Json &data)
{
    // The shared helper has the first say; the plain fields below are tried only when it finds
    // nothing. An empty result makes exportNames leave the person out.
    if (QString name = hybrid::record_json::personName(data); !name.isEmpty()) {
        return name;
    }
    for (const char *key : {"fullName", "name"}) {
        const QString name = json::getString(data, key).trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return {};
}

// Names by id of the school's documents of `collection` (nothing when it cannot be read).
QCoro::Task<QHash<QString, QString>> exportNames(std::shared_ptr<platform::DocumentStore> store, QString collection,
                                                 QString schoolId, bool people)
{
    QHash<QString, QString> names;
    const auto query = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto snapshot = co_await store->runQuery(query);
    if (!snapshot) {
        // The export still goes through; the cells that needed these names stay empty.
        co_return names;
    }
    for (const auto &doc : snapshot->docs) {
        if (!doc.data.is_object()) {
            continue;
        }
        const QString name = people ? exportPersonName(doc.data) : json::getString(doc.data, "name").trimmed();
        // Blank names are not stored, so when the lists of people are merged they cannot replace a
        // real name under the same id.
        if (!name.isEmpty()) {
            names.insert(doc.id, name);
        }
    }
    co_return names;
}

// Tries a store time stamp, then a full ISO text, then the leading date of a text. With nothing
// readable it answers none, and the caller shows the stored value as it is.
std::optional<QDate> exportDate(const Json &value)
{
    if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp->toDateTime().date();
    }
    if (value.is_string()) {
        const QString text = json::toQString(value).trimmed();
        if (const auto stamp = Timestamp::parseIso(text)) {
            return stamp->toDateTime().date();
        }
        // Ten characters hold a "yyyy-MM-dd" date, so "2024-03-05 morning" still gives 5 March
        // 2024.
        const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
        if (day.isValid()) {
            return day;
        }
    }
    return std::nullopt;
}

// An amount as a spreadsheet reads a number: rupees with two decimals, no sign of the currency, no grouping.
QString reportsPlainAmount(Money amount)
{
    const qint64 paise = amount.paise();
    // The sign is taken off first, because -50 / 100 is 0 and would lose it: -50 paise becomes
    // "-0.50", and 123405 becomes "1234.05".
    const qint64 whole = paise < 0 ? -paise : paise;
    return QStringLiteral("%1%2.%3")
        .arg(paise < 0 ? QStringLiteral("-") : QString())
        .arg(whole / 100)
        .arg(whole % 100, 2, 10, QLatin1Char('0'));
}

// Null, lists and objects give an empty text, which is how a missing field becomes an empty cell.
QString exportPlain(const Json &value)
{
    if (value.is_string()) {
        return json::toQString(value);
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
    }
    // Must come before the general number test, which integers pass too; going through a double
    // would lose digits of integers beyond 2^53.
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    if (value.is_number()) {
        return doubleToText(value.get<double>());
    }
    return {};
}

} // namespace

// Builds headers and rows from the same column list, so each row has one cell per header. The
// reader changes only how money is written.
QCoro::Task<Result<ReportsExportTable>>
loadReportsExportTable(std::shared_ptr<platform::DocumentStore> store, QString collection, QString schoolId,
                       ReportsExportReader reader)
{
    if (schoolId.isEmpty()) {
        co_return std::unexpected(ServerFailure(QStringLiteral("No school selected")));
    }
    const auto query = platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
    const auto snapshot = co_await store->runQuery(query);
    if (!snapshot) {
        co_return std::unexpected(reportsFailure(snapshot.error()));
    }
    const std::vector<ExportColumn> columns = exportColumns(collection, snapshot->docs);
    const auto needs = [&](ExportKind kind) {
        return std::any_of(columns.begin(), columns.end(), [kind](const ExportColumn &c) { return c.kind == kind; });
    };
    QHash<QString, QString> people;
    QHash<QString, QString> classes;
    QHash<QString, QString> sections;
    if (needs(ExportKind::person) && !snapshot->docs.empty()) {
        // Later lists replace earlier ones where an id occurs in more than one, so a student's
        // name wins over a teacher's, and a teacher's over that of staff.
        for (const char *source : {"staff", "teachers", "students"}) {
            const QString from = QString::fromLatin1(source);
            const auto names = co_await exportNames(store, from, schoolId, true);
            people.insert(names);
        }
    }
    if (needs(ExportKind::className) && !snapshot->docs.empty()) {
        classes = co_await exportNames(store, QStringLiteral("classes"), schoolId, false);
    }
    if (needs(ExportKind::sectionName) && !snapshot->docs.empty()) {
        sections = co_await exportNames(store, QStringLiteral("sections"), schoolId, false);
    }
    ReportsExportTable table;
    for (const ExportColumn &column : columns) {
        if (column.kind == ExportKind::money || column.kind == ExportKind::moneyIfAny) {
            // Taken before the heading is added, so the header count is this column's zero-based
            // index, as exportToExcel counts its number columns. Fee payments give 3 and 4.
            table.amountColumns << int(table.headers.size());
        }
        table.headers << column.heading;
    }
    // Rows with the date of their first date column, to list the oldest first.
    std::vector<std::pair<QDate, QStringList>> rows;
    for (const auto &doc : snapshot->docs) {
        // A record that is no object still gets its row, with its fields treated as missing.
        const Json data = doc.data.is_object() ? doc.data : Json::object();
        QStringList cells;
        QDate when;
        for (const ExportColumn &column : columns) {
            const auto it = data.find(column.key);
            const Json value = it == data.end() ? Json() : *it;
            QString cell;
            switch (column.kind) {
            case ExportKind::date:
                if (const auto day = exportDate(value)) {
                    cell = SafeDate::shownDate(*day);
                    // Only the first date that can be read places the row; later date columns do
                    // not move it.
                    if (!when.isValid()) {
                        when = *day;
                    }
                } else {
                    cell = exportPlain(value);
                }
                break;
            case ExportKind::money:
            case ExportKind::moneyIfAny: {
                // reportsAmount looks under "amount", so the value is wrapped under that key
                // whatever the column's own key is.
                Json wrapped = Json::object();
                wrapped["amount"] = value;
                const Money amount = reportsAmount(wrapped);
                // A missing value is empty for both kinds, but a zero is empty only for
                // `moneyIfAny`; a `money` column shows it as an amount, "0.00" in a spreadsheet.
                const bool none = value.is_null() || (column.kind == ExportKind::moneyIfAny && amount.isZero());
                cell = none                                       ? QString()
                    : reader == ReportsExportReader::spreadsheet ? reportsPlainAmount(amount)
                                                                 : utils::inrCurrency(amount);
                break;
            }
            case ExportKind::person:
            case ExportKind::className:
            case ExportKind::sectionName: {
                // Names are keyed by text, so an id stored as a number is turned into text before
                // the lookup.
                const QString id = exportPlain(value);
                const auto &names = column.kind == ExportKind::person ? people
                    : column.kind == ExportKind::className           ? classes
                                                                      : sections;
                // An id no record names is left out: an office cannot read it.
                cell = names.value(id);
                break;
            }
            case ExportKind::words: {
                cell = exportPlain(value);
                if (!cell.isEmpty()) {
                    // Only the first letter changes: "present" becomes "Present".
                    cell = cell.left(1).toUpper() + cell.mid(1);
                }
                break;
            }
            case ExportKind::text:
                cell = exportPlain(value);
                break;
            }
            cells << cell;
        }
        rows.emplace_back(when, std::move(cells));
    }
    // A row without a date holds an invalid QDate, which compares less than any valid one, so it
    // comes first. Rows of the same day, and all rows of a table without dates, keep the store's
    // order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &row : rows) {
        table.rows.push_back(std::move(row.second));
    }
    co_return table;
}

} // namespace veltra::reports
