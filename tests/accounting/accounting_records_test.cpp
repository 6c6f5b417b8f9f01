#include "features/accounting/domain/accounting_records.h"
#include "veltra/platform/cloud_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::accounting;

namespace {

Money rupees(double value)
{
    return Money::fromRupees(value);
}

JournalEntry readEntry(const char *json)
{
    auto entry = JournalEntry::fromMap(Json::parse(json));
    EXPECT_TRUE(entry.has_value()) << (entry ? "" : entry.error().message().toStdString());
    return entry ? *entry : JournalEntry {};
}

} // namespace

TEST(AccountingRecords, ParseReadsTheFiveStoredTextsAndElseExpense)
{
    const std::vector<std::pair<QString, AccountType>> cases {
        {QStringLiteral("asset"), AccountType::asset},       {QStringLiteral("Asset"), AccountType::asset},
        {QStringLiteral("LIABILITY"), AccountType::liability}, {QStringLiteral("equity"), AccountType::equity},
        {QStringLiteral("income"), AccountType::income},     {QStringLiteral("expense"), AccountType::expense},
        {QString(), AccountType::expense},                   {QStringLiteral("assets"), AccountType::expense},
        {QStringLiteral("incme"), AccountType::expense},     {QStringLiteral(" asset"), AccountType::expense},
    };
    for (const auto &[text, type] : cases) {
        EXPECT_EQ(AccountTypeX::parse(text), type) << text.toStdString();
    }
    EXPECT_TRUE(AccountTypeX::isDebitNormal(AccountType::asset));
    EXPECT_TRUE(AccountTypeX::isDebitNormal(AccountType::expense));
    EXPECT_FALSE(AccountTypeX::isDebitNormal(AccountType::liability));
    EXPECT_FALSE(AccountTypeX::isDebitNormal(AccountType::equity));
    EXPECT_FALSE(AccountTypeX::isDebitNormal(AccountType::income));
}

TEST(AccountingRecords, AccountDefaultsKeyOrderAndWrongKinds)
{
    auto account = Account::fromMap(Json::parse(R"({"code": "1000", "openingBalance": 250})"));
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->isActive);
    EXPECT_FALSE(account->isCash || account->isBank || account->isSystem);
    EXPECT_EQ(account->type, AccountType::expense);
    EXPECT_FALSE(account->parentCode.has_value());
    EXPECT_EQ(account->openingBalance, Money::fromPaise(25000));
    const Json map = account->toMap();
    EXPECT_EQ(map.dump(), R"({"id":"","schoolId":"","code":"1000","name":"","type":"expense","parentCode":null,)"
                          R"("isCash":false,"isBank":false,"isSystem":false,"isActive":true,"openingBalance":250.0})");
    EXPECT_TRUE(map["openingBalance"].is_number_float());

    for (const char *bad : {R"({"code": 1000})", R"({"isActive": "yes"})", R"({"openingBalance": "12"})"}) {
        EXPECT_FALSE(Account::fromMap(Json::parse(bad)).has_value()) << bad;
    }
    // A rupee number written from paise reads back to the same paise.
    Account exact;
    exact.openingBalance = Money::fromPaise(1234567);
    EXPECT_EQ(Account::fromMap(exact.toMap())->openingBalance, Money::fromPaise(1234567));
}

TEST(AccountingRecords, JournalLinesDefaultsAndDates)
{
    JournalEntry entry = readEntry(R"({"lines": [{"accountCode": "1000", "debit": 5}, "text", {"credit": 5.5}]})");
    ASSERT_EQ(entry.lines.size(), 2u);
    EXPECT_EQ(entry.lines[0].debit, rupees(5));
    EXPECT_EQ(entry.lines[1].credit, Money::fromPaise(550));
    EXPECT_EQ(entry.sourceModule, "manual");
    EXPECT_EQ(entry.status, "posted");
    EXPECT_FALSE(entry.sourceId || entry.createdBy || entry.createdAt);
    EXPECT_TRUE(readEntry("{}").lines.empty());
    EXPECT_TRUE(readEntry("{}").totalDebit().isZero());

    const QDateTime midnight(QDate(2025, 4, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(readEntry(R"({"date": "2025-04-01T00:00:00"})").date, midnight);
    EXPECT_EQ(readEntry(R"({"date": "2025-04-01T00:00:00.000"})").date, midnight);
    EXPECT_EQ(readEntry(R"({"date": "2025-04-01"})").date, midnight);
    Json cloud = {{"date", platform::cloud::timestampValue(Timestamp::fromDateTime(midnight))}};
    EXPECT_EQ(JournalEntry::fromMap(cloud)->date, midnight);
}

// An unreadable date never becomes "now": the entry is undated and writes the stored value back unchanged.
TEST(AccountingRecords, AnUnreadableDateStaysUndatedAndIsWrittenBackAsStored)
{
    for (const char *json : {R"({"date": "not a date"})", R"({"date": 17})", R"({})"}) {
        const Json map = Json::parse(json);
        JournalEntry entry = readEntry(json);
        EXPECT_FALSE(entry.date.has_value()) << json;
        EXPECT_EQ(entry.toMap()["date"], map.value("date", Json(nullptr))) << json;
    }
    std::vector<JournalEntry> journals(3);
    journals[0].id = QStringLiteral("late");
    journals[0].date = QDateTime(QDate(2026, 5, 1), QTime(0, 0));
    journals[1].id = QStringLiteral("undated");
    journals[2].id = QStringLiteral("early");
    journals[2].date = QDateTime(QDate(2026, 4, 1), QTime(0, 0));
    sortJournalsOldestFirst(journals);
    EXPECT_EQ(journals[0].id, "undated");
    EXPECT_EQ(journals[1].id, "early");
    sortJournalsNewestFirst(journals);
    EXPECT_EQ(journals[0].id, "late");
    EXPECT_EQ(journals[2].id, "undated");
}

TEST(AccountingRecords, JournalMapKeysInOrderWithTotals)
{
    JournalEntry entry;
    entry.id = QStringLiteral("j1");
    entry.schoolId = QStringLiteral("s1");
    entry.entryNo = QStringLiteral("JV-202604-J1");
    entry.date = QDateTime(QDate(2026, 4, 5), QTime(9, 30), Qt::LocalTime);
    entry.lines = {{QStringLiteral("1000"), QStringLiteral("Cash in Hand"), Money::fromPaise(10), {}, {}},
                   {QStringLiteral("4000"), QStringLiteral("Fee Income"), {}, Money::fromPaise(10), {}}};
    const Json map = entry.toMap();
    std::vector<std::string> keys;
    for (const auto &item : map.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string> {"id", "schoolId", "entryNo", "date", "narration", "lines",
                                               "sourceModule", "sourceId", "status", "createdBy", "createdAt",
                                               "totalDebit", "totalCredit"}));
    EXPECT_EQ(map["date"], "2026-04-05T09:30:00.000");
    EXPECT_EQ(map["totalDebit"], 0.1);
    EXPECT_EQ(map["lines"][0].dump(),
              R"({"accountCode":"1000","accountName":"Cash in Hand","debit":0.1,"credit":0.0,"narration":""})");
    EXPECT_EQ(JournalEntry::fromMap(map), entry);
}

TEST(AccountingRecords, SeedGivesTheElevenStandardAccounts)
{
    const auto accounts = StandardChartOfAccounts::seed(QStringLiteral("s1"));
    ASSERT_EQ(accounts.size(), 11u);
    QStringList ids;
    for (const auto &account : accounts) {
        ids << account.id;
        EXPECT_TRUE(account.isSystem && account.isActive);
        EXPECT_EQ(account.schoolId, "s1");
        EXPECT_TRUE(account.openingBalance.isZero());
        EXPECT_EQ(account.isCash, account.code == QLatin1String("1000")) << account.code.toStdString();
        EXPECT_EQ(account.isBank, account.code == QLatin1String("1010")) << account.code.toStdString();
    }
    EXPECT_EQ(ids.join(QLatin1Char(' ')), "s1_1000 s1_1010 s1_1100 s1_2000 s1_3000 s1_4000 s1_4100 s1_5000 "
                                          "s1_5100 s1_5200 s1_5300");
    EXPECT_EQ(accounts[4].name, "School Capital / Equity");
    EXPECT_EQ(accounts[4].type, AccountType::equity);
    EXPECT_EQ(accounts[3].type, AccountType::liability);
    EXPECT_EQ(accounts[6].type, AccountType::income);
    EXPECT_EQ(accounts[10].type, AccountType::expense);
}
