/*
 * Converts the tenant, domain and usage enums to and from their text names through one table per
 * enum. The position of a name in its table is the numeric value of its enumerator, so both
 * directions are plain index conversions. Parsing never fails: text that is not recognised falls
 * back to a default value.
 */
#include "features/saas/domain/tenant_status.h"

#include <iterator>

namespace veltra::saas {

namespace {

// Must keep the order and length of TenantStatus: entry 4, "active", is TenantStatus::active. A
// value inserted in only one of the two shifts the meaning of those after it. The two tables below
// follow the same rule.
constexpr const char *kTenantStatusNames[]
    = {"draft",  "pendingVerification", "pendingDocuments", "pendingApproval",
       "active", "suspended",           "rejected",         "deleted"};
constexpr const char *kDomainStatusNames[]
    = {"pending", "verifying", "verified", "failed", "active", "disabled"};
constexpr const char *kUsageMetricNames[] = {
    "storageBytes", "bandwidthBytes", "firebaseReads", "firebaseWrites", "aiRequests", "aiTokens", "smsCount",
    "emailCount",   "whatsappCount",  "pushCount",     "activeUsers",    "students",   "teachers", "devices"};

// N is deduced from the table, so the search covers a lengthened table without further change.
// Absent text and unknown text both give nullopt, and the caller picks the default.
template<typename Enum, size_t N>
std::optional<Enum> exactName(const char *const (&names)[N], const std::optional<QString> &raw)
{
    if (!raw) {
        return std::nullopt;
    }
    for (size_t i = 0; i < N; ++i) {
        if (*raw == QLatin1String(names[i])) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

} // namespace

TenantStatus TenantStatusX::from(const std::optional<QString> &raw)
{
    if (!raw || raw->isEmpty()) {
        return TenantStatus::draft;
    }
    QString normalized = raw->trimmed();
    normalized.remove(QLatin1Char(' ')).remove(QLatin1Char('_'));
    normalized = normalized.toLower();
    // Both sides are lower-cased for the comparison: "Pending_Approval" is reduced to
    // "pendingapproval" and matches entry 3.
    for (size_t i = 0; i < std::size(kTenantStatusNames); ++i) {
        if (normalized == QString::fromLatin1(kTenantStatusNames[i]).toLower()) {
            return static_cast<TenantStatus>(i);
        }
    }
    // The table holds only full names, so the short forms are resolved after it.
    if (normalized == QLatin1String("pending") || normalized == QLatin1String("pendingverification")) {
        return TenantStatus::pendingVerification;
    }
    if (normalized == QLatin1String("pendingdocs") || normalized == QLatin1String("pendingdocuments")) {
        return TenantStatus::pendingDocuments;
    }
    if (normalized == QLatin1String("pendingapprove") || normalized == QLatin1String("pendingapproval")) {
        return TenantStatus::pendingApproval;
    }
    return TenantStatus::draft;
}

QString TenantStatusX::name(TenantStatus status)
{
    return QString::fromLatin1(kTenantStatusNames[static_cast<int>(status)]);
}

bool TenantStatusX::isPendingApproval(TenantStatus status)
{
    switch (status) {
    case TenantStatus::draft:
    case TenantStatus::pendingVerification:
    case TenantStatus::pendingDocuments:
    case TenantStatus::pendingApproval:
        return true;
    default:
        return false;
    }
}

DomainStatus DomainStatusX::from(const std::optional<QString> &raw)
{
    return exactName<DomainStatus>(kDomainStatusNames, raw).value_or(DomainStatus::pending);
}

QString DomainStatusX::name(DomainStatus status)
{
    return QString::fromLatin1(kDomainStatusNames[static_cast<int>(status)]);
}

QString DomainStatusX::label(DomainStatus status)
{
    QString text = name(status);
    // Indexing the first character relies on every name in the table being non-empty.
    text[0] = text[0].toUpper();
    return text;
}

UsageMetricType UsageMetricTypeX::from(const std::optional<QString> &raw)
{
    return exactName<UsageMetricType>(kUsageMetricNames, raw).value_or(UsageMetricType::storageBytes);
}

QString UsageMetricTypeX::name(UsageMetricType metric)
{
    return QString::fromLatin1(kUsageMetricNames[static_cast<int>(metric)]);
}

} // namespace veltra::saas
