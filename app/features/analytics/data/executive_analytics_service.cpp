/*
 * Builds the whole executive dashboard of one school in a single coroutine, load(). Small helpers
 * wrap the store's counts and reads: a failure is logged and becomes an unavailable figure with
 * its reason, so the figures that do not depend on that collection still come out. load() counts
 * first, then reads payments, attendance and the other records, derives figures from them and
 * hands these to the Engine's dashboard builders. Later steps reuse earlier results: revenue
 * starts from the fee collection, and the summaries and trends draw on the same payments and daily
 * attendance counts.
 */
#include "features/analytics/data/executive_analytics_service.h"

#include "core/enterprise/app_log.h"
#include "core/records/attendance_figures.h"
#include "core/services/hybrid/record_json.h"
#include "core/services/statistics/statistics_reads.h"
#include "features/analytics/domain/executive_analytics_engine.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"

#include <nlohmann/json.hpp>

#include <QSet>

namespace veltra::analytics {

using Engine = ExecutiveAnalyticsEngine;
using platform::FilterOp;
using platform::Query;

namespace {

const QString kExecTag = QStringLiteral("executive_analytics");

// The documents as records (their data with "id" set to the document id), or why they could not be read.
struct ExecRecords
{
    std::vector<Json> records;
    // When set, records is empty, so a sum or count over it gives a plain 0. Test this before
    // using such a result, or a failed read will look like a real zero.
    std::optional<QString> failure;
};

void execWarn(const QString &message, const QString &collection, const QString &error)
{
    enterprise::AppLog::warn(message, {{QStringLiteral("collection"), collection}, {QStringLiteral("error"), error}},
                             kExecTag);
}

// This text becomes the reason of an unavailable figure, so it names the collection as well as the
// store's error.
QString execReason(const QString &collection, const QString &error)
{
    return collection + QStringLiteral(" could not be read: ") + error;
}

Query execOfSchool(const QString &collection, const QString &schoolId)
{
    return Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
}

QCoro::Task<Figure> execCount(std::shared_ptr<platform::DocumentStore> store, Query query)
{
    // Copied before the query is moved into the call below; the failure branch still needs the
    // name afterwards.
    const QString collection = query.collectionPath();
    auto counted = co_await statistics::countOrPage(store, std::move(query));
    if (!counted) {
        execWarn(QStringLiteral("count failed"), collection, counted.error().toString());
        co_return Figure::unavailable(execReason(collection, counted.error().toString()));
    }
    co_return Figure::count(*counted);
}

QCoro::Task<ExecRecords> execReadAll(std::shared_ptr<platform::DocumentStore> store, Query query)
{
    const QString collection = query.collectionPath();
    auto read = co_await statistics::readAllPages(store, std::move(query));
    // A failed read comes back as a value, not as an error, so load() can go on with the other
    // collections and decide per figure what is missing.
    ExecRecords out;
    if (!read) {
        execWarn(QStringLiteral("read failed"), collection, read.error().toString());
        out.failure = execReason(collection, read.error().toString());
        co_return out;
    }
    out.records.reserve(read->size());
    for (auto &doc : *read) {
        // Data that is not an object is replaced by an empty one, because setting a key on an
        // array or a text would throw. The document id overwrites a stored "id".
        Json record = doc.data.is_object() ? std::move(doc.data) : Json::object();
        record["id"] = doc.id.toStdString();
        out.records.push_back(std::move(record));
    }
    co_return out;
}

// The documents whose `field` lies in [start, end): cloud time stamps and ISO texts both.
QCoro::Task<ExecRecords> execReadDated(std::shared_ptr<platform::DocumentStore> store, Query query, QString field,
                                       PeriodWindow window)
{
    // The two forms need separate queries, since a bound is either a time stamp or a text. The
    // text bounds keep only the dates: a window from 7 May 00:00 to 8 May 00:00 covers the texts
    // of 7 May. Windows should therefore begin and end at midnight, or the two halves cover
    // different spans.
    const Json from = platform::cloud::timestampValue(Timestamp::fromDateTime(window.start));
    const Json to = platform::cloud::timestampValue(Timestamp::fromDateTime(window.end));
    ExecRecords stamped
        = co_await execReadAll(store, query.where(field, FilterOp::GreaterOrEqual, from).where(field, FilterOp::Less, to));
    if (stamped.failure) {
        co_return stamped;
    }
    ExecRecords texted = co_await execReadAll(
        store, query.where(field, FilterOp::GreaterOrEqual, toDateKey(window.start.date()).toStdString())
                   .where(field, FilterOp::Less, toDateKey(window.end.date()).toStdString()));
    // One failed half fails the whole read; returning the time-stamped records alone would give
    // sums that are too low without any sign of it.
    if (texted.failure) {
        co_return texted;
    }
    for (auto &record : texted.records) {
        stamped.records.push_back(std::move(record));
    }
    co_return stamped;
}

// The students' attendance records of the window's days (bounds in the stored form of "date"); only the
// present ones when asked. Teachers' and staff's marks are not the school's attendance.
QCoro::Task<Figure> execAttendance(std::shared_ptr<platform::DocumentStore> store, QString schoolId,
                                   PeriodWindow window, bool presentOnly)
{
    // Only the dates of the window reach the query; its times of day are dropped. The end date is
    // passed as the upper bound of the range.
    Query query = attendance_figures::studentAttendance(schoolId, window.start.date(), window.end.date());
    if (presentOnly) {
        query = attendance_figures::attendedOnly(query);
    }
    co_return co_await execCount(store, std::move(query));
}

// The attendance records of each of `days` days from `first`, oldest first; one figure when they cannot be
// counted. Records dated at local midnight (as attendance is written) are counted per day through the
// equality index; when the days do not add up to the whole span (records at other times of day), each
// day is counted by its range instead.
QCoro::Task<std::vector<Figure>> execAttendanceDays(std::shared_ptr<platform::DocumentStore> store, QString schoolId,
                                                    QDate first, int days)
{
    // The count of the whole span comes first because it is the yardstick for the per-day counts
    // below. The result has one entry per day on success and a single entry without a value on
    // failure, which is how load() tells the two apart.
    const Figure whole
        = co_await execAttendance(store, schoolId, {localDateTime(first, 0), localDateTime(first.addDays(days), 0)}, false);
    if (!whole.hasValue()) {
        co_return std::vector<Figure> {whole};
    }
    std::vector<Figure> perDay;
    qint64 sum = 0;
    for (int i = 0; i < days; ++i) {
        const Json midnight = platform::RecordCatalogue::standard().dayBound(QStringLiteral("attendance"),
                                                                             QStringLiteral("date"), first.addDays(i));
        Figure n = co_await execCount(store, attendance_figures::studentAttendance(schoolId)
                                                 .whereEqualTo(QStringLiteral("date"), midnight));
        if (!n.hasValue()) {
            co_return std::vector<Figure> {n};
        }
        sum += qint64(n.number);
        perDay.push_back(n);
    }
    // If the span holds 420 records and the midnight counts add up to 400, twenty records carry
    // another time of day, and it is unknown on which days. The per-day list is then thrown away
    // and built again by ranges. For fourteen days that means 15 counts when the sums agree and 29
    // when they do not.
    if (sum == qint64(whole.number)) {
        co_return perDay;
    }
    perDay.clear();
    for (int i = 0; i < days; ++i) {
        const QDate day = first.addDays(i);
        Figure n = co_await execAttendance(store, schoolId, {localDateTime(day, 0), localDateTime(day.addDays(1), 0)}, false);
        if (!n.hasValue()) {
            co_return std::vector<Figure> {n};
        }
        perDay.push_back(n);
    }
    co_return perDay;
}

QString execLower(const Json &record, const char *field)
{
    // Missing and null both give an empty text, so comparisons with a status word simply fail for
    // such records. Other values are compared in their JSON text form.
    const auto it = record.find(field);
    if (it == record.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()).toLower()
                           : QString::fromStdString(it->dump()).toLower();
}

// The first present of the fields as a number (0 when it does not parse); none when none is present.
std::optional<double> execFirstNumber(const Json &record, std::initializer_list<const char *> fields)
{
    for (const char *field : fields) {
        // contains() is also true for a field holding null, so such a field ends the search here,
        // unlike in execLower.
        if (record.contains(field)) {
            return Engine::numberFromField(record, field).value_or(0.0);
        }
    }
    return std::nullopt;
}

Money execSumFirst(const std::vector<Json> &records, std::initializer_list<const char *> fields)
{
    Money total;
    for (const Json &record : records) {
        // One field per record is used, so a ledger carrying both "balance" and "amountDue" adds
        // its balance alone. A record with none of the fields adds 0.
        total += Money::fromRupees(execFirstNumber(record, fields).value_or(0.0));
    }
    return total;
}

Figure execCountOf(const ExecRecords &read, const std::function<bool(const Json &)> &test)
{
    // The test runs only when the read succeeded; otherwise the reason of the failed read is
    // passed on in place of a count.
    return read.failure ? Figure::unavailable(*read.failure) : Figure::count(Engine::countWhere(read.records, test));
}

Figure execAmountOf(const ExecRecords &read, Money amount)
{
    // Callers compute the amount before knowing whether the read worked. After a failure it was
    // summed over no records, and it is discarded here.
    return read.failure ? Figure::unavailable(*read.failure) : Figure::amount(amount);
}

bool execTrue(const Json &record, const char *field)
{
    const auto it = record.find(field);
    // Only a JSON boolean counts; the text "true" or the number 1 is taken as false.
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The bundle of no school: every KPI 0 and nothing else.
ExecutiveAnalyticsBundle execNeutralBundle(const QDateTime &now, const QString &period)
{
    const Figure zero = Figure::count(0);
    const Figure none = Figure::amount(Money());
    const Figure rate = Figure::ratio(0.0);
    ExecutiveAnalyticsBundle bundle;
    bundle.generatedAt = now;
    bundle.period = period;
    // The lists are positional and follow the same order as those in load(). A change to an
    // input's position has to be made in both places.
    bundle.overview = Engine::schoolOverview({zero, zero, zero, zero, rate, none, none, none, none});
    bundle.academic = Engine::academicDashboard({rate, rate, rate, rate, rate, rate, zero});
    bundle.financial = Engine::financialDashboard({none, none, none, none, none, none});
    bundle.hr = Engine::hrDashboard({zero, zero, zero, zero, none, zero});
    bundle.library = Engine::libraryDashboard({zero, zero, zero, zero, none});
    bundle.transport = Engine::transportDashboard({zero, zero, rate, zero, zero});
    bundle.inventory = Engine::inventoryDashboard({zero, zero, zero, zero, none});
    bundle.communication = Engine::communicationDashboard({zero, zero, zero, zero, zero, zero});
    return bundle;
}

} // namespace

// The clock and the KPI source may be empty: load() then uses the shared clock and leaves out the
// snapshot.
ExecutiveAnalyticsService::ExecutiveAnalyticsService(std::shared_ptr<platform::DocumentStore> store,
                                                     std::shared_ptr<Clock> clock, KpiSource kpis)
    : m_store(std::move(store))
    , m_clock(std::move(clock))
    , m_kpis(std::move(kpis))
{
}

QCoro::Task<ExecutiveAnalyticsBundle> ExecutiveAnalyticsService::load(QString period, QString schoolId)
{
    // The members are copied or read here, before the first suspension, and not touched again. The
    // rest of the coroutine works on its own copies, so it does not depend on the service
    // outliving it.
    const auto store = m_store;
    const KpiSource kpis = m_kpis;
    const QDateTime now = m_clock ? m_clock->now() : Clock::instance().now();
    // Trimmed before both the emptiness test and the queries, so an id of blanks takes the neutral
    // path and stray blanks do not spoil the match with the stored "schoolId".
    schoolId = schoolId.trimmed();
    if (schoolId.isEmpty()) {
        co_return execNeutralBundle(now, period);
    }

    // The counts, all started before any is awaited.
    const QString inventoryRoot = QStringLiteral("schools/") + schoolId + QLatin1Char('/');
    // The results are fetched by position further down, for example counts[7] for vehicles and
    // counts[12] for notices. Add new queries at the end; inserting or reordering shifts the
    // figures without a compile error.
    const Query countQueries[] = {
        execOfSchool(QStringLiteral("students"), schoolId),
        execOfSchool(QStringLiteral("teachers"), schoolId),
        execOfSchool(QStringLiteral("staff"), schoolId),
        execOfSchool(QStringLiteral("admissions"), schoolId),
        execOfSchool(QStringLiteral("hr_employees"), schoolId),
        execOfSchool(QStringLiteral("hr_departments"), schoolId),
        execOfSchool(QStringLiteral("library_books"), schoolId),
        execOfSchool(QStringLiteral("transport_vehicles"), schoolId),
        execOfSchool(QStringLiteral("transport_routes"), schoolId),
        execOfSchool(QStringLiteral("transport_assignments"), schoolId),
        Query(inventoryRoot + QStringLiteral("inventory_items")),
        execOfSchool(QStringLiteral("examinations"), schoolId),
        execOfSchool(QStringLiteral("notices"), schoolId),
    };
    std::vector<QCoro::Task<Figure>> running;
    // A QCoro task starts running when it is called, so filling this vector launches the counts
    // side by side. Awaiting them in the same order afterwards keeps counts[i] matched to
    // countQueries[i], whichever finishes first.
    for (const Query &query : countQueries) {
        running.push_back(execCount(store, query));
    }
    std::vector<Figure> counts;
    for (auto &task : running) {
        counts.push_back(co_await std::move(task));
    }
    // These references point into counts, so nothing may be added to that vector from here on.
    const Figure &students = counts[0];
    const Figure &vehicles = counts[7];
    const Figure &assignments = counts[9];

    const PeriodWindow periodW = Engine::periodWindow(period, now);
    const PeriodWindow dailyW = Engine::periodWindow(QStringLiteral("daily"), now);
    const PeriodWindow weeklyW = Engine::periodWindow(QStringLiteral("weekly"), now);
    const PeriodWindow monthlyW = Engine::periodWindow(QStringLiteral("monthly"), now);
    // Fourteen calendar days with today included: on the 20th the window starts on the 7th at
    // local midnight.
    const PeriodWindow trendW {localDateTime(now.date().addDays(-13), 0), dailyW.end};
    // Widened to the smallest span that holds the five windows, so one read of payments serves
    // them together. The trend can reach back before the month: on 5 March it starts on 20 or 21
    // February.
    PeriodWindow all = periodW;
    for (const PeriodWindow &w : {dailyW, weeklyW, monthlyW, trendW}) {
        all.start = std::min(all.start, w.start);
        all.end = std::max(all.end, w.end);
    }

    // Fee payments of every window at once, then sorted into the windows.
    const ExecRecords payments = co_await execReadDated(store, execOfSchool(QStringLiteral("fee_payments"), schoolId),
                                                        QStringLiteral("paymentDate"), all);
    // Refunds of fee payments count on the day they were made, against the collection of that day; one the
    // gateway failed afterwards ("failed") put its money back. Each is kept as a negative payment of its day.
    ExecRecords refunds = co_await execReadDated(store, execOfSchool(QStringLiteral("fee_refunds"), schoolId),
                                                 QStringLiteral("refundedAt"), all);
    std::vector<Json> takenBack;
    for (const Json &refund : refunds.records) {
        if (execLower(refund, "status") == QLatin1String("failed")) {
            continue;
        }
        const Money amount = Money::fromRupees(Engine::numberFromField(refund, "amount").value_or(0.0));
        Json negative = Json::object();
        negative["paymentDate"] = refund.contains("refundedAt") ? refund["refundedAt"] : Json();
        // Shaped like a payment, so the sums and the fee trend can run over both lists with the
        // same code: a refund of 500 becomes an "amount" of -500 under its refund date.
        negative["amount"] = (Money() - amount).rupees();
        takenBack.push_back(std::move(negative));
    }
    // Payments and refunds are filtered by the same window. With payments of 1000 and 2500 and a
    // refund of 500 inside it, the result is 3000; a refund made in a later window lowers that
    // later one instead. Since `all` covers the windows passed in, no further read is needed.
    const auto paidIn = [&](const PeriodWindow &w) {
        Money total;
        // The cast gives both pointers the same type; without it the braced list would mix const
        // and non-const vectors and not compile.
        for (const std::vector<Json> *records : {&payments.records, static_cast<const std::vector<Json> *>(&takenBack)}) {
            for (const Json &record : *records) {
                if (Engine::inWindow(Engine::dateOf(record, {"paymentDate"}), w.start, w.end)) {
                    total += Money::fromRupees(Engine::numberFromField(record, "amount").value_or(0.0));
                }
            }
        }
        // A failed refund read makes the collection unavailable even if the payments were read,
        // because the gross sum would otherwise pass for the net one.
        return refunds.failure ? Figure::unavailable(*refunds.failure) : execAmountOf(payments, total);
    };
    const Figure feeCollection = paidIn(periodW);

    // Not limited to the period: what is outstanding is summed over the school's ledgers as they
    // stand.
    const ExecRecords ledgers = co_await execReadAll(store, execOfSchool(QStringLiteral("fee_ledgers"), schoolId));
    const Figure feeOutstanding
        = execAmountOf(ledgers, execSumFirst(ledgers.records, {"balance", "outstanding", "amountDue", "pendingAmount"}));

    // Attendance: the last fourteen days one by one (the trend, today and this week), the month, and the
    // present records of the period.
    const std::vector<Figure> days = co_await execAttendanceDays(store, schoolId, trendW.start.date(), 14);
    // Adds the daily counts from the given date up to today. If today is the 20th, a start on the
    // 18th adds the entries 11, 12 and 13. A start before the trend's first day cannot be served,
    // since earlier days are not in `days`. After a failure the single entry is returned, so its
    // reason is carried along.
    const auto daysFrom = [&](const QDate &from) {
        if (days.size() != 14) {
            return days.front();
        }
        qint64 total = 0;
        for (int i = 0; i < 14; ++i) {
            total += trendW.start.date().addDays(i) >= from ? qint64(days[size_t(i)].number) : 0;
        }
        return Figure::count(total);
    };
    const Figure monthMarked = co_await execAttendance(store, schoolId, monthlyW, false);
    // The month may begin before the fourteen days, so it has a count of its own, reused here when
    // the period is the month.
    const Figure marked = periodW == monthlyW ? monthMarked : daysFrom(periodW.start.date());
    // Starts as the marked count so that a failed count keeps its reason. With a value, it is
    // replaced by one of three results: the failed count of present records, the share of present
    // among marked (450 of 500, say), or "no data" when nothing was marked, which also avoids
    // dividing by zero.
    Figure attendancePct = marked;
    if (marked.hasValue()) {
        const Figure present = co_await execAttendance(store, schoolId, periodW, true);
        attendancePct = !present.hasValue() ? present
            : marked.number > 0 ? Figure::ratio(Engine::pct(qint64(present.number), qint64(marked.number)))
                                : Figure::noData(QStringLiteral("no attendance marked in the period"));
    }

    const ExecRecords marks = co_await execReadAll(store, execOfSchool(QStringLiteral("student_marks"), schoolId));
    const ExecRecords examinations = co_await execReadAll(store, execOfSchool(QStringLiteral("examinations"), schoolId));
    const ExamOutcome outcome = Engine::examOutcomes(marks.records, examinations.records);
    // The outcome is computed even from failed, empty reads, so its numbers mean nothing until
    // this has checked both. An outcome without counted marks gives "no data", to keep it apart
    // from a real 0 percent.
    const auto examFigure = [&](double value) {
        if (marks.failure) {
            return Figure::unavailable(*marks.failure);
        }
        if (examinations.failure) {
            return Figure::unavailable(*examinations.failure);
        }
        return outcome.counted == 0 ? Figure::noData(QStringLiteral("no marks recorded")) : Figure::ratio(value);
    };

    const Figure promotionRuns = co_await execCount(store, execOfSchool(QStringLiteral("student_promotion_runs"), schoolId));
    // A count without a value is passed on as the result; the Figure{} default is replaced below
    // when both are present. With 200 students and 50 runs the share is 50 of 200. With no
    // students the runs are measured against themselves, and with neither there is no data.
    Figure promotionPct = Figure::firstMissing({&students, &promotionRuns}).value_or(Figure {});
    if (!Figure::firstMissing({&students, &promotionRuns})) {
        const qint64 runs = qint64(promotionRuns.number);
        const qint64 whole = students.number > 0 ? qint64(students.number) : runs;
        promotionPct = whole > 0 ? Figure::ratio(Engine::pct(runs, whole)) : Figure::noData(QStringLiteral("no students"));
    }

    // These reads ignore the period and take the collections whole; only the journal entries and
    // the simple records below are limited to periodW. They are awaited one after another, and a
    // failure is kept in its own result for the figures built from it.
    const ExecRecords leaves = co_await execReadAll(store, execOfSchool(QStringLiteral("hr_leave_requests"), schoolId));
    const ExecRecords payslips = co_await execReadAll(store, execOfSchool(QStringLiteral("hr_payslips"), schoolId));
    const ExecRecords employees = co_await execReadAll(store, execOfSchool(QStringLiteral("hr_employees"), schoolId));
    const ExecRecords loans = co_await execReadAll(store, execOfSchool(QStringLiteral("library_transactions"), schoolId));
    const ExecRecords items = co_await execReadAll(store, Query(inventoryRoot + QStringLiteral("inventory_items")));
    const ExecRecords movements = co_await execReadAll(store, Query(inventoryRoot + QStringLiteral("inventory_transactions")));
    const ExecRecords purchases = co_await execReadAll(store, Query(inventoryRoot + QStringLiteral("purchase_entries")));
    const ExecRecords logs = co_await execReadAll(store, execOfSchool(QStringLiteral("communication_logs"), schoolId));
    const ExecRecords accounts = co_await execReadAll(store, execOfSchool(QStringLiteral("fin_accounts"), schoolId));
    const ExecRecords journals = co_await execReadDated(
        store, execOfSchool(QStringLiteral("fin_journal_entries"), schoolId), QStringLiteral("date"), periodW);
    const ExecRecords simple = co_await execReadDated(
        store, execOfSchool(QStringLiteral("accounting_transactions"), schoolId), QStringLiteral("date"), periodW);

    // Income and expense of the period from the ledger: lines on income accounts (credit - debit) and on
    // expense accounts (debit - credit) of entries that are not void. Fee receipts posted to the ledger, and
    // the reversals of their refunds, are already in the fee collection (net of refunds) and are not counted
    // twice. The simple income and expense records kept
    // beside the ledger (they never post to it) are added.
    Figure revenue = feeCollection;
    Figure expenses = Figure::amount(Money());
    // The three reads stand or fall together. Without the accounts no line can be classed as
    // income or expense, and without either set of entries the totals would be too low, so both
    // figures take the first failure's reason.
    if (accounts.failure || journals.failure || simple.failure) {
        const QString why = accounts.failure ? *accounts.failure : journals.failure ? *journals.failure : *simple.failure;
        revenue = Figure::unavailable(why);
        expenses = Figure::unavailable(why);
    } else {
        // Journal lines carry an account code and no type, so the codes are sorted by type first.
        // Lines on accounts of other types, such as the bank side of an entry, match neither set
        // and are ignored.
        QSet<QString> incomeCodes;
        QSet<QString> expenseCodes;
        for (const Json &account : accounts.records) {
            const QString type = execLower(account, "type");
            if (type == QLatin1String("income")) {
                incomeCodes.insert(json::getString(account, "code"));
            } else if (type == QLatin1String("expense")) {
                expenseCodes.insert(json::getString(account, "code"));
            }
        }
        Money income;
        Money spent;
        for (const Json &entry : journals.records) {
            if (execLower(entry, "status") == QLatin1String("void")) {
                continue;
            }
            // Holds back income lines alone; expense lines of an entry from the fees module still
            // count.
            const bool fromFees = execLower(entry, "sourceModule") == QLatin1String("fees");
            for (const Json &line : json::getArray(entry, "lines")) {
                const QString code = json::getString(line, "accountCode");
                const Money debit = Money::fromRupees(Engine::numberFromField(line, "debit").value_or(0.0));
                const Money credit = Money::fromRupees(Engine::numberFromField(line, "credit").value_or(0.0));
                if (expenseCodes.contains(code)) {
                    // The opposite side is subtracted, so corrections cancel out: a debit of 1000
                    // and a later credit of 200 on expense accounts leave 800 spent.
                    spent += debit - credit;
                } else if (incomeCodes.contains(code) && !fromFees) {
                    income += credit - debit;
                }
            }
        }
        // The simple income and expense records of the period: a type naming an expense (or "debit") is an
        // expense, else one naming income (or "credit") is income; any other type is neither.
        for (const Json &record : simple.records) {
            const QString type = execLower(record, "type");
            const Money amount = Money::fromRupees(Engine::numberFromField(record, "amount").value_or(0.0));
            if (type.contains(QLatin1String("expense")) || type == QLatin1String("debit")) {
                spent += amount;
            } else if (type.contains(QLatin1String("income")) || type == QLatin1String("credit")) {
                income += amount;
            }
        }
        // If the fee collection has no value, revenue keeps that state and reason, since income
        // without fees would be misleading. Expenses do not depend on it and are set either way.
        if (revenue.hasValue()) {
            revenue = Figure::amount(revenue.money() + income);
        }
        expenses = Figure::amount(spent);
    }

    ExecutiveAnalyticsBundle bundle;
    bundle.generatedAt = now;
    bundle.period = period;
    // The values are matched by position, in the order used by execNeutralBundle.
    bundle.overview = Engine::schoolOverview({students, counts[1], counts[2], counts[3], attendancePct, feeCollection,
                                              feeOutstanding, revenue, expenses});
    bundle.academic = Engine::academicDashboard({attendancePct, examFigure(outcome.average), examFigure(outcome.average),
                                                 examFigure(outcome.passPct), examFigure(outcome.failPct), promotionPct,
                                                 counts[11]});
    bundle.financial = Engine::financialDashboard({feeCollection, feeOutstanding, revenue, expenses, feeCollection, expenses});

    // An employee without a status is active; when every one is inactive the figure is 0, as it is.
    const Figure activeEmployees = execCountOf(employees, [](const Json &r) {
        // Only the two words below exclude an employee, so a null or unfamiliar status counts as
        // active too.
        const QString status = r.contains("status") ? execLower(r, "status") : QStringLiteral("active");
        return status != QLatin1String("inactive") && status != QLatin1String("terminated");
    });
    bundle.hr = Engine::hrDashboard(
        {counts[4], activeEmployees,
         execCountOf(leaves, [](const Json &r) { return execLower(r, "status") == QLatin1String("pending"); }),
         execCountOf(leaves, [](const Json &r) { return execLower(r, "status") == QLatin1String("approved"); }),
         execAmountOf(payslips, execSumFirst(payslips.records, {"netPay", "net"})), counts[5]});

    // The status wins over the type: a loan of type "issue" whose status is "returned" counts as
    // returned and no longer as issued. The type is used only when the status is missing or empty.
    const auto loanKind = [](const Json &r) {
        const QString status = execLower(r, "status");
        return status.isEmpty() ? execLower(r, "type") : status;
    };
    Money fines;
    for (const Json &loan : loans.records) {
        for (const char *field : {"fine", "fineAmount"}) {
            fines += Money::fromRupees(Engine::numberFromField(loan, field).value_or(0.0));
        }
    }
    bundle.library = Engine::libraryDashboard(
        {counts[6], execCountOf(loans, [&](const Json &r) {
             const QString kind = loanKind(r);
             return kind.contains(QLatin1String("issue")) || kind == QLatin1String("out");
         }),
         execCountOf(loans, [&](const Json &r) { return loanKind(r).contains(QLatin1String("return")); }),
         execCountOf(loans, [](const Json &r) {
             // Judged apart from loanKind. A loan with status "overdue" is counted here and not
             // among the issued ones, while an issued loan with the isOverdue flag appears in both
             // counts.
             return execLower(r, "status") == QLatin1String("overdue") || execTrue(r, "isOverdue");
         }),
         execAmountOf(loans, fines)});

    Figure occupancy = Figure::firstMissing({&vehicles, &assignments}).value_or(Figure {});
    if (!Figure::firstMissing({&vehicles, &assignments})) {
        // Capacity is reckoned at 40 seats per vehicle: 5 vehicles give 200, so 150 assignments
        // are 150 of 200. Without vehicles the assignments are measured against themselves, and
        // with neither the figure has no data.
        const qint64 seats = qint64(vehicles.number) * 40;
        const qint64 whole = seats > 0 ? seats : qint64(assignments.number);
        occupancy = whole > 0 ? Figure::ratio(Engine::pct(qint64(assignments.number), whole))
                              : Figure::noData(QStringLiteral("no vehicles or assignments"));
    }
    bundle.transport = Engine::transportDashboard(
        {vehicles, counts[8], occupancy, Figure::noData(QStringLiteral("no vehicle maintenance records are kept")),
         assignments});

    bundle.inventory = Engine::inventoryDashboard(
        {counts[10], execCountOf(items, [](const Json &r) {
             // With a minimum set, reaching it is enough: 5 in stock with a minimum of 5 counts.
             // Without one, the stock has to be 0 or less. An item with no quantity field is taken
             // as 0 and therefore counts.
             const double quantity = execFirstNumber(r, {"quantity", "stock", "currentStock"}).value_or(0.0);
             const double minimum = execFirstNumber(r, {"minStock", "reorderLevel"}).value_or(0.0);
             return minimum > 0 ? quantity <= minimum : quantity <= 0;
         }),
         execCountOf(movements, [](const Json &r) {
             // "transactionType" is read only when "type" is absent.
             const QString type = r.contains("type") ? execLower(r, "type") : execLower(r, "transactionType");
             return type.contains(QLatin1String("maintain")) || type.contains(QLatin1String("maintenance"));
         }),
         execCountOf(items, [&](const Json &r) {
             const auto ends = Engine::dateOf(r, {"warrantyExpiry", "warrantyEnd"});
             if (!ends) {
                 return false;
             }
             // The division cuts toward zero, so a warranty that ended five hours ago also gives 0
             // days; the comparison with now is what keeps it out. At the far end, 90 days and
             // five hours still gives 90 and is counted, while 91 days is not.
             const qint64 days = now.msecsTo(*ends) / (24LL * 3600 * 1000);
             return *ends >= now && days >= 0 && days <= 90;
         }),
         execAmountOf(purchases, execSumFirst(purchases.records, {"total", "totalAmount", "amount"}))});

    const auto logStatus = [](const Json &r) { return execLower(r, "status"); };
    const Figure broadcasts = logs.failure ? Figure::unavailable(*logs.failure) : Figure::count(qint64(logs.records.size()));
    bundle.communication = Engine::communicationDashboard(
        {counts[12], Figure::noData(QStringLiteral("no read state is kept per notice")), broadcasts, execCountOf(logs, [&](const Json &r) {
             const QString s = logStatus(r);
             return s == QLatin1String("delivered") || s == QLatin1String("sent") || s == QLatin1String("success");
         }),
         execCountOf(logs, [&](const Json &r) {
             const QString s = logStatus(r);
             return s == QLatin1String("failed") || s == QLatin1String("error");
         }),
         execCountOf(logs, [&](const Json &r) { return execTrue(r, "read") || logStatus(r) == QLatin1String("read"); })});
    // Has to follow communicationDashboard, as it replaces the two rates in the finished map. When
    // the logs could not be read, broadcasts has no value and the map is left as it was built.
    if (broadcasts.hasValue() && broadcasts.number == 0) {
        // Nothing sent: no rate to tell.
        bundle.communication.set(QStringLiteral("delivery_pct"), Figure::noData(QStringLiteral("no messages sent")));
        bundle.communication.set(QStringLiteral("read_pct"), Figure::noData(QStringLiteral("no messages sent")));
    }

    // The period summaries.
    const std::pair<KpiMap *, PeriodWindow> summaries[] = {
        {&bundle.daily, dailyW}, {&bundle.weekly, weeklyW}, {&bundle.monthly, monthlyW}};
    for (const auto &[map, window] : summaries) {
        map->set(QStringLiteral("fee_collection"), paidIn(window));
        // The month uses its separate count because it can be longer than the fourteen days; the
        // day and the week are added up from the daily counts.
        map->set(QStringLiteral("attendance_events"), window == monthlyW ? monthMarked : daysFrom(window.start.date()));
    }

    // The trends: the last fourteen days.
    TrendSeries feeTrend;
    if (payments.failure) {
        feeTrend.state = FigureState::Unavailable;
        feeTrend.reason = *payments.failure;
    } else {
        std::vector<Json> inTrend;
        for (const std::vector<Json> *records : {&payments.records, static_cast<const std::vector<Json> *>(&takenBack)}) {
            for (const Json &record : *records) {
                // Needed although the payments were read by date: that read covered `all`, which
                // can be wider than the trend.
                if (Engine::inWindow(Engine::dateOf(record, {"paymentDate"}), trendW.start, trendW.end)) {
                    inTrend.push_back(record);
                }
            }
        }
        feeTrend.points = Engine::trendSeries(inTrend, "paymentDate");
    }
    TrendSeries attendanceTrend;
    // Any size but fourteen means the daily counts failed, and the one entry left holds the
    // reason.
    if (days.size() != 14) {
        attendanceTrend = TrendSeries {FigureState::Unavailable, {}, days.front().reason};
    } else {
        for (int i = 0; i < 14; ++i) {
            // Days without marks, such as holidays, get no point, so the series can be shorter
            // than fourteen. The date travels with each point; do not derive it from the index.
            if (days[size_t(i)].number > 0) {
                attendanceTrend.points.push_back({toDateKey(trendW.start.date().addDays(i)), days[size_t(i)].number});
            }
        }
    }
    bundle.trends = {{QStringLiteral("fees"), feeTrend}, {QStringLiteral("attendance"), attendanceTrend}};

    // The snapshot is an extra that comes last. An exception from it is logged and the finished
    // bundle is returned without the additional key, so a failing local store does not cost the
    // caller the figures above.
    if (kpis) {
        try {
            const std::optional<Json> snapshot = co_await kpis(schoolId);
            if (snapshot && snapshot->is_object() && snapshot->contains("local_db_students")) {
                bundle.overview.set(QStringLiteral("local_db_students"),
                                    Figure::count(json::getInt(*snapshot, "local_db_students")));
            }
        } catch (const std::exception &error) {
            execWarn(QStringLiteral("KPI snapshot failed"), QStringLiteral("local store"), QString::fromUtf8(error.what()));
        }
    }
    co_return bundle;
}

} // namespace veltra::analytics
