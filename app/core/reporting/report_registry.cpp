/*
 * Builds the fixed catalogue of report definitions and keeps the registered ones in a list with an
 * index beside it. A catalogue row starts as literal text in a CatalogueEntry, and
 * catalogueDefinition turns it into a ReportDefinition whose columns came from catalogueColumn.
 * registerDefaults feeds those definitions one by one to registerDefinition, where the list and
 * the index change. The index maps an id to its position in the list, so the two must change
 * together. Until one of the register methods is called the registry is empty and lookup finds
 * nothing.
 */
#include "core/reporting/report_registry.h"

namespace veltra::reporting {

namespace {

// A column from its key, label and flags: G groupable, N numeric, S sensitive, R right-aligned.
ReportColumn catalogueColumn(const char *key, const char *label, const char *flags = "")
{
    // Each flag is looked up on its own, so their order is free: "NSR" gives a numeric, sensitive,
    // right-aligned column that is not groupable. Letters are matched in upper case, and a letter
    // not tested here has no effect.
    ReportColumn column;
    column.key = QString::fromUtf8(key);
    column.label = QString::fromUtf8(label);
    const QString f = QString::fromLatin1(flags);
    column.groupable = f.contains(QLatin1Char('G'));
    column.numeric = f.contains(QLatin1Char('N'));
    column.sensitive = f.contains(QLatin1Char('S'));
    // Alignment does not follow from N. A numeric column stays left-aligned unless R is given too,
    // which is why amounts carry "NR".
    column.align = f.contains(QLatin1Char('R')) ? QStringLiteral("right") : QStringLiteral("left");
    return column;
}

// One catalogue row as plain literals. The rows below fill it by position, so the field order is
// part of their meaning: sourceKey and permissionKey are both const char pointers, and swapping
// them would still compile. The pointers are not owned; string literals live as long as the
// program.
struct CatalogueEntry
{
    const char *id;
    const char *title;
    ReportCategory category;
    const char *sourceKey;
    const char *permissionKey;
    bool sensitive;
    const char *defaultSort;
    const char *description;
    bool chartable;
    std::vector<ReportColumn> columns;
};

// Takes the entry by value so that its column list can be moved out instead of copied. The texts
// become QStrings of their own, so the definition does not depend on the entry afterwards.
ReportDefinition catalogueDefinition(CatalogueEntry entry)
{
    ReportDefinition definition;
    definition.id = QString::fromUtf8(entry.id);
    definition.title = QString::fromUtf8(entry.title);
    definition.category = entry.category;
    definition.description = QString::fromUtf8(entry.description);
    definition.columns = std::move(entry.columns);
    // An empty default sort leaves the definition's sort key as ReportDefinition initialises it.
    // The first character is read directly, so a row must give "" and not a null pointer.
    if (entry.defaultSort[0] != '\0') {
        definition.defaultSortKey = QString::fromUtf8(entry.defaultSort);
    }
    definition.permissionKey = QString::fromUtf8(entry.permissionKey);
    definition.sensitive = entry.sensitive;
    definition.sourceKey = QString::fromUtf8(entry.sourceKey);
    definition.chartable = entry.chartable;
    return definition;
}

} // namespace

// Builds the whole list anew on each call and touches no registry. The order of the rows is the
// order of the result, and thus the registration order that registerDefaults produces. Ids must
// stay distinct: a second row with the same id would replace the first one during registration.
std::vector<ReportDefinition> ReportRegistry::builtInDefinitions()
{
    using C = ReportCategory;
    // The default for flags is repeated because the default of catalogueColumn does not carry over
    // to calls made through this lambda.
    const auto c = [](const char *key, const char *label, const char *flags = "") {
        return catalogueColumn(key, label, flags);
    };
    std::vector<CatalogueEntry> entries;
    // The sort key "name" is the key of one of this row's own columns, as is every non-empty
    // default sort in the catalogue. Gender is flagged sensitive on its own while the report as a
    // whole is not.
    entries.push_back({"students.list", "Student List", C::student, "students", "reports.students", false, "name",
        "All students with class and status", true,
        {c("id", "ID"), c("name", "Name"), c("admissionNo", "Admission No"), c("classId", "Class", "G"),
            c("sectionId", "Section", "G"), c("status", "Status"), c("gender", "Gender", "S")}});
    // The two empty texts are default sort and description, in that order, so this report has no
    // sort key of its own.
    entries.push_back({"students.lifecycle", "Student Lifecycle / Status History", C::studentLifecycle,
        "student_lifecycle", "reports.students", false, "", "", false,
        {c("studentId", "Student"), c("eventType", "Event", "G"), c("fromStatus", "From"), c("toStatus", "To", "G"),
            c("reason", "Reason"), c("performedBy", "By"), c("at", "At")}});
    entries.push_back({"teachers.list", "Teacher List", C::teacher, "teachers", "reports.teachers", false, "name", "",
        false,
        {c("id", "ID"), c("name", "Name"), c("employeeCode", "Employee Code"), c("department", "Department", "G"),
            c("status", "Status")}});
    entries.push_back({"attendance.daily", "Daily Attendance", C::attendance, "attendance", "reports.attendance",
        false, "", "", true,
        {c("dateKey", "Date", "G"), c("studentId", "Student"), c("classId", "Class", "G"),
            c("status", "Status", "G")}});
    // This row and the receipts register read the same source, "fees", under the same permission
    // and differ in their columns and in being chartable. A change to what that source delivers
    // therefore touches both.
    entries.push_back({"fees.collection", "Fee Collection", C::feeCollection, "fees", "reports.fees", true, "", "",
        true,
        {c("id", "ID"), c("studentId", "Student"), c("amount", "Amount", "NR"), c("status", "Status", "G"),
            c("invoiceNo", "Invoice"), c("currency", "Currency"), c("receiptNumber", "Receipt"),
            c("paymentMode", "Mode", "G")}});
    entries.push_back({"fees.receipts", "Fee Receipts Register", C::feeCollection, "fees", "reports.fees", true, "",
        "", false,
        {c("receiptNumber", "Receipt"), c("studentId", "Student"), c("amount", "Amount", "NR"),
            c("paymentMode", "Mode", "G"), c("status", "Status", "G")}});
    // Pending fees have their own source key but share the permission of the other fee reports.
    entries.push_back({"fees.pending", "Pending Fees", C::pendingFees, "fees_pending", "reports.fees", true, "", "",
        true,
        {c("studentId", "Student"), c("amount", "Amount", "NR"), c("status", "Status"),
            c("invoiceNo", "Invoice")}});
    // A sum of percentages means nothing, so "%" is right-aligned here but not totalled.
    entries.push_back({"exams.results", "Exam Results", C::examResults, "results", "reports.results", false, "", "",
        true,
        {c("examId", "Exam", "G"), c("studentId", "Student"), c("marks", "Marks", "NR"), c("grade", "Grade", "G"),
            c("percentage", "%", "R"), c("rank", "Rank", "R"), c("passFailStatus", "Pass/Fail", "G")}});
    // Shares source and permission with exams.results, yet is marked sensitive as a whole where
    // that one is not. Percentage and rank again carry R without N, while the marks total is
    // numeric.
    entries.push_back({"exams.class_results", "Class Result Sheet", C::examResults, "results", "reports.results", true,
        "", "", true,
        {c("studentId", "Student"), c("classId", "Class", "G"), c("sectionId", "Section", "G"),
            c("totalMarksObtained", "Total", "NR"), c("percentage", "%", "R"), c("finalGrade", "Grade", "G"),
            c("rank", "Rank", "R"), c("promotionStatus", "Promotion", "G")}});
    entries.push_back({"homework.list", "Homework Report", C::homework, "homework", "reports.homework", false, "", "",
        false,
        {c("title", "Title"), c("classId", "Class", "G"), c("subjectId", "Subject", "G"),
            c("dueDate", "Due Date")}});
    entries.push_back({"transport.list", "Transport Report", C::transport, "transport", "reports.transport", false, "",
        "", false,
        {c("id", "ID"), c("name", "Route / Vehicle"), c("routeId", "Route"), c("status", "Status"),
            c("capacity", "Capacity", "NR"), c("assigned", "Assigned", "NR")}});
    // Capacity carries R without N here, unlike in transport.list, so of these columns only the
    // assigned count is numeric.
    entries.push_back({"transport.occupancy", "Route Occupancy", C::transport, "transport", "reports.transport", false,
        "", "", true,
        {c("routeName", "Route"), c("capacity", "Capacity", "R"), c("assigned", "Assigned", "NR"),
            c("utilizationPct", "Util %", "R")}});
    // The one transport report marked sensitive; it lists a monthly fee for each student.
    entries.push_back({"transport.fees", "Transport Fee Allocation", C::transport, "transport", "reports.transport",
        true, "", "", false,
        {c("studentId", "Student"), c("routeId", "Route", "G"), c("monthlyFee", "Monthly fee", "NR"),
            c("status", "Status", "G")}});
    entries.push_back({"library.usage", "Library Usage", C::library, "library", "reports.library", false, "", "", false,
        {c("id", "ID"), c("name", "Title"), c("status", "Status", "G"), c("author", "Author"),
            c("accessionNumber", "Accession"), c("availableCopies", "Available", "NR")}});
    // The three library reports share one source and one permission. This one and the fine
    // register are marked sensitive, the usage report is not.
    entries.push_back({"library.overdue", "Library Overdue Issues", C::library, "library", "reports.library", true, "",
        "", false,
        {c("memberId", "Member"), c("bookTitle", "Book"), c("dueDate", "Due"), c("lateDays", "Late days", "NR"),
            c("fineAmount", "Fine", "NR"), c("status", "Status", "G")}});
    entries.push_back({"library.fines", "Library Fine Register", C::library, "library", "reports.library", true, "",
        "", false,
        {c("id", "Txn"), c("memberId", "Member"), c("fineAmount", "Fine", "NR"),
            c("fineStatus", "Fine status", "G")}});
    // The minimum level is right-aligned but not numeric, whereas quantity and current stock are
    // both.
    entries.push_back({"inventory.stock", "Inventory Stock", C::inventory, "inventory", "reports.inventory", false, "",
        "", false,
        {c("id", "SKU"), c("name", "Item"), c("quantity", "Qty", "NR"), c("currentStock", "Stock", "NR"),
            c("minStock", "Min", "R"), c("status", "Status"), c("category", "Category", "G")}});
    entries.push_back({"inventory.low_stock", "Low Stock Report", C::inventory, "inventory", "reports.inventory",
        false, "", "", false,
        {c("code", "Code"), c("name", "Item"), c("currentStock", "Stock", "R"), c("minStock", "Min", "R"),
            c("location", "Location", "G")}});
    entries.push_back({"inventory.assets", "Fixed Asset Register", C::inventory, "inventory", "reports.inventory",
        true, "", "", false,
        {c("tagNumber", "Tag"), c("name", "Asset"), c("category", "Category", "G"), c("status", "Status", "G"),
            c("assignedTo", "Assigned"), c("purchaseValue", "Value", "NR")}});
    // Both pay columns are flagged sensitive in addition to the report itself. Month and year
    // carry no flags, so they count as plain text and are not treated as numbers.
    entries.push_back({"payroll.summary", "Payroll Summary", C::payroll, "payroll", "reports.payroll", true, "", "",
        true,
        {c("id", "ID"), c("name", "Employee"), c("employeeCode", "Code"), c("department", "Department", "G"),
            c("amount", "Net Pay", "NSR"), c("gross", "Gross", "NSR"), c("month", "Month"), c("year", "Year"),
            c("status", "Status")}});
    entries.push_back({"hr.employees", "HR Employee Directory", C::hr, "hr_employees", "reports.hr", false, "name", "",
        false,
        {c("id", "ID"), c("employeeCode", "Code"), c("name", "Name"), c("department", "Department", "G"),
            c("designation", "Designation", "G"), c("status", "Status", "G"),
            c("employmentType", "Employment type")}});
    // Leave requests have a permission of their own, so access to reports.hr does not name them.
    // Departments and designations, though in categories of their own, do use reports.hr.
    entries.push_back({"hr.leave", "Leave Requests", C::leave, "hr_leave", "reports.leave", false, "", "", false,
        {c("id", "ID"), c("employeeName", "Employee"), c("type", "Type", "G"), c("days", "Days", "NR"),
            c("status", "Status", "G"), c("fromDate", "From"), c("toDate", "To")}});
    entries.push_back({"hr.departments", "Departments", C::department, "hr_departments", "reports.hr", false, "name",
        "", false, {c("id", "ID"), c("name", "Name"), c("code", "Code"), c("active", "Active")}});
    entries.push_back({"hr.designations", "Designations", C::designation, "hr_designations", "reports.hr", false,
        "name", "", false,
        {c("id", "ID"), c("name", "Name"), c("code", "Code"), c("departmentId", "Department"),
            c("active", "Active")}});
    // Sorted by account code; the other rows with a default sort use the name.
    entries.push_back({"accounting.chart", "Chart of Accounts", C::accounting, "fin_accounts", "reports.accounting",
        false, "code", "", false,
        {c("code", "Code"), c("name", "Name"), c("type", "Type", "G"), c("isCash", "Cash"), c("isBank", "Bank"),
            c("isActive", "Active")}});
    entries.push_back({"accounting.journals", "Journal Register", C::accounting, "fin_journals", "reports.accounting",
        true, "", "", false,
        {c("entryNo", "Entry No"), c("date", "Date"), c("narration", "Narration"), c("sourceModule", "Source", "G"),
            c("totalDebit", "Debit", "NR"), c("totalCredit", "Credit", "NR"), c("status", "Status")}});
    // Reads a source of its own instead of the journal source, under the permission shared by the
    // three accounting reports.
    entries.push_back({"accounting.trial_balance", "Trial Balance", C::accounting, "fin_trial_balance",
        "reports.accounting", true, "", "", false,
        {c("code", "Code"), c("name", "Account"), c("type", "Type", "G"), c("debit", "Debit", "NR"),
            c("credit", "Credit", "NR")}});
    entries.push_back({"admissions.list", "Admissions", C::admissions, "admissions", "reports.admissions", false, "",
        "", false, {c("id", "ID"), c("name", "Applicant"), c("status", "Status", "G"), c("classId", "Class")}});
    entries.push_back({"timetable.list", "Timetable", C::timetable, "timetable", "reports.timetable", false, "", "",
        false,
        {c("id", "ID"), c("classId", "Class", "G"), c("day", "Day"), c("subjectId", "Subject"),
            c("teacherId", "Teacher")}});
    // Notices, delivery statistics and the messages log all read "messages". The first two need
    // reports.communications, the log needs reports.messages.
    entries.push_back({"communications.notices", "Notices & Circulars", C::communications, "messages",
        "reports.communications", false, "", "", true,
        {c("title", "Title"), c("type", "Type", "G"), c("priority", "Priority", "G"), c("audience", "Audience", "G"),
            c("status", "Status", "G"), c("reads", "Reads", "NR")}});
    entries.push_back({"communications.delivery", "Communication Delivery Stats", C::communications, "messages",
        "reports.communications", false, "", "", false,
        {c("id", "ID"), c("channel", "Channel", "G"), c("status", "Status", "G"), c("count", "Count", "NR")}});
    entries.push_back({"messages.log", "Messages Log", C::messages, "messages", "reports.messages", false, "", "", false,
        {c("id", "ID"), c("subject", "Subject"), c("channel", "Channel", "G"), c("updatedAt", "At")}});
    entries.push_back({"audit.logs", "Audit Logs", C::auditLogs, "audit", "reports.audit", true, "", "", false,
        {c("id", "ID"), c("action", "Action"), c("actor", "Actor"), c("entity", "Entity"), c("at", "Timestamp")}});
    entries.push_back({"system.health", "System Health", C::system, "system", "reports.system", false, "", "", false,
        {c("metric", "Metric"), c("value", "Value"), c("status", "Status")}});
    // Filed under the system category and its permission, but read from a separate source. Metric
    // and value are unflagged because a row may hold any kind of figure; only the domain can be
    // grouped.
    entries.push_back({"executive.kpis", "Executive KPI Snapshot", C::system, "executive_kpis", "reports.system", false,
        "", "School overview operational KPIs", false,
        {c("metric", "Metric"), c("value", "Value"), c("domain", "Domain", "G")}});

    std::vector<ReportDefinition> definitions;
    definitions.reserve(entries.size());
    // The loop variable is a non-const reference so that each entry can be moved from; the entries
    // are not used again.
    for (auto &entry : entries) {
        definitions.push_back(catalogueDefinition(std::move(entry)));
    }
    return definitions;
}

// May be called again: the ids are then already known, so the count stays 35 and each definition
// is replaced in its place. A built-in also replaces an earlier custom definition of the same id,
// so a custom version of a built-in report must be registered afterwards.
void ReportRegistry::registerDefaults()
{
    for (auto &definition : builtInDefinitions()) {
        registerDefinition(std::move(definition));
    }
}

// Nothing here removes a definition, so a position once stored in the index stays valid for the
// life of the registry.
void ReportRegistry::registerDefinition(ReportDefinition definition)
{
    const auto it = m_index.constFind(definition.id);
    if (it != m_index.constEnd()) {
        // The new definition has the same id as the old one, so the index entry needs no change.
        m_definitions[*it] = std::move(definition);
        return;
    }
    // The index is written first for two reasons: the current size is the position the new element
    // will get, and the id must be read before the definition is moved away. With 35 definitions
    // present, the next one is indexed at 35 and the size becomes 36.
    m_index.insert(definition.id, m_definitions.size());
    m_definitions.push_back(std::move(definition));
}

// Answers a copy, so changing it does not alter the registry. The id must match exactly, including
// case; an unknown id gives no value.
std::optional<ReportDefinition> ReportRegistry::lookup(const QString &id) const
{
    const auto it = m_index.constFind(id);
    if (it == m_index.constEnd()) {
        return std::nullopt;
    }
    return m_definitions[*it];
}

} // namespace veltra::reporting
