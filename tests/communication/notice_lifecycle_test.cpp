// The notice records and the lifecycle rules: reading, transitions, audiences, expiry, schedules, inbox order.
#include "features/communications/data/communication_platform_service.h"
#include "features/communications/domain/notice_lifecycle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace veltra::communications {
namespace {

using S = NoticeLifecycleStatus;

// Checks the notice and lifecycle records and the engine's rules with plain values, without a back
// end. The record tests drive JSON through fromJson and toJson and back, while the rule tests pass
// statuses, audiences and rows straight to a CommunicationPlatformEngine. This instant is handed
// to the time-dependent calls as their current time, so boundary cases a second to either side
// give the same answer on every run.
const QDateTime kLifecycleNow(QDate(2025, 6, 1), QTime(10, 0));

TEST(NoticeRecords, DtoReadsDefaultsAndRefusesMissingOrWrongFields)
{
    const Json full = Json::parse(R"({"id":"n1","title":"Fees","content":"Due","date":"2025-06-01T09:00:00.000",
        "priority":"High","audience":"Parents","type":"Circular","attachments":["a.pdf"],"readReceipts":["u1"]})");
    const Notice notice = NoticeDto::fromJson(full).toDomain();
    EXPECT_EQ(notice.type, "Circular");
    // The text carries no zone and is read as local time, which is why it equals a QDateTime built
    // without one.
    EXPECT_EQ(notice.date, QDateTime(QDate(2025, 6, 1), QTime(9, 0)));
    EXPECT_EQ(notice.attachments, QStringList {"a.pdf"});
    // A full circle from the domain object through the DTO and JSON and back; a compared field
    // lost on the way would make the two notices differ.
    EXPECT_EQ(NoticeDto::fromJson(NoticeDto::fromDomain(notice).toJson()).toDomain(), notice);
    EXPECT_TRUE(notice.toString().startsWith("Notice(id: n1, title: Fees"));

    // Only these three keys may be absent: type falls back to "Notice" and both lists to empty.
    Json sparse = full;
    sparse.erase("type");
    sparse.erase("attachments");
    sparse.erase("readReceipts");
    const Notice plain = NoticeDto::fromJson(sparse).toDomain();
    EXPECT_EQ(plain.type, "Notice");
    EXPECT_TRUE(plain.attachments.isEmpty());
    EXPECT_TRUE(plain.readReceipts.isEmpty());
    // An explicit null counts as an absent type, not as a wrong one.
    sparse["type"] = nullptr;
    EXPECT_EQ(NoticeDto::fromJson(sparse).type, "Notice");

    // These five have no default. Each pass starts from a fresh copy of the full record, so the
    // refusal can only come from the one missing key.
    for (const char *key : {"title", "content", "date", "priority", "audience"}) {
        Json missing = full;
        missing.erase(key);
        EXPECT_THROW(NoticeDto::fromJson(missing), NoticeFormatError) << key;
    }
    Json badList = full;
    // One element that is not a string refuses the whole list. The lifecycle's classIds are more
    // lenient: there the number 1 is read as "1".
    badList["readReceipts"] = Json::array({"u1", 7});
    EXPECT_THROW(NoticeDto::fromJson(badList), NoticeFormatError);
}

TEST(NoticeRecords, LifecycleReadsStatusAndDefaults)
{
    // A lifecycle without a status counts as published, and so does the capitalised spelling.
    EXPECT_EQ(NoticeLifecycle::fromJson(Json::parse(R"({"id":"n1"})")).status, S::published);
    EXPECT_EQ(NoticeLifecycle::fromJson(Json::parse(R"({"status":"Published"})")).status, S::published);
    EXPECT_EQ(NoticeLifecycle::fromJson(Json::parse(R"({"status":"pendingApproval"})")).status, S::pendingApproval);
    const NoticeLifecycle read = NoticeLifecycle::fromJson(Json::parse(R"({"id":"n9","classIds":[1,"c2"]})"));
    // With no noticeId in the record, its id is used instead.
    EXPECT_EQ(read.noticeId, "n9");
    EXPECT_EQ(read.scope, "school");
    EXPECT_EQ(read.priority, "Normal");
    EXPECT_EQ(read.classIds, (QStringList {"1", "c2"}));
    // Defaults cover absent fields only; a value of the wrong type is refused.
    EXPECT_THROW(NoticeLifecycle::fromJson(Json::parse(R"({"status":3})")), NoticeFormatError);
    EXPECT_THROW(NoticeLifecycle::fromJson(Json::parse(R"({"pinned":"yes"})")), NoticeFormatError);

    NoticeLifecycle lifecycle;
    lifecycle.noticeId = "n1";
    lifecycle.expiresAt = kLifecycleNow;
    const Json stored = lifecycle.toJson();
    // Unset optionals are written as null rather than left out, so they count among the fifteen
    // keys below. A field added to toJson changes that number.
    EXPECT_TRUE(stored["scheduledAt"].is_null());
    EXPECT_TRUE(stored["approvedBy"].is_null());
    EXPECT_EQ(stored.size(), 15u);
    EXPECT_EQ(NoticeLifecycle::fromJson(stored), lifecycle);
}

TEST(NoticeLifecycleRules, EveryTransitionPair)
{
    // The moves allowed besides staying in place. No other status leads to expired, and a
    // published notice gets back to draft only by way of archived.
    const std::map<S, std::set<S>> allowed {
        {S::draft, {S::pendingApproval, S::scheduled, S::published, S::archived}},
        {S::pendingApproval, {S::published, S::draft, S::archived}},
        {S::scheduled, {S::published, S::draft, S::archived}},
        {S::published, {S::archived}},
        {S::expired, {S::archived}},
        {S::archived, {S::draft}},
    };
    const CommunicationPlatformEngine engine;
    for (const auto &[from, targets] : allowed) {
        for (const S to : {S::draft, S::pendingApproval, S::published, S::archived, S::scheduled, S::expired}) {
            // Staying in the same status is accepted too, for example archived to archived, though
            // the table does not list it.
            const bool expected = from == to || targets.contains(to);
            // The engine answers with nothing when the move is allowed and with the message when
            // it is not, hence the negation below.
            const auto refused = engine.validateTransition(from, to);
            EXPECT_EQ(!refused.has_value(), expected)
                << noticeLifecycleStatusName(from).toStdString() << " -> " << noticeLifecycleStatusName(to).toStdString();
            if (refused) {
                EXPECT_EQ(*refused, "Invalid transition " + noticeLifecycleStatusName(from) + " \u2192 "
                                        + noticeLifecycleStatusName(to));
            }
        }
    }
    // Spelled out by hand, because the loop builds its expected text with the same name function
    // and would not notice a wrong status name.
    EXPECT_EQ(engine.validateTransition(S::published, S::draft), QString("Invalid transition published \u2192 draft"));
}

TEST(NoticeLifecycleRules, AudienceMatrixOfTheFifteenRoles)
{
    const QStringList roles {"superAdmin", "schoolAdmin", "campusAdmin", "principal", "vicePrincipal",
                             "teacher", "classTeacher", "accountant", "librarian", "receptionist",
                             "transportManager", "inventoryManager", "hrManager", "parent", "student"};
    // Expected reach of each audience. The group names cover fixed sets of roles, so "Staff"
    // leaves out principal, teacher and librarian. A role's own name reaches that role, while
    // "All" in either case and an empty audience reach everybody.
    const std::map<QString, std::set<QString>> reached {
        {"Staff", {"superAdmin", "schoolAdmin", "campusAdmin", "accountant", "hrManager"}},
        {"Teachers", {"teacher", "classTeacher"}},
        {"Admin", {"superAdmin", "schoolAdmin", "campusAdmin"}},
        {"Parents", {"parent"}},
        {"Students", {"student"}},
        {"librarian", {"librarian"}},
        {"All", std::set<QString>(roles.begin(), roles.end())},
        {"ALL", std::set<QString>(roles.begin(), roles.end())},
        {"", std::set<QString>(roles.begin(), roles.end())},
    };
    const CommunicationPlatformEngine engine;
    for (const auto &[audience, expected] : reached) {
        Notice notice;
        notice.audience = audience;
        for (const QString &role : roles) {
            // Without a lifecycle the audience alone decides. Nine audiences times fifteen roles
            // make 135 checks.
            EXPECT_EQ(engine.isVisibleToAudience(std::nullopt, notice, role, kLifecycleNow), expected.contains(role))
                << audience.toStdString() << " / " << role.toStdString();
        }
    }
}

TEST(NoticeLifecycleRules, StatusExpiryAndSchedules)
{
    const CommunicationPlatformEngine engine;
    Notice notice;
    notice.audience = "All";
    NoticeLifecycle lifecycle;
    struct Case
    {
        S status;
        std::optional<QDateTime> scheduledAt;
        std::optional<QDateTime> expiresAt;
        bool visible;
        bool due;
    };
    // Visible and due are judged separately. A scheduled notice is visible as soon as it is due,
    // even though its status still says scheduled: one second past or exactly now passes, sixty
    // seconds ahead does not. A schedule without a time is due at once.
    const Case cases[] = {
        {S::draft, {}, {}, false, false},
        {S::pendingApproval, {}, {}, false, false},
        {S::archived, {}, {}, false, false},
        {S::published, {}, {}, true, false},
        {S::published, {}, kLifecycleNow, false, false},                 // an expiry at now has expired
        {S::published, {}, kLifecycleNow.addSecs(1), true, false},
        {S::expired, {}, {}, true, false},                      // stored "expired" without a date passes
        {S::scheduled, kLifecycleNow.addSecs(-1), {}, true, true},
        {S::scheduled, kLifecycleNow, {}, true, true},
        {S::scheduled, {}, {}, true, true},
        {S::scheduled, kLifecycleNow.addSecs(60), {}, false, false},
    };
    for (const Case &c : cases) {
        // One lifecycle serves all cases, so the three fields are set anew in each pass and
        // nothing carries over from the case before.
        lifecycle.status = c.status;
        lifecycle.scheduledAt = c.scheduledAt;
        lifecycle.expiresAt = c.expiresAt;
        EXPECT_EQ(engine.isVisibleToAudience(lifecycle, notice, "student", kLifecycleNow), c.visible)
            << noticeLifecycleStatusName(c.status).toStdString();
        EXPECT_EQ(engine.isDueToPublish(lifecycle, kLifecycleNow), c.due) << noticeLifecycleStatusName(c.status).toStdString();
    }
    lifecycle.expiresAt.reset();
    EXPECT_FALSE(engine.isExpired(lifecycle, kLifecycleNow));
}

TEST(NoticeLifecycleRules, InboxOrderAndBody)
{
    const auto row = [](QString id, bool pinned, QString priority, int minutes) {
        UnifiedInboxItem item;
        item.id = std::move(id);
        item.pinned = pinned;
        item.priority = std::move(priority);
        // The offset is in minutes, so 5 lies after the fixed instant and -50 before it.
        item.createdAt = kLifecycleNow.addSecs(minutes * 60);
        return item;
    };
    const QList<UnifiedInboxItem> rows {row("normalNew", false, "Normal", 5), row("urgent", false, "Urgent", -50),
                                        row("pinnedLow", true, "Low", -100), row("pinnedHighOld", true, "high", -90),
                                        row("pinnedHighNew", true, "HIGH", -10), row("empty", false, "", 10),
                                        row("normalOld", false, "normal", -5)};
    const QList<UnifiedInboxItem> sorted = CommunicationPlatformEngine().sortInbox(rows);
    QStringList order;
    for (const auto &item : sorted) {
        order << item.id;
    }
    // Pins come first, then priority whatever its case, then the newer row. So pinnedLow beats the
    // unpinned urgent row, and "HIGH" at -10 beats "high" at -90. The row with an empty priority
    // is the newest of all at +10 and still comes last, so empty ranks below Normal.
    EXPECT_EQ(order, (QStringList {"pinnedHighNew", "pinnedHighOld", "pinnedLow", "urgent", "normalNew", "normalOld",
                                   "empty"}));
    EXPECT_EQ(rows.first().id, "normalNew") << "the input stays as it was";

    // Exactly 120 characters stay untouched; the 121st is cut and replaced by an ellipsis.
    const QString exact(120, QLatin1Char('a'));
    EXPECT_EQ(CommunicationPlatformService::inboxBody(exact), exact);
    EXPECT_EQ(CommunicationPlatformService::inboxBody(exact + "b"), exact + QStringLiteral("\u2026"));
}

} // namespace
} // namespace veltra::communications
