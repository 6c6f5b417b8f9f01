// The compliance record read back from stored documents, the overdue rule, the summary with its risk rule
// and the safe storage names.
#include "features/compliance/domain/compliance_item.h"
#include "sync/local_store_fixture.h"
#include "support/test_env.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::compliance;

namespace {

// Builds a local time from a whole hour by passing milliseconds since midnight, so 10 becomes
// 36,000,000. The zone is whichever is local at the moment of the call.
QDateTime at(const QDate &day, int hour)
{
    return localDateTime(day, hour * 3600 * 1000LL);
}

class ComplianceModelTest : public ::testing::Test
{
protected:
    // Must stay declared before the clock: members are built in declaration order, and the clock's
    // start is worked out as a local time, which needs the zone in place.
    test::ScopedTimeZone zone {"Asia/Kolkata"};
    // Tests are dated around this instant: 1 December 2026 counts as past, while January and
    // February 2027 lie ahead.
    test::FakeClockScope clock {at(QDate(2026, 12, 16), 10)};
};

TEST_F(ComplianceModelTest, StatusesAndEffectiveOverdue)
{
    // Spaces, underscores and letter case make no difference to a stored status, and "expired" is
    // another word for overdue. Unknown text and null both fall back to pending instead of
    // throwing.
    const std::vector<std::pair<Json, ComplianceItemStatus>> cases {
        {"In Progress", ComplianceItemStatus::inProgress}, {"in_progress", ComplianceItemStatus::inProgress},
        {"INPROGRESS", ComplianceItemStatus::inProgress},  {"expired", ComplianceItemStatus::overdue},
        {"Complete", ComplianceItemStatus::completed},     {"whatever", ComplianceItemStatus::pending},
        {nullptr, ComplianceItemStatus::pending}};
    for (const auto &[stored, expected] : cases) {
        EXPECT_EQ(ComplianceItem::fromFirestore(QStringLiteral("i"), Json {{"status", stored}}).status, expected)
            << stored.dump();
    }
    // Fifteen days before the fake clock. The same date is used twice: it turns a stored pending
    // into overdue on reading, but leaves a completed item completed.
    const std::string past = toLocalIsoString(at(QDate(2026, 12, 1), 9)).toStdString();
    const ComplianceItem late = ComplianceItem::fromFirestore(QStringLiteral("l"), Json {{"status", "pending"}, {"deadline", past}});
    EXPECT_EQ(late.status, ComplianceItemStatus::overdue);
    EXPECT_EQ(late.progressPercent, 0);
    EXPECT_TRUE(late.isOverdue());
    const ComplianceItem done = ComplianceItem::fromFirestore(QStringLiteral("d"), Json {{"status", "completed"}, {"deadline", past}});
    EXPECT_EQ(done.status, ComplianceItemStatus::completed);
    EXPECT_FALSE(done.isOverdue());
    EXPECT_EQ(done.progressPercent, 100);
    // None of these records stores a percentage, so it follows from the status: 0 for the late
    // item, 50 in progress, 100 when completed.
    EXPECT_EQ(ComplianceItem::fromFirestore(QStringLiteral("p"), Json {{"status", "inProgress"}}).progressPercent, 50);
}

TEST_F(ComplianceModelTest, DeadlineSourcesTitlesAndReminderDays)
{
    const std::string later = toLocalIsoString(at(QDate(2027, 1, 5), 9)).toStdString();
    // Without a "deadline" field, the deadline is taken from "expiryDate".
    const ComplianceItem expiry = ComplianceItem::fromFirestore(QStringLiteral("e"), Json {{"expiryDate", later}});
    EXPECT_EQ(expiry.deadline, at(QDate(2027, 1, 5), 9));
    // A stored overdue status is enough by itself; no date is needed for isOverdue() to hold.
    const ComplianceItem none = ComplianceItem::fromFirestore(QStringLiteral("n"), Json {{"status", "overdue"}});
    EXPECT_FALSE(none.deadline.has_value());
    EXPECT_TRUE(none.isOverdue());

    // The title falls back to the category, and then to the fixed word "Item".
    EXPECT_EQ(ComplianceItem::fromFirestore(QStringLiteral("f"), Json {{"category", "Fire NOC"}}).title, QStringLiteral("Fire NOC"));
    EXPECT_EQ(ComplianceItem::fromFirestore(QStringLiteral("f"), Json::object()).title, QStringLiteral("Item"));
    EXPECT_EQ(ComplianceItem::fromFirestore(QStringLiteral("r"), Json::object()).reminderDays, (QList<int> {7, 3, 1}));
    // Fractions among the reminder days are cut off, so 2.5 becomes 2, and a missing list gives 7,
    // 3, 1. A fractional progressPercent is treated differently: the last check of this test
    // expects it to throw.
    EXPECT_EQ(ComplianceItem::fromFirestore(QStringLiteral("r"), Json {{"reminderDays", Json::array({10, 2.5})}}).reminderDays,
              (QList<int> {10, 2}));
    EXPECT_EQ(CompliancePortalX::from(QStringLiteral("UDISE+")), CompliancePortal::udise);
    EXPECT_EQ(CompliancePortalX::from(QStringLiteral("udise")), CompliancePortal::udise);
    // Portal names are matched with regard to case, unlike statuses, so this spelling ends up as
    // general.
    EXPECT_EQ(CompliancePortalX::from(QStringLiteral("Udise")), CompliancePortal::general);
    EXPECT_THROW(ComplianceItem::fromFirestore(QStringLiteral("x"), Json {{"progressPercent", 1.5}}), std::invalid_argument);
}

TEST_F(ComplianceModelTest, SummaryRiskRule)
{
    // Fills the list in blocks: completed first, then overdue, then pending for the rest. With 3,
    // 1 and 10, indexes 0 to 2 are completed, 3 is overdue and 4 to 9 are pending. The first two
    // counts together must not exceed the total.
    auto items = [](int completed, int overdue, int total) {
        QList<ComplianceItem> list;
        for (int i = 0; i < total; ++i) {
            ComplianceItem item;
            item.title = QStringLiteral("Item %1").arg(i);
            item.status = i < completed ? ComplianceItemStatus::completed
                : i < completed + overdue ? ComplianceItemStatus::overdue
                                          : ComplianceItemStatus::pending;
            list.append(item);
        }
        return list;
    };
    struct Case
    {
        int completed;
        int overdue;
        int total;
        const char *risk;
    };
    // Completion and overdue items both weigh in: 7 of 10 with none overdue is Low, yet 8 of 10
    // with one overdue is Medium. 9 of 13 is about 69.2% and, with four overdue, High. An empty
    // list also counts as High.
    for (const Case &c : {Case {3, 1, 10, "High"}, Case {7, 0, 10, "Low"}, Case {8, 1, 10, "Medium"}, Case {0, 0, 0, "High"},
                          Case {9, 4, 13, "High"}}) {
        const ComplianceDashboardSummary s = ComplianceDashboardSummary::fromItems(items(c.completed, c.overdue, c.total));
        EXPECT_EQ(s.risk, QString::fromLatin1(c.risk)) << c.completed << "/" << c.total;
        EXPECT_EQ(s.overdue, c.overdue);
        EXPECT_EQ(s.pending, c.total - c.completed - c.overdue);
    }
    EXPECT_DOUBLE_EQ(ComplianceDashboardSummary::fromItems(items(3, 1, 10)).completionPercent, 30.0);

    QList<ComplianceItem> dated;
    // Deadlines run backwards from 1 February to 19 January 2027, so the earliest is appended
    // last. Finding it first in the result shows that the summary sorts by date before keeping
    // ten.
    for (int i = 0; i < 14; ++i) {
        ComplianceItem item;
        item.deadline = at(QDate(2027, 2, 1).addDays(-i), 9);
        dated.append(item);
    }
    // An undated item must not take one of the ten places.
    dated.append(ComplianceItem {});
    const auto upcoming = ComplianceDashboardSummary::fromItems(dated).upcoming;
    ASSERT_EQ(upcoming.size(), 10);
    EXPECT_EQ(upcoming.first().deadline, at(QDate(2027, 1, 19), 9));
    EXPECT_TRUE(std::all_of(upcoming.begin(), upcoming.end(), [](const ComplianceItem &i) { return i.deadline.has_value(); }));
}

TEST_F(ComplianceModelTest, SafeStorageNames)
{
    // Spaces, brackets and both kinds of slash become one underscore apiece, while dots stay. A
    // name that is empty or just ".." is replaced by "file".
    const std::vector<std::pair<QString, QString>> cases {
        {QStringLiteral("my file (1).pdf"), QStringLiteral("my_file__1_.pdf")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {QStringLiteral(".."), QStringLiteral("file")},
        {QString(), QStringLiteral("file")},
        {QStringLiteral("a\\b/c.txt"), QStringLiteral("a_b_c.txt")}};
    for (const auto &[name, safe] : cases) {
        EXPECT_EQ(safeStorageName(name), safe) << name.toStdString();
    }
    // The repository tests count on the same total of 35, both for the catalogue and for the demo
    // data, so a change to the lists has to be carried over there.
    EXPECT_EQ(ComplianceCatalog::udiseItems().size() + ComplianceCatalog::sarasItems().size()
                  + ComplianceCatalog::pspItems().size(),
              35);
}

} // namespace
