#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The HR master records as stored in their cloud collections: employees with their joining and relieving
// checklists, departments, designations, HR documents, admission enquiry leads and performance reviews.
//
// Readers (`fromFirestore`) take the document id and its data (null data reads as an empty document): absent
// fields take their defaults, enumerations are read by exact name with a fallback, and a value of another
// type than the field's makes the read throw std::invalid_argument. Writers (`toFirestore`) emit the keys
// in field order, leave out absent optional values and write dates as cloud time stamps.
namespace veltra::hr {

inline constexpr auto kEmployeesCollection = "hr_employees";
inline constexpr auto kDepartmentsCollection = "hr_departments";
inline constexpr auto kDesignationsCollection = "hr_designations";
inline constexpr auto kDocumentsCollection = "hr_documents";
inline constexpr auto kLeadsCollection = "hr_crm_leads";
inline constexpr auto kReviewsCollection = "hr_performance_reviews";

enum class EmployeeStatus { active, probation, resigned, terminated, transferred, onLeave };
QString employeeStatusName(EmployeeStatus status);
std::optional<EmployeeStatus> employeeStatusFromName(const QString &name);

enum class EmploymentType { permanent, contract, partTime, temporary, intern, guest, custom };

struct EmploymentTypeX
{
    static const std::vector<EmploymentType> &values();
    static QString name(EmploymentType type);
    // "Permanent", "Contract", "Part Time", "Temporary", "Intern", "Guest", "Custom".
    static QString label(EmploymentType type);
    // A stored text as a type: an exact name or label, else by the words it contains ("contract", "part",
    // "temp", "intern", "guest"), empty as permanent, "permanent" or "full" as permanent, anything else custom.
    static EmploymentType parse(const QString &raw);
};

// A checklist: item keys with their completion flags, in order. Keys outside the standard list are kept.
class Checklist
{
public:
    Checklist() = default;
    explicit Checklist(std::vector<std::pair<QString, bool>> items)
        : m_items(std::move(items))
    {
    }
    const std::vector<std::pair<QString, bool>> &items() const { return m_items; }
    bool isEmpty() const { return m_items.empty(); }
    // The flag of a key; false when the key is absent.
    bool value(const QString &key) const;
    // Sets the key's flag, appending the key when it is new.
    void set(const QString &key, bool done);
    Json toJson() const;

    bool operator==(const Checklist &) const = default;

private:
    std::vector<std::pair<QString, bool>> m_items;
};

// The items of a checklist kind and the rules over them.
struct ChecklistKeys
{
    QStringList all;

    // Every key of `all` set to false.
    Checklist empty() const;
    // `empty()` with every entry of a stored map copied in; a flag is done only when it is exactly true
    // (the text "true" is not).
    Checklist fromMap(const Json &raw) const;
    // Every key of `all` done in `checklist` (a missing key is not done; extra keys do not count).
    bool isComplete(const Checklist &checklist) const;
};

// "offerAccepted", "identityVerified", "bankDetailsCollected", "documentsSubmitted", "orientationDone",
// "systemAccessGranted".
const ChecklistKeys &joiningChecklistKeys();
// "assetsReturned", "clearanceAccounts", "clearanceIt", "knowledgeTransfer", "exitInterview",
// "relievingLetterIssued".
const ChecklistKeys &relievingChecklistKeys();

struct HrEmployee
{
    QString id;
    QString schoolId;
    QString employeeCode;
    QString firstName;
    QString lastName;
    QString email;
    QString phone;
    QString department;
    QString designation;
    QDateTime joiningDate;
    EmployeeStatus status = EmployeeStatus::active;
    std::optional<QDateTime> dateOfBirth;
    std::optional<QString> gender;
    std::optional<QString> address;
    std::optional<QString> emergencyContactName;
    std::optional<QString> emergencyContactPhone;
    double experienceYears = 0;
    QStringList education;
    std::optional<QString> identityProofType;
    std::optional<QString> identityProofNumber;
    QString contractType = QStringLiteral("Permanent");
    EmploymentType employmentType = EmploymentType::permanent;
    QString customEmploymentLabel;
    std::optional<QDateTime> probationEndDate;
    std::optional<QDateTime> resignationDate;
    std::optional<QString> transferToSchoolId;
    std::optional<QString> bankAccount;
    std::optional<QString> ifsc;
    std::optional<QString> pfNumber;
    std::optional<QString> esiNumber;
    std::optional<QString> panNumber;
    std::optional<QString> digitalSignatureUrl;
    QStringList documentUrls;
    std::optional<QString> userId;
    std::optional<QString> teacherId;
    std::optional<QString> staffId;
    std::optional<QString> notes;
    Checklist joiningChecklist;
    bool joiningVerified = false;
    std::optional<QDateTime> joiningVerifiedAt;
    Checklist relievingChecklist;
    bool relievingApproved = false;
    std::optional<QDateTime> relievingApprovedAt;
    std::optional<QString> relievingApprovedBy;

    // First and last name joined by a blank, trimmed.
    QString fullName() const;
    // The custom label when the type is custom and the label is not blank, else the type's label.
    QString employmentLabel() const;
    // The first failing rule's message, or none.
    std::optional<QString> validate() const;

    // A document without a readable joining date reads as joining now.
    static HrEmployee fromFirestore(const QString &id, const Json &data);
    // Ends with "updatedAt" = the server's time stamp; no "createdAt".
    Json toFirestore() const;

    bool operator==(const HrEmployee &) const = default;
};

struct HrDepartment
{
    QString id;
    QString schoolId;
    QString name;
    QString code;
    bool active = true;
    QString description;

    std::optional<QString> validate() const;
    static HrDepartment fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;
    bool operator==(const HrDepartment &) const = default;
};

struct HrDesignation
{
    QString id;
    QString schoolId;
    QString name;
    QString code;
    bool active = true;
    QString departmentId;
    QString description;

    std::optional<QString> validate() const;
    static HrDesignation fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;
    bool operator==(const HrDesignation &) const = default;
};

struct HrDocument
{
    QString id;
    QString schoolId;
    QString title;
    QString category = QStringLiteral("other");
    QString ownerType = QStringLiteral("employee");
    QString ownerId;
    std::optional<QString> url;
    std::optional<QString> storagePath;
    Json meta = Json::object();
    QDateTime createdAt;
    bool verified = false;
    std::optional<QString> verifiedBy;
    std::optional<QDateTime> verifiedAt;

    static HrDocument fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;
    bool operator==(const HrDocument &) const = default;
};

enum class LeadSource { walkIn, website, phone, whatsapp, referral, other };
enum class LeadStatus { newLead, contacted, counselling, documentsPending, offer, converted, lost };
QString leadSourceName(LeadSource source);
QString leadStatusName(LeadStatus status);

struct CrmLead
{
    QString id;
    QString schoolId;
    QString parentName;
    QString phone;
    std::optional<QString> email;
    std::optional<QString> studentName;
    std::optional<QString> classInterested;
    LeadSource source = LeadSource::other;
    LeadStatus status = LeadStatus::newLead;
    std::optional<QString> assignedTo;
    std::optional<QDateTime> nextFollowUp;
    QStringList notes;
    bool documentsVerified = false;
    bool archived = false;
    QDateTime createdAt;

    static CrmLead fromFirestore(const QString &id, const Json &data);
    // Ends with "updatedAt" = the server's time stamp.
    Json toFirestore() const;
    bool operator==(const CrmLead &) const = default;
};

enum class PerformanceRating { outstanding, exceeds, meets, below, poor };
QString performanceRatingName(PerformanceRating rating);

struct PerformanceReview
{
    QString id;
    QString schoolId;
    QString employeeId;
    QString employeeName;
    QString period;
    PerformanceRating rating = PerformanceRating::meets;
    std::vector<std::pair<QString, double>> kpis;
    QString reviewerId;
    std::optional<QString> comments;
    bool promotionRecommended = false;
    QStringList trainingNeeds;
    QDateTime createdAt;

    static PerformanceReview fromFirestore(const QString &id, const Json &data);
    Json toFirestore() const;
    bool operator==(const PerformanceReview &) const = default;
};

// Whether a spreadsheet program would take the text for a formula: it begins with "=", "+", "-", "@", a
// tab or a carriage return and is not a plain number.
bool hrLooksLikeFormula(const QString &text);
// The text as a spreadsheet cell shows it and never runs it: a leading "'" when it looks like a formula.
QString hrSpreadsheetSafe(const QString &text);
// The refusal for a person's name that looks like a formula (the bank transfer file must carry names as
// they are), or empty text when the name is fine.
QString hrNameRefusal(const QString &name);

// Shared by the HR readers (hr_models.cpp, leave_models.cpp).
namespace detail {
// The document's map, or an empty one for null data; anything else throws.
const Json &hrDocumentMap(const Json &data);
// A cloud time stamp, or ISO-8601 text when `acceptText` (local midnight for a date alone); none otherwise.
std::optional<QDateTime> hrReadDate(const Json &map, const char *key, bool acceptText);
// The same instant as milliseconds since the epoch, without building a local date and time.
std::optional<qint64> hrReadMillis(const Json &map, const char *key, bool acceptText);
Json hrTimestamp(const QDateTime &date);
QString hrReadText(const Json &map, const char *key, const QString &fallback = {});
std::optional<QString> hrReadOptionalText(const Json &map, const char *key);
double hrReadNumber(const Json &map, const char *key, double fallback = 0);
bool hrReadFlag(const Json &map, const char *key, bool fallback);
// The stored enumeration name (exact), or empty text when absent; another type throws.
QString hrReadName(const Json &map, const char *key);
} // namespace detail

} // namespace veltra::hr
