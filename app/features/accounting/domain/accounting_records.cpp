/*
 * Converts accounts, journal lines and entries to and from their stored maps, orders entries by
 * date and supplies the standard chart of accounts. Reading goes through one reader per map, which
 * gives defaults for absent fields and remembers the first field of a wrong kind; each fromMap
 * asks for that failure after its last read. Amounts are stored in rupees and held as Money. A
 * date that cannot be read is kept in its raw form, so writing the entry back does not lose it.
 */
#include "features/accounting/domain/accounting_records.h"

#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace veltra::accounting {

namespace {

struct AccountingTypeRow
{
    AccountType type;
    const char *stored;
    const char *label;
};

// The rows must stand in the order of the AccountType values, because storedText and label use the
// value as an index. The stored texts must be lower case, because parse lowers its input before
// comparing.
constexpr AccountingTypeRow kAccountingTypes[] = {
    {AccountType::asset, "asset", "Asset"},
    {AccountType::liability, "liability", "Liability"},
    {AccountType::equity, "equity", "Equity"},
    {AccountType::income, "income", "Income"},
    {AccountType::expense, "expense", "Expense"},
};

// Field readers of the map form: a missing or null value gives the default, a value of another kind is
// an error that names the field.
class AccountingMapReader
{
public:
    // Only a reference is kept, so the map must outlive the reader.
    explicit AccountingMapReader(const Json &map)
        : m_map(map)
    {
    }

    // A map that is not an object counts as having no fields, so its readers give their defaults
    // and record no failure.
    const Json *value(const char *key) const
    {
        if (!m_map.is_object()) {
            return nullptr;
        }
        const auto it = m_map.find(key);
        return it == m_map.end() || it->is_null() ? nullptr : &*it;
    }
    QString text(const char *key, const QString &fallback = {})
    {
        const Json *v = value(key);
        if (!v) {
            return fallback;
        }
        if (!v->is_string()) {
            wrongKind(key);
            return fallback;
        }
        return QString::fromStdString(v->get<std::string>());
    }
    // An empty string is a present value and stays distinct from none.
    std::optional<QString> optionalText(const char *key)
    {
        return value(key) ? std::optional(text(key)) : std::nullopt;
    }
    bool flag(const char *key, bool fallback)
    {
        const Json *v = value(key);
        if (!v) {
            return fallback;
        }
        if (!v->is_boolean()) {
            wrongKind(key);
            return fallback;
        }
        return v->get<bool>();
    }
    // A missing amount is zero. Stored values are rupees, whole or fractional.
    Money amount(const char *key)
    {
        const Json *v = value(key);
        if (!v) {
            return {};
        }
        // Whole rupees are multiplied as integers and never pass through a double: 1500 becomes
        // 150000 paise.
        if (v->is_number_integer()) {
            return Money::fromPaise(v->get<qint64>() * 100);
        }
        // NaN and infinities have no amount in paise, so they fall through to the wrong-kind
        // failure.
        if (v->is_number_float() && std::isfinite(v->get<double>())) {
            return Money::fromRupees(v->get<double>());
        }
        wrongKind(key);
        return {};
    }
    // Wrong kinds do not stop the reading, so the filled record must not be used until this has
    // been asked after the last field.
    std::optional<Failure> failure() const
    {
        if (m_bad.isEmpty()) {
            return std::nullopt;
        }
        return ServerFailure(QStringLiteral("Invalid value for ") + m_bad);
    }

private:
    void wrongKind(const char *key)
    {
        // The first bad field is kept; later ones do not replace it in the message.
        if (m_bad.isEmpty()) {
            m_bad = QString::fromLatin1(key);
        }
    }

    const Json &m_map;
    QString m_bad;
};

Json accountingOptionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json accountingStdText(const QString &value)
{
    return Json(value.toStdString());
}

// Undated entries come before dated ones. For two undated entries neither is before the other, as
// the sort requires of its comparison, so they keep their order.
bool accountingDateBefore(const JournalEntry &a, const JournalEntry &b)
{
    if (!a.date || !b.date) {
        return !a.date && b.date;
    }
    return *a.date < *b.date;
}

} // namespace

// Case does not matter. An unknown or empty text gives expense instead of an error, so a stored
// account without a type is read as an expense account.
AccountType AccountTypeX::parse(const QString &text)
{
    const QString lowered = text.toLower();
    for (const auto &row : kAccountingTypes) {
        if (lowered == QLatin1String(row.stored)) {
            return row.type;
        }
    }
    return AccountType::expense;
}

QString AccountTypeX::storedText(AccountType type)
{
    return QString::fromLatin1(kAccountingTypes[int(type)].stored);
}

QString AccountTypeX::label(AccountType type)
{
    return QString::fromLatin1(kAccountingTypes[int(type)].label);
}

// Assets and expenses grow by debits, the other three types by credits. The signs of all balances
// and opening balances follow from this.
bool AccountTypeX::isDebitNormal(AccountType type)
{
    return type == AccountType::asset || type == AccountType::expense;
}

Json Account::toMap() const
{
    Json map = Json::object();
    map["id"] = accountingStdText(id);
    map["schoolId"] = accountingStdText(schoolId);
    map["code"] = accountingStdText(code);
    map["name"] = accountingStdText(name);
    map["type"] = accountingStdText(AccountTypeX::storedText(type));
    map["parentCode"] = accountingOptionalText(parentCode);
    map["isCash"] = isCash;
    map["isBank"] = isBank;
    map["isSystem"] = isSystem;
    map["isActive"] = isActive;
    map["openingBalance"] = openingBalance.rupees();
    return map;
}

// A missing isActive means active, while the other flags default to false.
Result<Account> Account::fromMap(const Json &map)
{
    AccountingMapReader read(map);
    Account account;
    account.id = read.text("id");
    account.schoolId = read.text("schoolId");
    account.code = read.text("code");
    account.name = read.text("name");
    account.type = AccountTypeX::parse(read.text("type"));
    account.parentCode = read.optionalText("parentCode");
    account.isCash = read.flag("isCash", false);
    account.isBank = read.flag("isBank", false);
    account.isSystem = read.flag("isSystem", false);
    account.isActive = read.flag("isActive", true);
    account.openingBalance = read.amount("openingBalance");
    if (auto failure = read.failure()) {
        return fail(*failure);
    }
    return account;
}

Json JournalLine::toMap() const
{
    Json map = Json::object();
    map["accountCode"] = accountingStdText(accountCode);
    map["accountName"] = accountingStdText(accountName);
    map["debit"] = debit.rupees();
    map["credit"] = credit.rupees();
    map["narration"] = accountingStdText(narration);
    return map;
}

Result<JournalLine> JournalLine::fromMap(const Json &map)
{
    AccountingMapReader read(map);
    JournalLine line;
    line.accountCode = read.text("accountCode");
    line.accountName = read.text("accountName");
    line.debit = read.amount("debit");
    line.credit = read.amount("credit");
    line.narration = read.text("narration");
    if (auto failure = read.failure()) {
        return fail(*failure);
    }
    return line;
}

Money JournalEntry::totalDebit() const
{
    Money total;
    for (const auto &line : lines) {
        total += line.debit;
    }
    return total;
}

Money JournalEntry::totalCredit() const
{
    Money total;
    for (const auto &line : lines) {
        total += line.credit;
    }
    return total;
}

// The totals are worked out from the lines at each write, and fromMap does not read them back, so
// the lines alone decide the amounts.
Json JournalEntry::toMap() const
{
    Json map = Json::object();
    map["id"] = accountingStdText(id);
    map["schoolId"] = accountingStdText(schoolId);
    map["entryNo"] = accountingStdText(entryNo);
    // A date that was not understood is written back as it was found, instead of being replaced by
    // null.
    map["date"] = date ? accountingStdText(toLocalIsoString(*date)) : unreadDate;
    map["narration"] = accountingStdText(narration);
    Json lineMaps = Json::array();
    for (const auto &line : lines) {
        lineMaps.push_back(line.toMap());
    }
    map["lines"] = std::move(lineMaps);
    map["sourceModule"] = accountingStdText(sourceModule);
    map["sourceId"] = accountingOptionalText(sourceId);
    map["status"] = accountingStdText(status);
    map["createdBy"] = accountingOptionalText(createdBy);
    map["createdAt"] = createdAt ? accountingStdText(toLocalIsoString(*createdAt)) : Json(nullptr);
    map["totalDebit"] = totalDebit().rupees();
    map["totalCredit"] = totalCredit().rupees();
    return map;
}

// Missing fields take defaults, such as "manual" for the source and "posted" for the status. A bad
// amount in one line fails the whole entry, since leaving that line out would change its totals.
Result<JournalEntry> JournalEntry::fromMap(const Json &map)
{
    AccountingMapReader read(map);
    JournalEntry entry;
    entry.id = read.text("id");
    entry.schoolId = read.text("schoolId");
    entry.entryNo = read.text("entryNo");
    const Json *date = read.value("date");
    entry.date = date ? readLedgerDateTime(*date) : std::nullopt;
    // An unreadable date is no failure: the entry counts as undated and its raw value is kept for
    // toMap. A missing date is kept as null.
    if (!entry.date) {
        entry.unreadDate = date ? *date : Json(nullptr);
    }
    entry.narration = read.text("narration");
    if (const Json *lines = read.value("lines"); lines && lines->is_array()) {
        for (const Json &element : *lines) {
            if (!element.is_object()) {
                continue;
            }
            auto line = JournalLine::fromMap(element);
            // Each line has its own reader, so its failure must be passed on here; the entry's
            // reader knows nothing of it.
            if (!line) {
                return fail(line.error());
            }
            entry.lines.push_back(std::move(*line));
        }
    }
    entry.sourceModule = read.text("sourceModule", QStringLiteral("manual"));
    entry.sourceId = read.optionalText("sourceId");
    entry.status = read.text("status", QStringLiteral("posted"));
    entry.createdBy = read.optionalText("createdBy");
    if (const Json *createdAt = read.value("createdAt")) {
        entry.createdAt = readLedgerDateTime(*createdAt);
    }
    if (auto failure = read.failure()) {
        return fail(*failure);
    }
    return entry;
}

// Accepts an ISO text or a cloud timestamp value. A text that does not parse gives none at once
// and is not tried as a timestamp.
std::optional<QDateTime> readLedgerDateTime(const Json &value)
{
    if (value.is_string()) {
        if (const auto instant = Timestamp::parseIso(QString::fromStdString(value.get<std::string>()))) {
            return instant->toDateTime();
        }
        return std::nullopt;
    }
    if (const auto instant = platform::cloud::asTimestamp(value)) {
        return instant->toDateTime();
    }
    return std::nullopt;
}

void sortJournalsOldestFirst(std::vector<JournalEntry> &journals)
{
    std::stable_sort(journals.begin(), journals.end(), accountingDateBefore);
}

// Swapping the arguments, rather than reversing an oldest-first list, keeps entries of the same
// date in their given order. Undated entries come last.
void sortJournalsNewestFirst(std::vector<JournalEntry> &journals)
{
    std::stable_sort(journals.begin(), journals.end(),
                     [](const JournalEntry &a, const JournalEntry &b) { return accountingDateBefore(b, a); });
}

// Builds the accounts in memory only; storing them is left to the caller. Opening balances and
// parent codes keep their default values.
std::vector<Account> StandardChartOfAccounts::seed(const QString &schoolId)
{
    struct Standard
    {
        const char *code;
        const char *name;
        AccountType type;
        bool cash;
        bool bank;
    };
    // The posting templates of AccountingEngine use 1000, 1010, 4000, 4100, 5000 and 5300, so a
    // change to these codes must be made in both places.
    static constexpr Standard kStandard[] = {
        {"1000", "Cash in Hand", AccountType::asset, true, false},
        {"1010", "Bank Account", AccountType::asset, false, true},
        {"1100", "Fees Receivable", AccountType::asset, false, false},
        {"2000", "Salaries Payable", AccountType::liability, false, false},
        {"3000", "School Capital / Equity", AccountType::equity, false, false},
        {"4000", "Fee Income", AccountType::income, false, false},
        {"4100", "Other Income", AccountType::income, false, false},
        {"5000", "Salary Expense", AccountType::expense, false, false},
        {"5100", "Utilities Expense", AccountType::expense, false, false},
        {"5200", "Maintenance Expense", AccountType::expense, false, false},
        {"5300", "General Expense", AccountType::expense, false, false},
    };
    std::vector<Account> accounts;
    accounts.reserve(std::size(kStandard));
    for (const auto &standard : kStandard) {
        Account account;
        account.code = QString::fromLatin1(standard.code);
        // The id is derived from school and code, so seeding the same school again gives the same
        // ids: school "S1" and code "1000" give "S1_1000".
        account.id = schoolId + QLatin1Char('_') + account.code;
        account.schoolId = schoolId;
        account.name = QString::fromLatin1(standard.name);
        account.type = standard.type;
        account.isCash = standard.cash;
        account.isBank = standard.bank;
        account.isSystem = true;
        account.isActive = true;
        accounts.push_back(std::move(account));
    }
    return accounts;
}

} // namespace veltra::accounting
