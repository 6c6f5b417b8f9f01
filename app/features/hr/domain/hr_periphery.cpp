/*
 * Works out the HR area's labels, filtered lists, counts and CSV export from records passed in by
 * the caller, which it leaves unchanged. Lists and count rows keep the order of their input. The
 * label functions are the common base: two of the counters use a label as their row key, and the
 * export and the status note print it, so a changed label shows in all of these. Export values go
 * through one line builder that handles formulas before it quotes.
 */
#include "features/hr/domain/hr_periphery.h"

#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "veltra/foundation/number_text.h"

#include <QUrl>

#include <algorithm>

namespace veltra::hr {

namespace {

// Adds one to the key's row, or appends the key with 1. The search through the vector keeps rows
// in order of first appearance, which a map would lose: "Arts", "Science", "Arts" gives (Arts, 2),
// (Science, 1). Keys match exactly, letter case included.
void peripheryCount(HrCountRows &rows, const QString &key)
{
    auto it = std::find_if(rows.begin(), rows.end(), [&key](const auto &row) { return row.first == key; });
    if (it == rows.end()) {
        rows.emplace_back(key, 1);
    } else {
        ++it->second;
    }
}

QString peripheryCsvValue(const QString &value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\n'))
        && !value.contains(QLatin1Char('\r'))) {
        return value;
    }
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too. The text a "b" becomes "a ""b""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void peripheryCsvLine(QString &out, std::initializer_list<QString> values)
{
    bool first = true;
    for (const QString &value : values) {
        if (!first) {
            out += QLatin1Char(',');
        }
        // The formula check must see the raw value. After quoting, the text would begin with a
        // quote and no longer look like a formula. So =A1,B1 first becomes '=A1,B1 and is then
        // quoted for its comma, with the apostrophe inside the quotes.
        out += peripheryCsvValue(hrSpreadsheetSafe(value));
        first = false;
    }
    out += QLatin1Char('\n');
}

} // namespace

QString employeeStatusLabel(EmployeeStatus status)
{
    switch (status) {
    case EmployeeStatus::active: return QStringLiteral("Active");
    case EmployeeStatus::probation: return QStringLiteral("Probation");
    case EmployeeStatus::resigned: return QStringLiteral("Resigned");
    case EmployeeStatus::terminated: return QStringLiteral("Terminated");
    case EmployeeStatus::transferred: return QStringLiteral("Transferred");
    case EmployeeStatus::onLeave: return QStringLiteral("On Leave");
    }
    // Reached only by a value outside the enumeration, such as a cast integer. With no default
    // case, the compiler can warn when a new status has no label.
    return {};
}

QString leadStatusLabel(LeadStatus status)
{
    switch (status) {
    case LeadStatus::newLead: return QStringLiteral("New");
    case LeadStatus::contacted: return QStringLiteral("Contacted");
    case LeadStatus::counselling: return QStringLiteral("Counselling");
    case LeadStatus::documentsPending: return QStringLiteral("Documents");
    case LeadStatus::offer: return QStringLiteral("Offer");
    case LeadStatus::converted: return QStringLiteral("Converted");
    case LeadStatus::lost: return QStringLiteral("Lost");
    }
    return {};
}

QString leadSourceLabel(LeadSource source)
{
    switch (source) {
    case LeadSource::walkIn: return QStringLiteral("Walk-in");
    case LeadSource::website: return QStringLiteral("Website");
    case LeadSource::phone: return QStringLiteral("Phone");
    case LeadSource::whatsapp: return QStringLiteral("WhatsApp");
    case LeadSource::referral: return QStringLiteral("Referral");
    case LeadSource::other: return QStringLiteral("Other");
    }
    return {};
}

const std::vector<LeadStatus> &leadStatuses()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // A new status has to be added here by hand as well as in the label switch.
    static const std::vector<LeadStatus> values = {LeadStatus::newLead,  LeadStatus::contacted, LeadStatus::counselling,
                                                   LeadStatus::documentsPending, LeadStatus::offer, LeadStatus::converted,
                                                   LeadStatus::lost};
    return values;
}

const std::vector<LeadSource> &leadSources()
{
    static const std::vector<LeadSource> values = {LeadSource::walkIn, LeadSource::website,  LeadSource::phone,
                                                   LeadSource::whatsapp, LeadSource::referral, LeadSource::other};
    return values;
}

std::vector<CrmLead> filterCrmLeads(const std::vector<CrmLead> &leads, std::optional<LeadStatus> status,
                                    bool archivedView, const QString &search)
{
    // A search of blanks alone trims to empty text and so filters nothing out.
    const QString term = search.trimmed().toLower();
    std::vector<CrmLead> shown;
    for (const CrmLead &lead : leads) {
        // The archived view ignores `status`: an archived lead is shown there whatever status is
        // asked for.
        if (archivedView) {
            if (!lead.archived) {
                continue;
            }
        } else if (lead.archived || (status && lead.status != *status)) {
            continue;
        }
        // A lead is dropped only when parent name, phone and student name all miss. The phone is
        // compared with the trimmed search before lower-casing. A missing student name counts as
        // empty text, which can't contain a non-empty term.
        if (!term.isEmpty() && !lead.parentName.toLower().contains(term) && !lead.phone.contains(search.trimmed())
            && !lead.studentName.value_or(QString()).toLower().contains(term)) {
            continue;
        }
        shown.push_back(lead);
    }
    return shown;
}

QSet<QString> visibleCrmSelection(const QSet<QString> &selection, const std::vector<CrmLead> &shown)
{
    // Built from the shown leads, so a ticked id whose lead has been filtered out drops away. Pass
    // the result of the current filter, not an earlier one.
    QSet<QString> kept;
    for (const CrmLead &lead : shown) {
        if (selection.contains(lead.id)) {
            kept.insert(lead.id);
        }
    }
    return kept;
}

QString crmStatusNote(LeadStatus status, const QDateTime &now)
{
    return QStringLiteral("Moved to ") + leadStatusLabel(status) + QStringLiteral(" at ")
        + now.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

HrCountRows departmentHeadcount(const std::vector<HrEmployee> &employees)
{
    HrCountRows rows;
    for (const HrEmployee &employee : employees) {
        peripheryCount(rows, employee.department.isEmpty() ? QStringLiteral("Unassigned") : employee.department);
    }
    return rows;
}

HrCountRows leaveMix(const std::vector<LeaveRequest> &leaves)
{
    HrCountRows rows;
    for (const LeaveRequest &leave : leaves) {
        peripheryCount(rows, LeaveTypeX::label(leave.type));
    }
    return rows;
}

HrCountRows crmFunnel(const std::vector<CrmLead> &leads)
{
    // A status that no lead has gets no row, and the rows follow the leads rather than the order
    // of the stages.
    HrCountRows rows;
    for (const CrmLead &lead : leads) {
        peripheryCount(rows, leadStatusLabel(lead.status));
    }
    return rows;
}

// Section titles and column heads are written as they stand; only data rows go through
// peripheryCsvLine. Empty input still yields its title and heads, so the export has four sections
// in the same order whatever the data.
QString hrReportsCsv(const std::vector<HrEmployee> &employees, const std::vector<LeaveRequest> &leaves,
                     const std::vector<CrmLead> &leads, const std::vector<Payslip> &payslips)
{
    QString out;
    out += QStringLiteral("=== HR HEADCOUNT ===\nCode,Name,Department,Designation,Status\n");
    for (const HrEmployee &e : employees) {
        // Trimming after the join removes the blank left by a missing first or last name, and the
        // formula check then sees the name's real first character.
        peripheryCsvLine(out, {e.employeeCode, (e.firstName + QLatin1Char(' ') + e.lastName).trimmed(), e.department,
                               e.designation, employeeStatusLabel(e.status)});
    }
    out += QStringLiteral("\n=== LEAVES ===\nEmployee,Type,Days,Status\n");
    for (const LeaveRequest &l : leaves) {
        peripheryCsvLine(out, {l.employeeName, LeaveTypeX::label(l.type), doubleToText(l.days),
                               LeaveRequestStatusX::label(l.status)});
    }
    out += QStringLiteral("\n=== CRM ===\nParent,Source,Status\n");
    for (const CrmLead &lead : leads) {
        peripheryCsvLine(out, {lead.parentName, leadSourceLabel(lead.source), leadStatusLabel(lead.status)});
    }
    out += QStringLiteral("\n=== PAYROLL ===\nEmployee,Net,Month,Year\n");
    for (const Payslip &p : payslips) {
        // Only the exact text "void" is left out; a payslip with any other status is exported.
        if (p.status == QLatin1String("void")) {
            continue;
        }
        peripheryCsvLine(out, {p.employeeName, p.net.text(), QString::number(p.month), QString::number(p.year)});
    }
    return out;
}

QString ReviewCandidate::display() const
{
    return name + QStringLiteral(" (") + kind + QLatin1Char(')');
}

bool hrDocumentAddressOpenable(const QUrl &url, bool ownStorage)
{
    if (!url.isValid() || url.isEmpty()) {
        return false;
    }
    // Web addresses are decided by their host alone: one without a host is refused even when
    // `ownStorage` is true. For any other scheme the caller's `ownStorage` is the answer.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return !url.host().isEmpty();
    }
    return ownStorage;
}

} // namespace veltra::hr
