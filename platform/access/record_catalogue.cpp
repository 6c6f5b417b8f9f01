// THE RECORD CATALOGUE: one entry per collection of the access-rule table (access_rules.cpp), saying how
// every module reads it: the local table that mirrors it (by the stored name of the table kind), the row
// kind and id prefix where collections share a table, the forms of the fields that more than one module
// reads, the cache key of its query answers and whether a school's backup holds it. A new collection starts
// here and in the access rules; the tree test fails when the two tables differ.
#include "veltra/platform/record_catalogue.h"

#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <stdexcept>

namespace veltra::platform {

namespace {

using enum FieldForm;

// A collection no module reads beyond its own repository and that the desktop does not mirror.
CatalogueEntry plain(const char *collection, std::vector<CatalogueField> fields = {})
{
    CatalogueEntry entry;
    entry.collection = QString::fromLatin1(collection);
    entry.fields = std::move(fields);
    return entry;
}

// A collection mirrored in a local table of its own (or a shared one, with row kind and id prefix).
CatalogueEntry mirrored(const char *collection, const char *table, const char *cacheKey,
                        std::vector<CatalogueField> fields = {}, const char *rowKind = "", const char *idPrefix = "")
{
    CatalogueEntry entry = plain(collection, std::move(fields));
    entry.localTable = QString::fromLatin1(table);
    entry.cacheKey = QString::fromLatin1(cacheKey);
    entry.rowKind = QString::fromLatin1(rowKind);
    entry.idPrefix = QString::fromLatin1(idPrefix);
    return entry;
}

CatalogueEntry downloaded(CatalogueEntry entry)
{
    entry.downloaded = true;
    return entry;
}

CatalogueEntry backedUp(CatalogueEntry entry)
{
    entry.inSchoolBackup = true;
    return entry;
}

CatalogueField f(const char *name, FieldForm form)
{
    return CatalogueField {QString::fromLatin1(name), form};
}

std::vector<CatalogueEntry> standardEntries()
{
    const CatalogueField created = f("createdAt", serverStamped);
    return {
        // Accounts, tenancy and the operator's records.
        plain("users"),
        plain("users/*/tokens"),
        plain("user_approvals"),
        plain("schools"),
        plain("saas_tenants"),
        plain("saas_tenants/*/lifecycle_holds"),
        plain("school_codes"),
        plain("school_directory"),
        plain("saas_branches"),
        plain("saas_branding"),
        plain("saas_domains"),
        plain("saas_usage_events"),
        plain("saas_tenant_bootstrap"),
        plain("saas_onboarding"),
        plain("saas_role_templates"),
        plain("platform_activities"),
        plain("platform_stats"),
        plain("audit_logs"),
        plain("link_reviews"),
        // Messages, helpdesk, support and the mail queue.
        mirrored("chatRooms", "message", "cache.messages", {}, "room", "room_"),
        mirrored("chatRooms/*/messages", "message", "cache.messages", {}, "message", "msg_"),
        plain("notifications"),
        plain("helpdesk_complaints"),
        plain("helpdesk_suggestions"),
        plain("helpdesk_service_requests"),
        plain("support_tickets"),
        plain("mail"),
        plain("faqs"),
        plain("communication_config"),
        plain("communication_logs"),
        plain("communication_queue"),
        plain("communication_campaigns"),
        plain("notices"),
        plain("notice_lifecycle"),
        plain("message_templates"),
        // The ledger: balances are increments of whole paise.
        mirrored("fin_accounts", "finAccount", ""),
        mirrored("fin_journal_entries", "finJournal", ""),
        plain("fin_journal_sources"),
        plain("fin_account_balances", {f("debitPaise", paise), f("creditPaise", paise)}),
        plain("accounting_transactions", {f("amount", rupees)}),
        // People and HR.
        mirrored("hr_employees", "hrEmployee", ""),
        mirrored("hr_leave_requests", "hrLeave", ""),
        plain("hr_leave_balances"),
        mirrored("hr_documents", "hrDocument", ""),
        plain("hr_crm_leads"),
        plain("hr_performance_reviews"),
        plain("hr_job_openings"),
        plain("hr_applications"),
        plain("hr_salary_structures"),
        mirrored("hr_payslips", "hrPayslip", ""),
        plain("hr_payroll_runs"),
        plain("hr_payroll_locks"),
        plain("salary_records"),
        mirrored("hr_departments", "hrDepartment", ""),
        mirrored("hr_designations", "hrDesignation", ""),
        plain("hr_holidays"),
        // The assistant.
        plain("ai_settings"),
        plain("ai_prompts"),
        plain("campus_sage_conversations"),
        plain("ai_usage_events"),
        plain("ai_usage_counters"),
        plain("ai_conversations"),
        // The school and its settings: settings rows of several schools share one table.
        plain("school_profile"),
        [] {
            CatalogueEntry e = downloaded(mirrored("settings", "settings", "cache.settings"));
            e.schoolScopedRowIds = true;
            return e;
        }(),
        plain("school_settings"),
        plain("payment_config"),
        plain("school_stats"),
        plain("activities"),
        // Students, families and staff.
        backedUp(downloaded(mirrored("students", "student", "cache.students", {f("admissionNumber", uniqueKey)}))),
        plain("student_profile_extensions"),
        plain("student_status_history"),
        plain("student_transfers"),
        plain("student_promotion_runs"),
        plain("student_custom_fields"),
        plain("entity_custom_fields"),
        plain("import_history"),
        plain("admissions"),
        plain("admission_history"),
        downloaded(mirrored("parents", "parent", "")),
        backedUp(downloaded(mirrored("teachers", "teacher", "cache.teachers"))),
        // The teachers' public directory for families, written with each teacher (no table of its own).
        plain("teacher_directory"),
        plain("teacher_assignments"),
        plain("substitute_assignments"),
        downloaded(mirrored("staff", "staff", "")),
        // Classroom records. Attendance is dated by a store time stamp in the cloud.
        backedUp(downloaded(mirrored("attendance", "attendance", "cache.attendance", {f("date", timestamp)}))),
        downloaded(mirrored("homeworks", "homework", "cache.homework")),
        plain("homework_submissions"),
        backedUp(downloaded(mirrored("examinations", "result", "cache.results", {}, "examination", "exam_"))),
        backedUp(downloaded(mirrored("student_marks", "result", "cache.results", {}, "mark", "mark_"))),
        plain("exam_schedules"),
        backedUp(downloaded(mirrored("report_cards", "result", "cache.results", {}, "reportCard", "card_"))),
        plain("exam_marks_locks"),
        plain("result_processing_claims"),
        // Fees: three collections in one local table; amounts are rupee numbers.
        // A school's backup holds the structures and ledgers with the payments: payments without their
        // ledgers would leave the restored school's dues wrong.
        backedUp(downloaded(mirrored("fee_structures", "fee", "cache.fees", {f("dueDate", dayKey)}, "structure",
                                     "structure_"))),
        backedUp(downloaded(mirrored("fee_ledgers", "fee", "cache.fees",
                                     {f("totalAmount", rupees), f("paidAmount", rupees), f("pendingAmount", rupees),
                                      f("dueDate", dayKey)},
                                     "ledger", "ledger_"))),
        backedUp(downloaded(mirrored("fee_payments", "fee", "cache.fees",
                                     {f("paymentDate", timestamp), f("amount", rupees)}, "payment", "payment_"))),
        plain("fee_receipts", {f("issuedAt", isoText), f("amount", rupees)}),
        plain("fee_receipt_sequences"),
        plain("fee_concessions"),
        plain("fee_late_fees"),
        plain("payment_transactions"),
        plain("payment_webhook_events"),
        // Refunds of collected payments: the collection figures of a restored school are net of them.
        backedUp(plain("fee_refunds")),
        // The school's structure and calendar.
        plain("academic_years"),
        plain("academic_session_state"),
        backedUp(plain("classes")),
        backedUp(plain("sections")),
        backedUp(plain("subjects")),
        plain("terms"),
        plain("exams"),
        plain("events"),
        plain("academic_events"),
        plain("timetable_periods"),
        plain("reports"),
        // The library: copies on the shelf and members' loan counters follow from the open loans.
        backedUp(mirrored("library_books", "libraryBook", "", {f("availableCopies", derived)})),
        mirrored("library_transactions", "libraryLoan", ""),
        plain("library_renewals"),
        plain("library_reservations"),
        plain("library_member_loans", {f("openLoanIds", derived), f("openLoans", derived)}),
        // Front office and campus.
        mirrored("visitor_entries", "visitorEntry", ""),
        mirrored("visitor_gatepasses", "gatePass", ""),
        mirrored("visitor_staffexits", "staffExit", ""),
        plain("visitor_logs"),
        mirrored("schools/*/inventory_items", "inventoryItem", ""),
        plain("schools/*/inventory_categories"),
        plain("schools/*/inventory_vendors"),
        mirrored("schools/*/inventory_transactions", "inventoryTransaction", ""),
        plain("schools/*/inventory_units"),
        plain("schools/*/inventory_warehouses"),
        plain("schools/*/purchase_entries"),
        plain("inventory_fixed_assets"),
        // Transport: four collections in one local table.
        mirrored("transport_routes", "transportRecord", "", {}, "transport_route", "transport_route_"),
        mirrored("transport_vehicles", "transportRecord", "", {}, "transport_vehicle", "transport_vehicle_"),
        mirrored("transport_drivers", "transportRecord", "", {}, "transport_driver", "transport_driver_"),
        plain("transport_driver_profiles"),
        mirrored("transport_assignments", "transportRecord", "", {}, "transport_assignment", "transport_assignment_"),
        plain("transport_assignment_history"),
        plain("transport_trip_logs"),
        plain("hostel_rooms"),
        // Tasks (created by the server's clock), compliance and the document catalogue.
        plain("daily_tasks", {created}),
        plain("compliance_items"),
        plain("compliance_history"),
        plain("documents"),
    };
}

// The collections a school's backup holds: every record the school owns. Left out: accounts and tenancy
// (the identity service and the operator keep them), private messages, notifications and the assistant's
// conversations (their owners', not the school's), queues, locks and claims of work in progress, the
// gateway's replay guards, and what is computed from other records (statistics, ledger balances, members'
// open loans): a restore recomputes those.
const char *const kSchoolBackup[] = {
    "fin_accounts", "fin_journal_entries", "fin_journal_sources", "accounting_transactions",
    "hr_employees", "hr_leave_requests", "hr_documents", "hr_crm_leads", "hr_performance_reviews",
    "hr_job_openings", "hr_applications", "hr_salary_structures", "hr_payslips", "hr_payroll_runs",
    "salary_records", "hr_departments", "hr_designations", "hr_holidays",
    "school_profile", "settings", "school_settings", "payment_config", "activities",
    "students", "student_profile_extensions", "student_status_history", "student_transfers",
    "student_promotion_runs", "student_custom_fields", "entity_custom_fields", "import_history", "admissions",
    "admission_history", "parents", "teachers", "teacher_directory", "teacher_assignments",
    "substitute_assignments", "staff",
    "attendance", "homeworks", "homework_submissions", "examinations", "student_marks", "exam_schedules",
    "report_cards",
    "fee_structures", "fee_ledgers", "fee_payments", "fee_receipts", "fee_receipt_sequences", "fee_concessions",
    "fee_late_fees", "payment_transactions", "fee_refunds",
    "academic_years", "academic_session_state", "classes", "sections", "subjects", "terms", "exams", "events",
    "academic_events", "timetable_periods", "reports",
    "library_books", "library_transactions", "library_renewals", "library_reservations",
    "visitor_entries", "visitor_gatepasses", "visitor_staffexits", "visitor_logs",
    "schools/*/inventory_items", "schools/*/inventory_categories", "schools/*/inventory_vendors",
    "schools/*/inventory_transactions", "schools/*/inventory_units", "schools/*/inventory_warehouses",
    "schools/*/purchase_entries", "inventory_fixed_assets",
    "transport_routes", "transport_vehicles", "transport_drivers", "transport_driver_profiles",
    "transport_assignments", "transport_assignment_history", "transport_trip_logs", "hostel_rooms",
    "daily_tasks", "compliance_items", "compliance_history", "documents",
    "notices", "notice_lifecycle", "message_templates", "communication_campaigns", "faqs",
    "helpdesk_complaints", "helpdesk_suggestions", "helpdesk_service_requests",
};

// Fields computed from other records, besides those the entries list: a ledger's paid follows from its
// payments less their refunds, its discount from its concessions, its fine from its late fees, and its
// pending and status from those; a payment's refunded amount and list of refunds from its refunds, and
// whether the ledger balances hold a journal entry from the balances themselves.
const std::pair<const char *, std::vector<const char *>> kDerivedFields[] = {
    {"fee_ledgers", {"paidAmount", "pendingAmount", "status", "discountApplied", "fineApplied"}},
    {"fee_payments", {"refundedAmount", "refunds"}},
    {"fin_journal_entries", {"inBalances", "inBalancesAsVoid"}},
};

// How an existing record of each collection is written (WriteRule). A collection missing here has no rule: the
// catalogue test fails on it.
constexpr WriteRule kOpened = WriteRule::openedCopy;
constexpr WriteRule kTransaction = WriteRule::storeTransaction;
constexpr WriteRule kCreated = WriteRule::createdOnly;
constexpr WriteRule kOwn = WriteRule::ownFields;
const std::pair<const char *, WriteRule> kWriteRules[] = {
    // Accounts and tenancy: the identity and the operator set their flags; an account's profile by its fields.
    {"users", kOwn}, {"users/*/tokens", kOwn}, {"user_approvals", kOwn}, {"schools", kOpened},
    {"saas_tenants", kOpened}, {"saas_tenants/*/lifecycle_holds", kCreated}, {"school_codes", kCreated},
    {"school_directory", kOwn}, {"saas_branches", kOpened}, {"saas_branding", kOpened}, {"saas_domains", kOpened},
    {"saas_usage_events", kCreated}, {"saas_tenant_bootstrap", kTransaction}, {"saas_onboarding", kOwn},
    {"saas_role_templates", kOpened}, {"platform_activities", kCreated}, {"platform_stats", kOwn},
    {"audit_logs", kCreated}, {"link_reviews", kOwn},
    // Messages, helpdesk, support and the mail queue.
    {"chatRooms", kOwn}, {"chatRooms/*/messages", kOwn}, {"notifications", kOwn},
    {"helpdesk_complaints", kOpened}, {"helpdesk_suggestions", kOpened}, {"helpdesk_service_requests", kOpened},
    {"support_tickets", kOpened}, {"mail", kOwn}, {"faqs", kOpened}, {"communication_config", kOpened},
    {"communication_logs", kCreated}, {"communication_queue", kTransaction}, {"communication_campaigns", kOpened},
    {"notices", kOpened}, {"notice_lifecycle", kCreated}, {"message_templates", kOpened},
    // The ledger.
    {"fin_accounts", kOpened}, {"fin_journal_entries", kTransaction}, {"fin_journal_sources", kTransaction},
    {"fin_account_balances", kTransaction}, {"accounting_transactions", kCreated},
    // People and HR.
    {"hr_employees", kOpened}, {"hr_leave_requests", kTransaction}, {"hr_leave_balances", kTransaction},
    {"hr_documents", kOpened}, {"hr_crm_leads", kOpened}, {"hr_performance_reviews", kOpened},
    {"hr_job_openings", kOpened}, {"hr_applications", kOpened}, {"hr_salary_structures", kOpened},
    {"hr_payslips", kTransaction}, {"hr_payroll_runs", kTransaction}, {"hr_payroll_locks", kTransaction},
    {"salary_records", kTransaction}, {"hr_departments", kOpened}, {"hr_designations", kOpened},
    {"hr_holidays", kOpened},
    // The assistant.
    {"ai_settings", kOpened}, {"ai_prompts", kOpened}, {"campus_sage_conversations", kOwn},
    {"ai_usage_events", kCreated}, {"ai_usage_counters", kTransaction}, {"ai_conversations", kOwn},
    // The school and its settings.
    {"school_profile", kOpened}, {"settings", kOpened}, {"school_settings", kOpened}, {"payment_config", kOpened},
    {"school_stats", kOwn}, {"activities", kCreated},
    // Students, families and staff.
    {"students", kOpened}, {"student_profile_extensions", kOpened}, {"student_status_history", kCreated},
    {"student_transfers", kOpened}, {"student_promotion_runs", kTransaction}, {"student_custom_fields", kOpened},
    {"entity_custom_fields", kOpened}, {"import_history", kCreated}, {"admissions", kOpened},
    {"admission_history", kCreated}, {"parents", kOpened}, {"teachers", kOpened}, {"teacher_directory", kOwn},
    {"teacher_assignments", kOpened}, {"substitute_assignments", kOpened}, {"staff", kOpened},
    // Classroom records.
    {"attendance", kOpened}, {"homeworks", kOpened}, {"homework_submissions", kOpened}, {"examinations", kOpened},
    {"student_marks", kOpened}, {"exam_schedules", kOpened}, {"report_cards", kOpened},
    {"exam_marks_locks", kTransaction}, {"result_processing_claims", kTransaction},
    // Fees: a ledger's figures, payments, refunds and sequences move only in the transactions that collect.
    {"fee_structures", kOpened}, {"fee_ledgers", kTransaction}, {"fee_payments", kTransaction},
    {"fee_receipts", kOwn}, {"fee_receipt_sequences", kTransaction}, {"fee_concessions", kOpened},
    {"fee_late_fees", kOpened}, {"payment_transactions", kTransaction}, {"payment_webhook_events", kCreated},
    {"fee_refunds", kTransaction},
    // The school's structure and calendar.
    {"academic_years", kOpened}, {"academic_session_state", kTransaction}, {"classes", kOpened},
    {"sections", kOpened}, {"subjects", kOpened}, {"terms", kOpened}, {"exams", kOpened}, {"events", kOpened},
    {"academic_events", kOpened}, {"timetable_periods", kOpened}, {"reports", kCreated},
    // The library: loans and members' counters move in the transactions that lend and return.
    {"library_books", kOpened}, {"library_transactions", kTransaction}, {"library_renewals", kCreated},
    {"library_reservations", kOwn}, {"library_member_loans", kTransaction},
    // Front office and campus.
    {"visitor_entries", kOpened}, {"visitor_gatepasses", kOpened}, {"visitor_staffexits", kOpened},
    {"visitor_logs", kCreated}, {"schools/*/inventory_items", kOpened}, {"schools/*/inventory_categories", kOpened},
    {"schools/*/inventory_vendors", kOpened}, {"schools/*/inventory_transactions", kCreated},
    {"schools/*/inventory_units", kOpened}, {"schools/*/inventory_warehouses", kOpened},
    {"schools/*/purchase_entries", kOpened}, {"inventory_fixed_assets", kOpened},
    {"transport_routes", kOpened}, {"transport_vehicles", kOpened}, {"transport_drivers", kOpened},
    {"transport_driver_profiles", kOpened}, {"transport_assignments", kOpened},
    {"transport_assignment_history", kCreated}, {"transport_trip_logs", kCreated}, {"hostel_rooms", kOpened},
    // Tasks, compliance and the document catalogue.
    {"daily_tasks", kOpened}, {"compliance_items", kOpened}, {"compliance_history", kCreated},
    {"documents", kOpened},
};

// The school documents (id = school id) and the collections owned through another one.
const char *const kSchoolDocuments[] = {"school_profile", "school_settings", "payment_config", "school_stats"};

std::vector<CatalogueEntry> catalogueEntries()
{
    std::vector<CatalogueEntry> entries = standardEntries();
    for (CatalogueEntry &entry : entries) {
        const QByteArray name = entry.collection.toLatin1();
        entry.inSchoolBackup = entry.inSchoolBackup
            || std::ranges::any_of(kSchoolBackup, [&](const char *c) { return name == c; });
        entry.schoolDocument = std::ranges::any_of(kSchoolDocuments, [&](const char *c) { return name == c; });
        for (const auto &[collection, fields] : kDerivedFields) {
            if (name == collection) {
                for (const char *field : fields) {
                    entry.fields.push_back(f(field, derived));
                }
            }
        }
        for (const auto &[collection, rule] : kWriteRules) {
            if (name == collection) {
                entry.writeRule = rule;
            }
        }
        if (name == "sections") {
            entry.ownerField = QStringLiteral("classId");
            entry.ownerCollection = QStringLiteral("classes");
        }
    }
    return entries;
}

// The collection path of a document or collection path, ids replaced by "*".
QString collectionPattern(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() % 2 == 0) {
        parts.removeLast();
    }
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        parts[i] = QStringLiteral("*");
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace

std::optional<FieldForm> CatalogueEntry::formOf(const QString &field) const
{
    for (const CatalogueField &known : fields) {
        if (known.name == field) {
            return known.form;
        }
    }
    return std::nullopt;
}

QStringList CatalogueEntry::fieldsOf(FieldForm form) const
{
    QStringList out;
    for (const CatalogueField &known : fields) {
        if (known.form == form) {
            out << known.name;
        }
    }
    return out;
}

QString CatalogueEntry::localRowId(const QString &schoolId, const QString &documentId) const
{
    if (schoolScopedRowIds) {
        return schoolId + QLatin1Char('_') + documentId;
    }
    return idPrefix + documentId;
}

RecordCatalogue::RecordCatalogue(std::vector<CatalogueEntry> entries)
    : m_entries(std::move(entries))
{
}

const RecordCatalogue &RecordCatalogue::standard()
{
    static const RecordCatalogue catalogue(catalogueEntries());
    return catalogue;
}

const CatalogueEntry *RecordCatalogue::find(const QString &path) const
{
    const QString pattern = collectionPattern(path);
    for (const CatalogueEntry &entry : m_entries) {
        if (entry.collection == pattern) {
            return &entry;
        }
    }
    return nullptr;
}

const CatalogueEntry &RecordCatalogue::at(const QString &collection) const
{
    if (const CatalogueEntry *entry = find(collection)) {
        return *entry;
    }
    throw std::logic_error("no catalogue entry for " + collection.toStdString());
}

QStringList RecordCatalogue::collectionNames() const
{
    QStringList out;
    for (const CatalogueEntry &entry : m_entries) {
        out << entry.collection;
    }
    return out;
}

std::vector<const CatalogueEntry *> RecordCatalogue::downloaded() const
{
    std::vector<const CatalogueEntry *> out;
    for (const CatalogueEntry &entry : m_entries) {
        if (entry.downloaded) {
            out.push_back(&entry);
        }
    }
    return out;
}

std::vector<const CatalogueEntry *> RecordCatalogue::writtenFromOpenedCopies() const
{
    std::vector<const CatalogueEntry *> out;
    for (const CatalogueEntry &entry : m_entries) {
        if (entry.writeRule == WriteRule::openedCopy) {
            out.push_back(&entry);
        }
    }
    return out;
}

const QStringList &RecordCatalogue::replacingWriters()
{
    static const QStringList writers {QStringLiteral("restore"), QStringLiteral("seeding"), QStringLiteral("repair")};
    return writers;
}

QString RecordCatalogue::writeRuleName(WriteRule rule)
{
    switch (rule) {
    case WriteRule::unset:
        return QStringLiteral("unset");
    case WriteRule::openedCopy:
        return QStringLiteral("openedCopy");
    case WriteRule::storeTransaction:
        return QStringLiteral("storeTransaction");
    case WriteRule::createdOnly:
        return QStringLiteral("createdOnly");
    case WriteRule::ownFields:
        return QStringLiteral("ownFields");
    }
    return QStringLiteral("unset");
}

QStringList RecordCatalogue::schoolBackup() const
{
    QStringList out;
    for (const CatalogueEntry &entry : m_entries) {
        if (entry.inSchoolBackup) {
            out << entry.collection;
        }
    }
    return out;
}

QStringList RecordCatalogue::cacheKeysOfTable(const QString &localTable) const
{
    QStringList out;
    for (const CatalogueEntry &entry : m_entries) {
        if (entry.localTable == localTable && !entry.cacheKey.isEmpty() && !out.contains(entry.cacheKey)) {
            out << entry.cacheKey;
        }
    }
    return out;
}

const QStringList &RecordCatalogue::schoolFields()
{
    static const QStringList fields {QStringLiteral("schoolId")};
    return fields;
}

const QString &RecordCatalogue::tenantField()
{
    static const QString field = QStringLiteral("tenantId");
    return field;
}

namespace {

// The fields of the collections that hold ids of the school's records (a record's own, or a reference to one).
// A field named like an id that holds a number or a key of another system (an Aadhaar number, a gateway's
// payment, order or refund, a device, a message or a job) is not one: a restore into another school leaves it
// as it is.
const char *const kRecordIdFields[] = {
    "id", "academicSessionId", "academicYearId", "accountId", "admissionId", "assignedClassIds", "assignedSubjectIds",
    "bookId", "branchId", "childId", "claimId", "classId", "classIds", "classTeacherId", "copyId", "defaultBranchId",
    "definitionId", "departmentId", "departmentIds", "driverId", "effectiveTeacherId", "employeeId", "entryId",
    "examId", "examinationId", "familyId", "feeLedgerId", "feePaymentId", "feeStructureId", "fromRouteId",
    "fromStopId", "gradeId", "homeworkId", "houseId", "itemId", "ledgerId", "linkedStudentId", "linkedStudentIds",
    "memberId", "memberIds", "noticeId", "openLoanIds", "originalTeacherId", "parentId", "parentIds",
    "parentRecordId", "parentTaskId", "paymentId", "payrollRunId", "periodId", "primaryTeacherId", "receiptId",
    "refundId", "reportId", "routeId", "runId", "sectionId", "sectionIds", "siblingStudentIds", "staffId",
    "staffRecordId", "stopId", "studentId", "studentIds", "subjectId", "substituteTeacherId", "targetAcademicYearId",
    "targetClassId", "targetId", "targetSectionId", "taskId", "teacherId", "teacherRecordId", "templateId", "termId",
    "toRouteId", "toStopId", "transportRouteId", "vehicleId", "vendorId", "yearId",
};

// The fields that hold storage paths of the school's files ("schools/S1/students/st1.jpg"): records keep the
// path, readers ask for a fresh address.
const char *const kStoragePathFields[] = {
    "appIconUrl", "attachmentUrls", "certificateSealUrl", "digitalSignatureUrl", "documentUrls", "downloadUrl",
    "faviconUrl", "filePath", "loginBackgroundUrl", "logoPath", "logoUrl", "photoPath", "photoUrl",
    "profileImageUrl", "remotePath", "splashScreenUrl", "storagePath", "url",
};

bool catalogueListed(const QString &field, std::span<const char *const> names)
{
    return std::ranges::any_of(names, [&field](const char *name) { return field == QLatin1String(name); });
}

} // namespace

bool RecordCatalogue::holdsIds(const QString &field)
{
    if (catalogueListed(field, kRecordIdFields)) {
        return true;
    }
    const auto &entries = standard().entries();
    return std::ranges::any_of(entries, [&field](const CatalogueEntry &entry) { return entry.ownerField == field; });
}

bool RecordCatalogue::holdsStoragePaths(const QString &field)
{
    return catalogueListed(field, kStoragePathFields);
}

std::optional<QString> RecordCatalogue::idMovedToSchool(const QString &id, const QString &from, const QString &to)
{
    if (from.isEmpty() || !id.contains(from)) {
        return std::nullopt;
    }
    QStringList parts = id.split(QLatin1Char('_'));
    bool moved = false;
    for (QString &part : parts) {
        if (part == from) {
            part = to;
            moved = true;
        }
    }
    return moved ? std::optional<QString>(parts.join(QLatin1Char('_'))) : std::nullopt;
}

std::optional<QString> RecordCatalogue::pathMovedToSchool(const QString &text, const QString &from, const QString &to)
{
    if (from.isEmpty() || !text.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c.isSpace()) {
            return std::nullopt;
        }
    }
    QStringList segments = text.split(QLatin1Char('/'));
    if (segments.size() < 3 || segments[1] != from
        || std::ranges::any_of(segments, [](const QString &segment) { return segment.isEmpty(); })) {
        return std::nullopt;
    }
    // A storage path begins with a folder's name ("schools", "documents"), never a number ("12/12/2025").
    const QChar lead = segments[0].front();
    if (!(lead.isLetter() || lead == QLatin1Char('_'))) {
        return std::nullopt;
    }
    segments[1] = to;
    return segments.join(QLatin1Char('/'));
}

Json RecordCatalogue::dayBound(const QString &collection, const QString &field, const QDate &day) const
{
    const auto form = at(collection).formOf(field);
    if (form == FieldForm::timestamp || form == FieldForm::serverStamped) {
        return cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, 0)));
    }
    // ISO texts and day keys compare as text: a day key bounds the texts of that day's instants.
    return toDateKey(day).toStdString();
}

Query RecordCatalogue::withinDays(Query query, const QString &field, const QDate &first, const QDate &end) const
{
    const QString collection = query.collectionPath();
    return query.where(field, FilterOp::GreaterOrEqual, dayBound(collection, field, first))
        .where(field, FilterOp::Less, dayBound(collection, field, end));
}

} // namespace veltra::platform
