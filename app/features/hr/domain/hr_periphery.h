#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class QUrl;

// The logic behind the HR area's smaller screens: labels, the enquiry desk's filter, the reports' figures
// and export, the review candidates and the rule for opening document addresses.
namespace veltra::hr {

struct HrEmployee;
struct CrmLead;
struct LeaveRequest;
struct Payslip;
enum class EmployeeStatus;
enum class LeadSource;
enum class LeadStatus;

// "Active", "Probation", "Resigned", "Terminated", "Transferred", "On Leave".
QString employeeStatusLabel(EmployeeStatus status);
// "New", "Contacted", "Counselling", "Documents", "Offer", "Converted", "Lost".
QString leadStatusLabel(LeadStatus status);
// "Walk-in", "Website", "Phone", "WhatsApp", "Referral", "Other".
QString leadSourceLabel(LeadSource source);
const std::vector<LeadStatus> &leadStatuses();
const std::vector<LeadSource> &leadSources();

// The leads the enquiry desk shows: in the archived view exactly the archived ones, otherwise those not
// archived (of `status` when set); then, with a search term (trimmed, compared in lower case), those whose
// parent or student name holds it in any letter case or whose phone holds it as typed.
std::vector<CrmLead> filterCrmLeads(const std::vector<CrmLead> &leads, std::optional<LeadStatus> status,
                                    bool archivedView, const QString &search);
// The ticked ids that are still shown: a bulk action acts only on these.
QSet<QString> visibleCrmSelection(const QSet<QString> &selection, const std::vector<CrmLead> &shown);
// "Moved to <label> at <local date and time, ISO 8601 with milliseconds, no zone>".
QString crmStatusNote(LeadStatus status, const QDateTime &now);

// Rows of (text, count) in order of first appearance.
using HrCountRows = std::vector<std::pair<QString, int>>;
// Employees (of every status) per department text; an empty department is "Unassigned". Letter cases are
// kept apart.
HrCountRows departmentHeadcount(const std::vector<HrEmployee> &employees);
// Leave requests (of every status) per leave type label.
HrCountRows leaveMix(const std::vector<LeaveRequest> &leaves);
// Leads (archived ones included) per status label.
HrCountRows crmFunnel(const std::vector<CrmLead> &leads);

// The four-section export of the reports screen. Values holding a comma, a quote or a line break are
// quoted (quotes doubled), values a spreadsheet would run as a formula get a leading "'"; void payslips are
// left out. Every line ends with a line feed.
QString hrReportsCsv(const std::vector<HrEmployee> &employees, const std::vector<LeaveRequest> &leaves,
                     const std::vector<CrmLead> &leads, const std::vector<Payslip> &payslips);

// A person a performance review can be about.
struct ReviewCandidate
{
    QString id;
    QString kind; // "HR", "Teacher" or "Staff"
    QString name;

    // The name, a blank and the kind in parentheses: "Asha Rao (Teacher)".
    QString display() const;
    bool operator==(const ReviewCandidate &) const = default;
};

// Whether the documents screen may ask the desktop to open this address: http and https addresses, and
// the addresses that `ownStorage` accepts as the file storage's own downloads.
bool hrDocumentAddressOpenable(const QUrl &url, bool ownStorage);

} // namespace veltra::hr
