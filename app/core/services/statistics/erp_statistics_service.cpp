/*
 * Computes statistics by counting and reading documents of the store, for the whole platform, for
 * the list of schools and for one school, and converts the results to and from JSON. The platform
 * and school runs also store their figures in a summary document, and the platform run writes
 * student and teacher counts back to each school, where the school list picks them up. A failed
 * read of the schools ends a run with a failure; in those two runs a failed secondary figure is
 * named in `unavailable` instead, and a failed write is only logged. The tenant analytics start
 * with a full platform run and are stricter: a failed tenant, branch, student or teacher figure
 * fails the whole answer.
 */
#include "core/services/statistics/erp_statistics_service.h"

#include "core/enterprise/app_log.h"
#include "core/records/attendance_figures.h"
#include "core/services/statistics/statistics_reads.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/money.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace veltra::statistics {

using platform::DocumentSnapshot;
using platform::FilterOp;
using platform::PlatformResult;
using platform::Query;

namespace {

const QString kStatsTag = QStringLiteral("erp_statistics");
// Stored as "source" in both summary documents and put into the analytics result.
const char *const kStatsSource = "erp_statistics_service";

void statsWarn(const QString &message, const QString &collection, const QString &error)
{
    enterprise::AppLog::warn(message, {{QStringLiteral("collection"), collection}, {QStringLiteral("error"), error}},
                             kStatsTag);
}

// A school's "active" flag: false (the boolean, or the text "false" in any case) is inactive; anything else
// (missing included) active.
bool statsIsActive(const Json &data)
{
    // On a value that is no object, find returns end(), so such a document counts as active too.
    const auto it = data.find("active");
    if (it == data.end()) {
        return true;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>()).trimmed().compare(QLatin1String("false"),
                                                                                Qt::CaseInsensitive)
            != 0;
    }
    return true;
}

// Gives the status in one form for comparing, so " Deleted " equals "deleted"; a tenant without a
// status counts as active.
QString statsTenantStatus(const Json &data)
{
    const QString status = json::getString(data, "status").trimmed().toLower();
    return status.isEmpty() ? QStringLiteral("active") : status;
}

// A count, or its failure logged.
QCoro::Task<std::optional<qint64>> statsCount(std::shared_ptr<platform::DocumentStore> store, Query query)
{
    // Taken before the query is moved away, because the warning below still needs it.
    const QString collection = query.collectionPath();
    auto counted = co_await countOrPage(store, std::move(query));
    if (!counted) {
        statsWarn(QStringLiteral("count failed"), collection, counted.error().toString());
        co_return std::nullopt;
    }
    co_return *counted;
}

Query statsOfSchool(const QString &collection, const QString &schoolId)
{
    return Query(collection).whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
}

// The documents of `query` whose `field` lies in [from, to): time stamps and ISO texts both counted.
QCoro::Task<std::optional<qint64>> statsCountDated(std::shared_ptr<platform::DocumentStore> store, Query query,
                                                   QString field, QDate from, QDate to)
{
    // The two forms of date are asked for in separate queries, each with bounds of its own kind.
    // Adding the counts relies on a document matching at most one of them.
    const Json fromStamp = platform::cloud::timestampValue(Timestamp::fromDateTime(localDateTime(from, 0)));
    const Json toStamp = platform::cloud::timestampValue(Timestamp::fromDateTime(localDateTime(to, 0)));
    const auto stamped = co_await statsCount(
        store, query.where(field, FilterOp::GreaterOrEqual, fromStamp).where(field, FilterOp::Less, toStamp));
    // Day keys work as bounds because ISO texts sort by date: for March, "2026-03-31T23:59" is
    // below "2026-04-01" and counted, while "2026-04-01" itself is not.
    const auto texted = co_await statsCount(store, query.where(field, FilterOp::GreaterOrEqual, toDateKey(from).toStdString())
                                                       .where(field, FilterOp::Less, toDateKey(to).toStdString()));
    // If either half failed, the sum would be too low without showing it, so the whole count is
    // unknown.
    if (!stamped || !texted) {
        co_return std::nullopt;
    }
    co_return *stamped + *texted;
}

// Reads an amount in rupees from a number or a numeric text, so " 1250.50 " is 1250.5. Missing
// values, other kinds and unreadable texts give zero, which keeps one odd ledger from failing the
// sums.
Money statsAmount(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end()) {
        return {};
    }
    double value = 0.0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) {
            return {};
        }
    }
    return std::isfinite(value) ? Money::fromRupees(value) : Money();
}

} // namespace

SchoolStatus SchoolStatusX::fromString(const QString &text)
{
    // Spaces around the text are dropped as well. "inactive" is not a known word here and reads as
    // active.
    return text.trimmed().toLower() == QLatin1String("suspended") ? SchoolStatus::suspended : SchoolStatus::active;
}

SchoolOverview SchoolOverview::fromJson(const QString &id, const Json &map, const QDateTime &now)
{
    SchoolOverview o;
    o.id = id;
    o.name = json::getString(map, "name", QStringLiteral("Unknown School"));
    o.city = json::getString(map, "city");
    // A missing city and an empty one fall back to the address alike.
    if (o.city.isEmpty()) {
        o.city = json::getString(map, "address");
    }
    o.studentCount = json::getInt(map, "studentCount");
    o.teacherCount = json::getInt(map, "teacherCount");
    o.status = SchoolStatusX::fromString(json::getString(map, "status", QStringLiteral("active")));
    const auto joined = map.find("joinedDate");
    // A value that cannot be read as a time stamp is treated like a missing one.
    const auto stamp = joined == map.end() ? std::nullopt : platform::cloud::asTimestamp(*joined);
    o.joinedDate = stamp ? stamp->toDateTime() : now;
    return o;
}

SchoolStats SchoolStats::fromJson(const Json &map)
{
    SchoolStats s;
    s.schoolName = json::getString(map, "schoolName");
    s.totalStudents = json::getInt(map, "totalStudents");
    s.totalTeachers = json::getInt(map, "totalTeachers");
    s.totalClasses = json::getInt(map, "totalClasses");
    // A rate of another kind, such as the text "90", becomes none and not 0, because 0 would claim
    // that something was rated and scored nothing.
    const auto rate = [&](const char *key) -> std::optional<double> {
        const auto it = map.find(key);
        return it != map.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
    };
    s.todayAttendanceRate = rate("todayAttendanceRate");
    s.feeCollectionRate = rate("feeCollectionRate");
    s.newStudentsThisMonth = json::getInt(map, "newStudentsThisMonth");
    s.pendingInvoices = json::getInt(map, "pendingInvoices");
    s.studentGrowthPercent = rate("studentGrowthPercent");
    // Entries that are not texts are skipped without failing the read.
    for (const Json &name : json::getArray(map, "unavailable")) {
        if (name.is_string()) {
            s.unavailable << QString::fromStdString(name.get<std::string>());
        }
    }
    return s;
}

Json SchoolStats::toJson() const
{
    Json json = Json::object();
    json["schoolName"] = schoolName.toStdString();
    // A field named in `unavailable` is left out, so the 0 it holds is not passed on as a real
    // count. Reading the JSON back with fromJson gives 0 again, together with the name in the
    // list.
    const auto put = [&](const char *key, Json value) {
        if (isAvailable(QString::fromLatin1(key))) {
            json[key] = std::move(value);
        }
    };
    put("totalStudents", totalStudents);
    put("totalTeachers", totalTeachers);
    put("totalClasses", totalClasses);
    // Rates need no look at `unavailable`: a value is written only when there is one.
    if (todayAttendanceRate) {
        json["todayAttendanceRate"] = *todayAttendanceRate;
    }
    if (feeCollectionRate) {
        json["feeCollectionRate"] = *feeCollectionRate;
    }
    put("newStudentsThisMonth", newStudentsThisMonth);
    put("pendingInvoices", pendingInvoices);
    if (studentGrowthPercent) {
        json["studentGrowthPercent"] = *studentGrowthPercent;
    }
    if (!unavailable.isEmpty()) {
        Json names = Json::array();
        for (const QString &name : unavailable) {
            names.push_back(name.toStdString());
        }
        json["unavailable"] = std::move(names);
    }
    return json;
}

SchoolStats SchoolStats::noSchoolSelected()
{
    SchoolStats s;
    s.schoolName = QStringLiteral("No School Selected");
    return s;
}

ErpStatisticsService::ErpStatisticsService(std::shared_ptr<platform::DocumentStore> store, std::shared_ptr<Clock> clock)
    : m_store(std::move(store))
    , m_clock(std::move(clock))
{
}

// Uses the clock given to the constructor, or the shared one when that is null. Each run takes the
// time once at its start, so a run that passes midnight keeps to one day and month.
QDateTime ErpStatisticsService::now() const
{
    return m_clock ? m_clock->now() : Clock::instance().now();
}

// Reads the schools, then tenants, branches and plain counts, stores the summary and last updates
// the counts on each school. Figures that have no field in PlatformStats go only into the summary
// document.
QCoro::Task<Result<PlatformStats>> ErpStatisticsService::recomputeAndGetPlatformStats()
{
    // The local copy keeps the store alive while the coroutine is suspended; after the time is
    // taken, no member is used any more.
    const auto store = m_store;
    const QDateTime at = now();
    auto schools = co_await readAllPages(store, Query(QStringLiteral("schools")));
    // The school totals and the loop that updates each school both build on this list, so its
    // failure ends the run before anything is written.
    if (!schools) {
        statsWarn(QStringLiteral("schools read failed"), QStringLiteral("schools"), schools.error().toString());
        co_return fail(ServerFailure(QStringLiteral("Platform statistics are unavailable: ") + schools.error().toString()));
    }
    PlatformStats stats;
    Json summary = Json::object();
    stats.totalSchools = qint64(schools->size());
    for (const auto &school : *schools) {
        stats.activeSchools += statsIsActive(school.data) ? 1 : 0;
        const auto created = school.data.find("createdAt");
        const auto stamp = created == school.data.end() ? std::nullopt : platform::cloud::asTimestamp(*created);
        if (stamp) {
            const QDate day = stamp->toDateTime().date();
            // Year and month must both match: in March 2026 a school created in March 2025 is not
            // new. A school whose "createdAt" is no time stamp is not counted.
            stats.newSchoolsThisMonth += day.year() == at.date().year() && day.month() == at.date().month() ? 1 : 0;
        }
    }
    summary["totalSchools"] = stats.totalSchools;
    summary["activeSchools"] = stats.activeSchools;

    const auto tenants = co_await readAllPages(store, Query(QStringLiteral("saas_tenants")));
    if (tenants) {
        qint64 kept = 0;
        double storage = 0.0;
        for (const auto &tenant : *tenants) {
            // Deleted tenants add neither to the number nor to the storage.
            if (statsTenantStatus(tenant.data) == QLatin1String("deleted")) {
                continue;
            }
            ++kept;
            storage += json::getDouble(tenant.data, "storageUsedMb");
        }
        // With no tenant left to count, the number of schools stands in: 12 schools and no tenant
        // documents give 12 tenants.
        summary["totalTenants"] = kept == 0 ? stats.totalSchools : kept;
        summary["storageUsedMb"] = storage;
    } else {
        statsWarn(QStringLiteral("tenants read failed"), QStringLiteral("saas_tenants"), tenants.error().toString());
        // These names are keys of the summary document, not fields of PlatformStats; `unavailable`
        // covers both kinds.
        stats.unavailable << QStringLiteral("totalTenants") << QStringLiteral("storageUsedMb");
    }
    const auto branches = co_await readAllPages(store, Query(QStringLiteral("saas_branches")));
    if (branches) {
        summary["totalBranches"] = qint64(branches->size());
    } else {
        statsWarn(QStringLiteral("branches read failed"), QStringLiteral("saas_branches"), branches.error().toString());
        stats.unavailable << QStringLiteral("totalBranches");
    }

    const std::pair<const char *, const char *> counted[] = {
        {"users", "totalUsers"},         {"students", "totalStudents"},        {"teachers", "totalTeachers"},
        {"parents", "totalParents"},     {"staff", "totalStaff"},              {"hr_employees", "totalEmployees"},
        {"library_books", "libraryBooks"}, {"transport_routes", "transportRoutes"}, {"admissions", "totalAdmissions"}};
    // The counts are independent of each other. One that fails is named, its key is left out of
    // the summary, and the loop goes on.
    for (const auto &[collection, key] : counted) {
        const auto n = co_await statsCount(store, Query(QString::fromLatin1(collection)));
        if (!n) {
            stats.unavailable << QString::fromLatin1(key);
            continue;
        }
        summary[key] = *n;
        // Of these counts only the users have a field in the returned value.
        if (QLatin1String(key) == QLatin1String("totalUsers")) {
            stats.totalUsers = *n;
        }
    }
    summary["newSchoolsThisMonth"] = stats.newSchoolsThisMonth;
    summary["updatedAt"] = platform::cloud::serverTimestamp();
    summary["source"] = kStatsSource;
    // The figures are already computed, so a failed write does not keep them from the caller.
    if (auto written = co_await store->set(QStringLiteral("platform_stats/summary"), summary, {true}); !written) {
        statsWarn(QStringLiteral("summary write failed"), QStringLiteral("platform_stats"), written.error().toString());
    }

    // Makes two counts per school, one after the other, so the length of the run grows with the
    // number of schools. Failures here are only logged and do not show in the returned
    // `unavailable`.
    for (const auto &school : *schools) {
        Json patch = Json::object();
        for (const auto &[collection, key] : {std::pair {"students", "studentCount"}, std::pair {"teachers", "teacherCount"}}) {
            // A failed count is left out of the patch, since writing 0 would replace a real
            // number.
            if (const auto n = co_await statsCount(store, statsOfSchool(QString::fromLatin1(collection), school.id))) {
                patch[key] = *n;
            }
        }
        // When both counts failed there is nothing to write, and without this check the school
        // would still get a new "statsUpdatedAt".
        if (patch.empty()) {
            continue;
        }
        patch["statsUpdatedAt"] = platform::cloud::serverTimestamp();
        // The counts are the school's own fields: written over the school as stored now, held to the version
        // read, and the school's own time of change is left as it is.
        sync::StoredChange change;
        change.documents = store;
        change.path = school.path;
        change.what = QStringLiteral("school");
        // The patch is captured by value because the function moves away with the change. It takes
        // "updatedAt" from the document handed to it, as the copy in `schools` may be older by
        // then.
        change.fieldsOf = [patch](const Json &stored) -> Result<Json> {
            Json fields = patch;
            if (const auto changed = stored.find("updatedAt"); changed != stored.end()) {
                fields["updatedAt"] = *changed;
            }
            return fields;
        };
        if (auto written = co_await sync::writeStoredChange(std::move(change)); !written) {
            // Uses school.path because `change`, with its own path, has been moved from.
            statsWarn(QStringLiteral("school counts write failed"), school.path, written.error().message());
        }
    }
    co_return stats;
}

// Brings each school document into the form SchoolOverview::fromJson expects, filling gaps from
// other fields or a live count, and then converts it. Nothing is written back.
QCoro::Task<Result<std::vector<SchoolOverview>>> ErpStatisticsService::listSchoolsOverview()
{
    const auto store = m_store;
    const QDateTime at = now();
    auto schools = co_await readAllPages(store, Query(QStringLiteral("schools")));
    if (!schools) {
        statsWarn(QStringLiteral("schools read failed"), QStringLiteral("schools"), schools.error().toString());
        co_return fail(ServerFailure(QStringLiteral("The school list is unavailable: ") + schools.error().toString()));
    }
    std::vector<SchoolOverview> rows;
    for (const auto &school : *schools) {
        // Works on a copy, so the document that was read stays as it is. A document that is no
        // object becomes an empty one, because setting a key on another kind of value would throw.
        Json copy = school.data.is_object() ? school.data : Json::object();
        QString name = json::getString(copy, "name");
        // Covers an empty "name" as well as a missing one before "schoolName" is tried.
        if (name.isEmpty()) {
            name = json::getString(copy, "schoolName", QStringLiteral("Unknown School"));
        }
        copy["name"] = name.toStdString();
        // A stored status wins over the "active" flag; the flag decides only when there is no
        // status at all.
        if (!copy.contains("status")) {
            copy["status"] = statsIsActive(copy) ? "active" : "suspended";
        }
        // fromJson looks at "joinedDate" alone, so the creation time has to be copied there first.
        if (!copy.contains("joinedDate") && copy.contains("createdAt")) {
            copy["joinedDate"] = copy["createdAt"];
        }
        for (const auto &[collection, key] : {std::pair {"students", "studentCount"}, std::pair {"teachers", "teacherCount"}}) {
            // A stored number is shown without counting: 240 stays 240, even if students were
            // added since the platform run wrote it. Only a missing count or 0 costs a query.
            if (json::getInt(copy, key) != 0) {
                continue;
            }
            // A failed count has been logged by statsCount and appears as 0 in the row, which has
            // no place to mark it as unknown.
            const auto live = co_await statsCount(store, statsOfSchool(QString::fromLatin1(collection), school.id));
            copy[key] = live.value_or(0);
        }
        rows.push_back(SchoolOverview::fromJson(school.id, copy, at));
    }
    co_return rows;
}

// Collects the figures of one school, stores them under its id and returns them. Only a failed
// read of the school document itself gives a failure.
QCoro::Task<Result<SchoolStats>> ErpStatisticsService::recomputeAndGetSchoolStats(QString schoolId)
{
    // No school in scope is a normal answer, not an error; nothing is read or stored for it.
    if (schoolId.trimmed().isEmpty()) {
        co_return SchoolStats::noSchoolSelected();
    }
    const auto store = m_store;
    const QDateTime at = now();
    SchoolStats stats;
    stats.schoolName = QStringLiteral("School");
    // Three outcomes follow: an existing document supplies the name, a missing one leaves "School"
    // and the run goes on, and a failed read ends the run.
    const auto school = co_await store->get(QStringLiteral("schools/") + schoolId);
    if (school && school->exists) {
        // "schoolName" comes before "name" here, while the school list asks for "name" first.
        for (const char *key : {"schoolName", "name"}) {
            const QString name = json::getString(school->data, key);
            if (!name.isEmpty()) {
                stats.schoolName = name;
                break;
            }
        }
    } else if (!school) {
        statsWarn(QStringLiteral("school read failed"), QStringLiteral("schools"), school.error().toString());
        co_return fail(ServerFailure(QStringLiteral("School statistics are unavailable: ") + school.error().toString()));
    }

    // Holds the counts that have no field in SchoolStats; they reach the stored document but not
    // the caller.
    Json extra = Json::object();
    const std::pair<const char *, const char *> counted[] = {
        {"students", "totalStudents"}, {"teachers", "totalTeachers"},   {"classes", "totalClasses"},
        {"parents", "totalParents"},   {"staff", "totalStaff"},         {"hr_employees", "totalEmployees"},
        {"library_books", "libraryBooks"}, {"transport_routes", "transportRoutes"}};
    for (const auto &[collection, key] : counted) {
        const auto n = co_await statsCount(store, statsOfSchool(QString::fromLatin1(collection), schoolId));
        const QString field = QString::fromLatin1(key);
        if (!n) {
            stats.unavailable << field;
        } else if (field == QLatin1String("totalStudents")) {
            stats.totalStudents = *n;
        } else if (field == QLatin1String("totalTeachers")) {
            stats.totalTeachers = *n;
        } else if (field == QLatin1String("totalClasses")) {
            stats.totalClasses = *n;
        } else {
            extra[key] = *n;
        }
    }

    // Today's attendance: the students' records dated today only.
    const QDate today = at.date();
    const Query todays = attendance_figures::studentAttendance(schoolId, today, today.addDays(1));
    const auto marked = co_await statsCount(store, todays);
    // Starts as 0 and not as none, so that a day without marks, for which no second count is made,
    // is not taken for a failed count below.
    std::optional<qint64> present = 0;
    if (marked && *marked > 0) {
        present = co_await statsCount(store, attendance_figures::attendedOnly(todays));
    }
    // Only a failed count makes the rate unavailable. On a day when nobody is marked yet the rate
    // is none but still counts as available.
    if (!marked || !present) {
        stats.unavailable << QStringLiteral("todayAttendanceRate");
    } else if (*marked > 0) {
        // With 50 records today and 45 of them attended, the rate is 90.
        stats.todayAttendanceRate = double(*present) * 100.0 / double(*marked);
    }

    // Fee collection: what the school's ledgers have been paid of what they ask.
    const auto ledgers = co_await readAllPages(store, statsOfSchool(QStringLiteral("fee_ledgers"), schoolId));
    // Both figures come from this one read, so both are lost together.
    if (!ledgers) {
        statsWarn(QStringLiteral("read failed"), QStringLiteral("fee_ledgers"), ledgers.error().toString());
        stats.unavailable << QStringLiteral("feeCollectionRate") << QStringLiteral("pendingInvoices");
    } else {
        Money asked;
        Money paid;
        for (const auto &ledger : *ledgers) {
            asked += statsAmount(ledger.data, "totalAmount");
            paid += statsAmount(ledger.data, "paidAmount");
            // Counts ledgers, not money: each one with a pending amount above zero adds one.
            stats.pendingInvoices += statsAmount(ledger.data, "pendingAmount").isPositive() ? 1 : 0;
        }
        // With no ledgers, or nothing asked, there is nothing to divide by and the rate stays
        // none.
        if (asked.isPositive()) {
            // The sums are compared, not the rates of single ledgers. 500 paid of 1,000 and 9,000
            // of 9,000 give 9,500 of 10,000, which is 95 percent, and not the average of 50 and
            // 100.
            stats.feeCollectionRate = double(paid.paise()) * 100.0 / double(asked.paise());
        }
    }

    // Every month has a day 1, so adding a month to it lands on the first of the next one. For
    // March the range runs from 1 March up to, but without, 1 April.
    const QDate first(today.year(), today.month(), 1);
    const auto joined = co_await statsCountDated(store, statsOfSchool(QStringLiteral("students"), schoolId),
                                                 QStringLiteral("createdAt"), first, addMonthsOverflowing(first, 1));
    if (joined) {
        stats.newStudentsThisMonth = *joined;
    } else {
        stats.unavailable << QStringLiteral("newStudentsThisMonth");
    }

    // toJson has left out the failed counts and the rates that are none, so the document gets no
    // zeros in their place.
    Json doc = stats.toJson();
    // The list of failed fields describes this run and goes to the caller only, through `stats`.
    doc.erase("unavailable");
    doc["schoolId"] = schoolId.toStdString();
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        doc[it.key()] = it.value();
    }
    doc["updatedAt"] = platform::cloud::serverTimestamp();
    doc["source"] = kStatsSource;
    if (auto written = co_await store->set(QStringLiteral("school_stats/") + schoolId, doc, {true}); !written) {
        statsWarn(QStringLiteral("school stats write failed"), QStringLiteral("school_stats"), written.error().toString());
    }
    co_return stats;
}

// Runs the whole platform computation first, including its writes, and then reads tenants and
// branches again, because PlatformStats does not carry their figures.
QCoro::Task<Result<SaasAnalytics>> ErpStatisticsService::platformSaasAnalytics()
{
    const auto store = m_store;
    auto platformStats = co_await recomputeAndGetPlatformStats();
    if (!platformStats) {
        co_return std::unexpected(platformStats.error());
    }
    auto tenants = co_await readAllPages(store, Query(QStringLiteral("saas_tenants")));
    auto branches = co_await readAllPages(store, Query(QStringLiteral("saas_branches")));
    if (!tenants || !branches) {
        // When both reads failed, the error of the tenants is the one reported.
        const QString error = (!tenants ? tenants.error() : branches.error()).toString();
        co_return fail(ServerFailure(QStringLiteral("Tenant figures are unavailable: ") + error));
    }
    qint64 active = 0;
    qint64 suspended = 0;
    qint64 deleted = 0;
    double storage = 0.0;
    for (const auto &tenant : *tenants) {
        const QString status = statsTenantStatus(tenant.data);
        // A tenant with another status, such as "trial", is in none of the three counts, yet its
        // storage is added below because it is not deleted.
        active += status == QLatin1String("active") ? 1 : 0;
        suspended += status == QLatin1String("suspended") ? 1 : 0;
        deleted += status == QLatin1String("deleted") ? 1 : 0;
        if (status != QLatin1String("deleted")) {
            storage += json::getDouble(tenant.data, "storageUsedMb");
        }
    }
    Json out = Json::object();
    out["totalTenants"] = platformStats->totalSchools;
    // When no tenant is active, the number of active schools is given instead: no active tenants
    // and 8 active schools give 8.
    out["activeTenants"] = active == 0 ? platformStats->activeSchools : active;
    out["suspendedTenants"] = suspended;
    out["deletedTenants"] = deleted;
    out["totalBranches"] = qint64(branches->size());
    out["storageUsedMb"] = storage;
    out["totalSchools"] = platformStats->totalSchools;
    for (const auto &[collection, key] : {std::pair {"students", "totalStudents"}, std::pair {"teachers", "totalTeachers"}}) {
        // Counted again because the platform run puts these two totals only into its summary
        // document.
        const auto n = co_await statsCount(store, Query(QString::fromLatin1(collection)));
        if (!n) {
            co_return fail(ServerFailure(QStringLiteral("Tenant figures are unavailable: ") + QLatin1String(collection)
                                         + QStringLiteral(" could not be counted")));
        }
        out[key] = *n;
    }
    // A failed user count leaves the key out, so its 0 is not shown as a real number; unlike the
    // two counts above, it does not fail the answer.
    if (platformStats->isAvailable(QStringLiteral("totalUsers"))) {
        out["totalUsers"] = platformStats->totalUsers;
    }
    out["source"] = kStatsSource;
    co_return SaasAnalytics {out};
}

} // namespace veltra::statistics
