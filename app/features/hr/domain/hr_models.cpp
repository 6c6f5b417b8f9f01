/*
 * Turns HR records such as employees, leads and reviews into the document store's JSON maps and
 * back, and holds the rules for their enum names, checklists and names. Reading follows one
 * policy: an absent or null field yields a fallback, while a wrong type throws
 * std::invalid_argument and so fails the whole record. Dates differ, as an unreadable one counts
 * as absent. Enum values are stored as text through tables indexed by the enumerator's number, and
 * unknown text becomes a default. Writing leaves out unset optional fields and the record's id,
 * which the caller supplies again on reading.
 */
#include "features/hr/domain/hr_models.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::hr {

namespace detail {

namespace {

// Being noreturn, it lets the readers use the value straight after the type check without an else
// branch. For the key "phone" the message reads: HR field `phone` must hold text.
[[noreturn]] void hrModelReject(const char *key, const char *what)
{
    throw std::invalid_argument(std::string("HR field `") + key + "` " + what);
}

// Folds a missing key and a stored null into one nullptr, so the readers need a single test for
// "no value". The pointer points into the map and is good only while that map lives unchanged.
const Json *hrModelFind(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

// Gives back the caller's own object, not a copy, so the data must outlive the reference. A null
// document reads as an empty map, which lets each field take its fallback; a list or a scalar is
// refused.
const Json &hrDocumentMap(const Json &data)
{
    // Static because a reference to it leaves the function.
    static const Json empty = Json::object();
    if (data.is_null()) {
        return empty;
    }
    if (!data.is_object()) {
        throw std::invalid_argument("an HR document must be a map");
    }
    return data;
}

namespace {

// A value the platform recognises as a timestamp wins; ISO text is tried only when the caller
// allows it. Anything else, a plain number for instance, gives nullopt instead of an exception,
// unlike the text, number and flag readers.
std::optional<Timestamp> hrReadTimestamp(const Json &map, const char *key, bool acceptText)
{
    const Json *value = hrModelFind(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (auto stamp = platform::cloud::asTimestamp(*value)) {
        return stamp;
    }
    if (acceptText && value->is_string()) {
        return Timestamp::parseIso(QString::fromStdString(value->get<std::string>()));
    }
    return std::nullopt;
}

} // namespace

std::optional<QDateTime> hrReadDate(const Json &map, const char *key, bool acceptText)
{
    const auto stamp = hrReadTimestamp(map, key, acceptText);
    // Spelled out as a conditional because the stamp may be absent; callers decide between keeping
    // nullopt and putting in a date of their own.
    return stamp ? std::optional(stamp->toDateTime()) : std::nullopt;
}

std::optional<qint64> hrReadMillis(const Json &map, const char *key, bool acceptText)
{
    const auto stamp = hrReadTimestamp(map, key, acceptText);
    return stamp ? std::optional(stamp->toMillis()) : std::nullopt;
}

Json hrTimestamp(const QDateTime &date)
{
    return platform::cloud::timestampValue(Timestamp::fromDateTime(date));
}

// The fallback stands in for a missing or null field only. A stored empty text is returned as it
// is, so contractType "" stays "" and does not become "Permanent".
QString hrReadText(const Json &map, const char *key, const QString &fallback)
{
    const Json *value = hrModelFind(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_string()) {
        hrModelReject(key, "must hold text");
    }
    return QString::fromStdString(value->get<std::string>());
}

// Tests for presence first, since the plain text reader cannot tell an absent field from one that
// holds its fallback. A stored "" therefore comes back as a set but empty optional.
std::optional<QString> hrReadOptionalText(const Json &map, const char *key)
{
    if (!hrModelFind(map, key)) {
        return std::nullopt;
    }
    return hrReadText(map, key);
}

// Integers and fractions both pass the check: a stored 3 reads as 3.0. Digits held as text are
// refused.
double hrReadNumber(const Json &map, const char *key, double fallback)
{
    const Json *value = hrModelFind(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number()) {
        hrModelReject(key, "must hold a number");
    }
    return value->get<double>();
}

// Takes JSON booleans only; a stored 1 or "true" throws instead of being converted.
bool hrReadFlag(const Json &map, const char *key, bool fallback)
{
    const Json *value = hrModelFind(map, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        hrModelReject(key, "must hold a flag");
    }
    return value->get<bool>();
}

// For fields that hold an enum name. An absent one yields the reader's default text, which the
// callers then look up in a name table; the choice of default enumerator is made there, not here.
QString hrReadName(const Json &map, const char *key)
{
    return hrReadText(map, key);
}

} // namespace detail

using namespace detail;

// The first character decides, and nothing is trimmed before that test: "=A1" counts as a formula,
// " =A1" with a leading space does not. Callers that trim later must test the trimmed form too.
bool hrLooksLikeFormula(const QString &text)
{
    if (text.isEmpty()) {
        return false;
    }
    const QChar first = text.front();
    const bool risky = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
        || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
    if (!risky) {
        return false;
    }
    bool number = false;
    // Plain signed numbers are let through: "-5" parses and is no formula, whereas "-5+A1" does
    // not parse and is one. Only the success flag matters; the parsed value is dropped.
    text.trimmed().toDouble(&number);
    return !number;
}

// The leading apostrophe makes a spreadsheet treat the cell as text, so "=A1" becomes "'=A1" and
// "-5" stays as it is. Applying it twice adds nothing, because the result no longer begins with
// one of the tested characters.
QString hrSpreadsheetSafe(const QString &text)
{
    return hrLooksLikeFormula(text) ? QLatin1Char('\'') + text : text;
}

// An empty result means the name is accepted; callers test for that, not for a flag.
QString hrNameRefusal(const QString &name)
{
    return hrLooksLikeFormula(name)
        ? QStringLiteral("A name cannot begin with =, +, -, @, a tab or a carriage return: spreadsheet programs "
                         "would run it as a formula")
        : QString();
}

namespace {

// One entry that is not text fails the whole list, so a damaged list is never silently shortened.
// Missing and null both read as an empty list.
QStringList hrModelTextList(const Json &map, const char *key)
{
    const auto it = map.find(key);
    QStringList out;
    if (it == map.end() || it->is_null()) {
        return out;
    }
    if (!it->is_array()) {
        throw std::invalid_argument(std::string("HR field `") + key + "` must hold a list of texts");
    }
    for (const Json &entry : *it) {
        if (!entry.is_string()) {
            throw std::invalid_argument(std::string("HR field `") + key + "` must hold a list of texts");
        }
        out << QString::fromStdString(entry.get<std::string>());
    }
    return out;
}

Json hrModelTexts(const QStringList &texts)
{
    // Starts as an array because a default Json is null; an empty list must be stored as [].
    Json list = Json::array();
    for (const QString &text : texts) {
        list.push_back(text.toStdString());
    }
    return list;
}

// An unset value writes no key, not a null. The readers treat both alike, so the value comes back
// as nullopt.
void hrModelPutOptional(Json &doc, const char *key, const std::optional<QString> &value)
{
    if (value) {
        doc[key] = value->toStdString();
    }
}

void hrModelPutOptional(Json &doc, const char *key, const std::optional<QDateTime> &value)
{
    if (value) {
        doc[key] = hrTimestamp(*value);
    }
}

// Time comes from the shared Clock, so fallback dates follow the same clock as other code that
// uses it. A record without its date gets a new "now" on each read.
QDateTime hrModelNow()
{
    return Clock::instance().now();
}

// The enumerator's number is the index, so a table must list its names in the enumerators' order.
// A value outside the table, including a negative one that wraps to a huge size_t, gives an empty
// text instead of reading past the end.
template<typename E, size_t N> QString hrModelEnumName(E value, const char *const (&names)[N])
{
    const auto index = size_t(value);
    return index < N ? QString::fromLatin1(names[index]) : QString();
}

// The reverse lookup is exact and case-sensitive: with the ratings table "below" gives index 3,
// while "Below" gives the fallback.
template<typename E, size_t N> E hrModelEnumFrom(const QString &name, const char *const (&names)[N], E fallback)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i])) {
            return E(i);
        }
    }
    return fallback;
}

// These names are the stored form. Renaming one makes existing records fall back to a default, and
// a change in the enumerators' order must be made here as well, or values are written under the
// wrong name.
const char *const kHrEmployeeStatusNames[] = {"active", "probation", "resigned", "terminated", "transferred", "onLeave"};
const char *const kHrEmploymentNames[] = {"permanent", "contract", "partTime", "temporary", "intern", "guest", "custom"};
// Must stay parallel to the names above: the same index has to mean the same type. These texts
// also reach storage, through an employee's contractType.
const char *const kHrEmploymentLabels[] = {"Permanent", "Contract", "Part Time", "Temporary", "Intern", "Guest", "Custom"};
const char *const kHrLeadSourceNames[] = {"walkIn", "website", "phone", "whatsapp", "referral", "other"};
const char *const kHrLeadStatusNames[] = {"newLead",  "contacted", "counselling", "documentsPending",
                                          "offer",    "converted", "lost"};
const char *const kHrRatingNames[] = {"outstanding", "exceeds", "meets", "below", "poor"};

Checklist hrModelChecklist(const ChecklistKeys &keys, const Json &map, const char *key)
{
    const auto it = map.find(key);
    // The type is checked here because ChecklistKeys::fromMap accepts a non-map quietly and would
    // turn it into a list with nothing ticked.
    if (it != map.end() && !it->is_null() && !it->is_object()) {
        throw std::invalid_argument(std::string("HR field `") + key + "` must hold a map");
    }
    return keys.fromMap(it == map.end() ? Json() : *it);
}

// Nullopt means valid. Length is counted after trimming, so " A " is too short and "HR" passes.
std::optional<QString> hrModelNameValidation(const QString &name, const char *kind)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QString::fromLatin1(kind) + QStringLiteral(" name is required");
    }
    if (trimmed.size() < 2) {
        return QString::fromLatin1(kind) + QStringLiteral(" name is too short");
    }
    return std::nullopt;
}

} // namespace

// ---- enumerations ----

QString employeeStatusName(EmployeeStatus status)
{
    return hrModelEnumName(status, kHrEmployeeStatusNames);
}

// Returns nullopt for unknown text instead of choosing a status, which leaves that choice to the
// caller; reading an employee settles on active.
std::optional<EmployeeStatus> employeeStatusFromName(const QString &name)
{
    for (size_t i = 0; i < std::size(kHrEmployeeStatusNames); ++i) {
        if (name == QLatin1String(kHrEmployeeStatusNames[i])) {
            return EmployeeStatus(i);
        }
    }
    return std::nullopt;
}

// Built once and shared, so the reference stays good between calls. A type left out of this list
// cannot be matched by its exact name or label in parse().
const std::vector<EmploymentType> &EmploymentTypeX::values()
{
    static const std::vector<EmploymentType> all {EmploymentType::permanent, EmploymentType::contract,
                                                  EmploymentType::partTime,  EmploymentType::temporary,
                                                  EmploymentType::intern,    EmploymentType::guest,
                                                  EmploymentType::custom};
    return all;
}

QString EmploymentTypeX::name(EmploymentType type)
{
    return hrModelEnumName(type, kHrEmploymentNames);
}

QString EmploymentTypeX::label(EmploymentType type)
{
    return hrModelEnumName(type, kHrEmploymentLabels);
}

// Accepts a stored name, a label or free text. An exact match is tried first; after that,
// lower-cased fragments are tested in a fixed order and the first hit wins, so "Full-time
// contract" is a contract and "Temporary part-time" is part time. Reordering the tests changes how
// such mixed texts are read.
EmploymentType EmploymentTypeX::parse(const QString &raw)
{
    for (EmploymentType type : values()) {
        if (raw == name(type) || raw == label(type)) {
            return type;
        }
    }
    const QString lower = raw.toLower();
    if (lower.contains(QLatin1String("contract"))) {
        return EmploymentType::contract;
    }
    if (lower.contains(QLatin1String("part"))) {
        return EmploymentType::partTime;
    }
    if (lower.contains(QLatin1String("temp"))) {
        return EmploymentType::temporary;
    }
    if (lower.contains(QLatin1String("intern"))) {
        return EmploymentType::intern;
    }
    if (lower.contains(QLatin1String("guest"))) {
        return EmploymentType::guest;
    }
    // Empty text counts as permanent, not custom. "full" is tested after the other kinds so that
    // it decides only when none of them is mentioned.
    if (lower.isEmpty() || lower.contains(QLatin1String("permanent")) || lower.contains(QLatin1String("full"))) {
        return EmploymentType::permanent;
    }
    // Text that matches nothing, such as "Consultant", becomes custom; the employee reader can
    // then keep the wording as the custom label.
    return EmploymentType::custom;
}

QString leadSourceName(LeadSource source)
{
    return hrModelEnumName(source, kHrLeadSourceNames);
}

QString leadStatusName(LeadStatus status)
{
    return hrModelEnumName(status, kHrLeadStatusNames);
}

QString performanceRatingName(PerformanceRating rating)
{
    return hrModelEnumName(rating, kHrRatingNames);
}

// ---- checklists ----

bool Checklist::value(const QString &key) const
{
    // A key that is not in the list reads as not done, the same as one stored as false.
    for (const auto &[name, done] : m_items) {
        if (name == key) {
            return done;
        }
    }
    return false;
}

// Overwrites in place or appends, so a key set through here occurs once and keeps its position.
void Checklist::set(const QString &key, bool done)
{
    for (auto &[name, flag] : m_items) {
        if (name == key) {
            flag = done;
            return;
        }
    }
    m_items.emplace_back(key, done);
}

Json Checklist::toJson() const
{
    Json map = Json::object();
    for (const auto &[name, done] : m_items) {
        map[name.toStdString()] = done;
    }
    return map;
}

// Lists each known key as false, so a fresh checklist shows its open steps instead of having no
// entries.
Checklist ChecklistKeys::empty() const
{
    Checklist list;
    for (const QString &key : all) {
        list.set(key, false);
    }
    return list;
}

// Lays the stored values over a full list of open steps. For the joining keys, {"offerAccepted":
// true, "extra": 1} gives seven entries: the six known ones with only offerAccepted done, plus
// "extra" as false because 1 is not a boolean. Unknown keys are kept, so they survive a later
// save.
Checklist ChecklistKeys::fromMap(const Json &raw) const
{
    Checklist list = empty();
    if (raw.is_object()) {
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            list.set(QString::fromStdString(it.key()), it->is_boolean() && it->get<bool>());
        }
    }
    return list;
}

// Only the known keys count; additional entries neither help nor block completion. With no known
// keys the answer is true.
bool ChecklistKeys::isComplete(const Checklist &checklist) const
{
    for (const QString &key : all) {
        if (!checklist.value(key)) {
            return false;
        }
    }
    return true;
}

// The texts are the keys used in stored documents. After a rename, a stored tick stays under the
// old key as an additional entry and the new key reads as open.
const ChecklistKeys &joiningChecklistKeys()
{
    static const ChecklistKeys keys {{QStringLiteral("offerAccepted"), QStringLiteral("identityVerified"),
                                      QStringLiteral("bankDetailsCollected"), QStringLiteral("documentsSubmitted"),
                                      QStringLiteral("orientationDone"), QStringLiteral("systemAccessGranted")}};
    return keys;
}

const ChecklistKeys &relievingChecklistKeys()
{
    static const ChecklistKeys keys {{QStringLiteral("assetsReturned"), QStringLiteral("clearanceAccounts"),
                                      QStringLiteral("clearanceIt"), QStringLiteral("knowledgeTransfer"),
                                      QStringLiteral("exitInterview"), QStringLiteral("relievingLetterIssued")}};
    return keys;
}

// ---- employees ----

QString HrEmployee::fullName() const
{
    // The outer trim removes the joining space when one part is empty: "Mia" and "" give "Mia".
    return (firstName + QLatin1Char(' ') + lastName).trimmed();
}

// The free label applies to the custom type only; a blank one falls back to "Custom", so a custom
// employee is not left without a label.
QString HrEmployee::employmentLabel() const
{
    if (employmentType == EmploymentType::custom && !customEmploymentLabel.trimmed().isEmpty()) {
        return customEmploymentLabel.trimmed();
    }
    return EmploymentTypeX::label(employmentType);
}

// Reports the first failed check only, in the order below; nullopt means the employee is valid.
std::optional<QString> HrEmployee::validate() const
{
    if (employeeCode.trimmed().isEmpty()) {
        return QStringLiteral("Employee code is required");
    }
    if (firstName.trimmed().isEmpty()) {
        return QStringLiteral("First name is required");
    }
    for (const QString *name : {&firstName, &lastName}) {
        // Both forms are needed. "\tAmy" is caught only untrimmed, since trimming removes the tab;
        // " =A1" is caught only trimmed, since the space hides the equals sign.
        for (const QString &form : {*name, name->trimmed()}) {
            if (const QString refusal = hrNameRefusal(form); !refusal.isEmpty()) {
                return refusal;
            }
        }
    }
    if (department.trimmed().isEmpty()) {
        return QStringLiteral("Department is required");
    }
    if (designation.trimmed().isEmpty()) {
        return QStringLiteral("Designation is required");
    }
    // Email is optional, and a filled one is only checked for an @ sign, not for a full address.
    if (!email.trimmed().isEmpty() && !email.contains(QLatin1Char('@'))) {
        return QStringLiteral("Valid email is required");
    }
    return std::nullopt;
}

// Each field goes through a strict reader, so the first one of the wrong type throws and no
// half-read employee is returned. Dates here may also be ISO text.
HrEmployee HrEmployee::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    HrEmployee e;
    e.id = id;
    e.schoolId = hrReadText(m, "schoolId");
    e.employeeCode = hrReadText(m, "employeeCode");
    e.firstName = hrReadText(m, "firstName");
    e.lastName = hrReadText(m, "lastName");
    e.email = hrReadText(m, "email");
    e.phone = hrReadText(m, "phone");
    e.department = hrReadText(m, "department");
    e.designation = hrReadText(m, "designation");
    // A missing or unreadable joining date becomes the current time, and saving the employee
    // afterwards stores that time.
    e.joiningDate = hrReadDate(m, "joiningDate", true).value_or(hrModelNow());
    e.status = employeeStatusFromName(hrReadName(m, "status")).value_or(EmployeeStatus::active);
    e.dateOfBirth = hrReadDate(m, "dateOfBirth", true);
    e.gender = hrReadOptionalText(m, "gender");
    e.address = hrReadOptionalText(m, "address");
    e.emergencyContactName = hrReadOptionalText(m, "emergencyContactName");
    e.emergencyContactPhone = hrReadOptionalText(m, "emergencyContactPhone");
    e.experienceYears = hrReadNumber(m, "experienceYears");
    e.education = hrModelTextList(m, "education");
    e.identityProofType = hrReadOptionalText(m, "identityProofType");
    e.identityProofNumber = hrReadOptionalText(m, "identityProofNumber");
    e.contractType = hrReadText(m, "contractType", QStringLiteral("Permanent"));
    // Without an employmentType the type is derived from contractType. For "Visiting faculty"
    // parse() finds no match and gives custom; with neither field present, the default "Permanent"
    // gives permanent.
    const auto storedType = hrReadOptionalText(m, "employmentType");
    e.employmentType = EmploymentTypeX::parse(storedType ? *storedType : e.contractType);
    // A stored label wins even when empty. Otherwise a custom type takes over the contractType
    // text, so "Visiting faculty" is not lost when the type itself only says custom.
    const auto customLabel = hrReadOptionalText(m, "customEmploymentLabel");
    e.customEmploymentLabel = customLabel ? *customLabel
                                          : (e.employmentType == EmploymentType::custom ? e.contractType : QString());
    e.probationEndDate = hrReadDate(m, "probationEndDate", true);
    e.resignationDate = hrReadDate(m, "resignationDate", true);
    e.transferToSchoolId = hrReadOptionalText(m, "transferToSchoolId");
    e.bankAccount = hrReadOptionalText(m, "bankAccount");
    e.ifsc = hrReadOptionalText(m, "ifsc");
    e.pfNumber = hrReadOptionalText(m, "pfNumber");
    e.esiNumber = hrReadOptionalText(m, "esiNumber");
    e.panNumber = hrReadOptionalText(m, "panNumber");
    e.digitalSignatureUrl = hrReadOptionalText(m, "digitalSignatureUrl");
    e.documentUrls = hrModelTextList(m, "documentUrls");
    e.userId = hrReadOptionalText(m, "userId");
    e.teacherId = hrReadOptionalText(m, "teacherId");
    e.staffId = hrReadOptionalText(m, "staffId");
    e.notes = hrReadOptionalText(m, "notes");
    e.joiningChecklist = hrModelChecklist(joiningChecklistKeys(), m, "joiningChecklist");
    e.joiningVerified = hrReadFlag(m, "joiningVerified", false);
    e.joiningVerifiedAt = hrReadDate(m, "joiningVerifiedAt", true);
    e.relievingChecklist = hrModelChecklist(relievingChecklistKeys(), m, "relievingChecklist");
    e.relievingApproved = hrReadFlag(m, "relievingApproved", false);
    e.relievingApprovedAt = hrReadDate(m, "relievingApprovedAt", true);
    e.relievingApprovedBy = hrReadOptionalText(m, "relievingApprovedBy");
    return e;
}

// Required fields are written even when empty, optional ones only when set. Field names must match
// those in fromFirestore, or a saved value reads back as absent.
Json HrEmployee::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    d["employeeCode"] = employeeCode.toStdString();
    d["firstName"] = firstName.toStdString();
    d["lastName"] = lastName.toStdString();
    d["email"] = email.toStdString();
    d["phone"] = phone.toStdString();
    d["department"] = department.toStdString();
    d["designation"] = designation.toStdString();
    d["joiningDate"] = hrTimestamp(joiningDate);
    d["status"] = employeeStatusName(status).toStdString();
    hrModelPutOptional(d, "dateOfBirth", dateOfBirth);
    hrModelPutOptional(d, "gender", gender);
    hrModelPutOptional(d, "address", address);
    hrModelPutOptional(d, "emergencyContactName", emergencyContactName);
    hrModelPutOptional(d, "emergencyContactPhone", emergencyContactPhone);
    d["experienceYears"] = experienceYears;
    d["education"] = hrModelTexts(education);
    hrModelPutOptional(d, "identityProofType", identityProofType);
    hrModelPutOptional(d, "identityProofNumber", identityProofNumber);
    // The readable label goes here and the enum name into employmentType: a custom "Visiting
    // faculty" is stored as that text plus "custom". Text derived from contractType on reading is
    // thereby written back in the same form.
    d["contractType"] = employmentLabel().toStdString();
    d["employmentType"] = EmploymentTypeX::name(employmentType).toStdString();
    d["customEmploymentLabel"] = customEmploymentLabel.toStdString();
    hrModelPutOptional(d, "probationEndDate", probationEndDate);
    hrModelPutOptional(d, "resignationDate", resignationDate);
    hrModelPutOptional(d, "transferToSchoolId", transferToSchoolId);
    hrModelPutOptional(d, "bankAccount", bankAccount);
    hrModelPutOptional(d, "ifsc", ifsc);
    hrModelPutOptional(d, "pfNumber", pfNumber);
    hrModelPutOptional(d, "esiNumber", esiNumber);
    hrModelPutOptional(d, "panNumber", panNumber);
    hrModelPutOptional(d, "digitalSignatureUrl", digitalSignatureUrl);
    d["documentUrls"] = hrModelTexts(documentUrls);
    hrModelPutOptional(d, "userId", userId);
    hrModelPutOptional(d, "teacherId", teacherId);
    hrModelPutOptional(d, "staffId", staffId);
    hrModelPutOptional(d, "notes", notes);
    // An employee built without a checklist is stored with the full set of open steps. A list that
    // has entries is written as it stands, unknown keys included.
    d["joiningChecklist"] = (joiningChecklist.isEmpty() ? joiningChecklistKeys().empty() : joiningChecklist).toJson();
    d["joiningVerified"] = joiningVerified;
    hrModelPutOptional(d, "joiningVerifiedAt", joiningVerifiedAt);
    d["relievingChecklist"]
        = (relievingChecklist.isEmpty() ? relievingChecklistKeys().empty() : relievingChecklist).toJson();
    d["relievingApproved"] = relievingApproved;
    hrModelPutOptional(d, "relievingApprovedAt", relievingApprovedAt);
    hrModelPutOptional(d, "relievingApprovedBy", relievingApprovedBy);
    // A marker for the store to replace with its own time, so the value does not depend on this
    // machine's clock. The readers here do not load it.
    d["updatedAt"] = platform::cloud::serverTimestamp();
    return d;
}

// ---- masters ----

std::optional<QString> HrDepartment::validate() const
{
    return hrModelNameValidation(name, "Department");
}

HrDepartment HrDepartment::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    // Filled by position, so the order must follow the struct's declaration. Several neighbours
    // are texts, and swapping two of them would still compile. A department without an active flag
    // counts as active.
    return HrDepartment {id,
                         hrReadText(m, "schoolId"),
                         hrReadText(m, "name"),
                         hrReadText(m, "code"),
                         hrReadFlag(m, "active", true),
                         hrReadText(m, "description")};
}

Json HrDepartment::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    // Trimmed on writing, in line with validate(), which judges the trimmed name; reading leaves
    // stored spaces alone.
    d["name"] = name.trimmed().toStdString();
    d["code"] = code.trimmed().toStdString();
    d["active"] = active;
    d["description"] = description.trimmed().toStdString();
    d["updatedAt"] = platform::cloud::serverTimestamp();
    return d;
}

std::optional<QString> HrDesignation::validate() const
{
    return hrModelNameValidation(name, "Designation");
}

HrDesignation HrDesignation::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    // Positional again: departmentId stands before description here, and both are texts, so the
    // compiler would not notice an exchange.
    return HrDesignation {id,
                          hrReadText(m, "schoolId"),
                          hrReadText(m, "name"),
                          hrReadText(m, "code"),
                          hrReadFlag(m, "active", true),
                          hrReadText(m, "departmentId"),
                          hrReadText(m, "description")};
}

Json HrDesignation::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    d["name"] = name.trimmed().toStdString();
    d["code"] = code.trimmed().toStdString();
    d["active"] = active;
    // Stored exactly as held, unlike the typed texts around it, because it is a reference that has
    // to match an id.
    d["departmentId"] = departmentId.toStdString();
    d["description"] = description.trimmed().toStdString();
    d["updatedAt"] = platform::cloud::serverTimestamp();
    return d;
}

// ---- documents ----

HrDocument HrDocument::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    HrDocument doc;
    doc.id = id;
    doc.schoolId = hrReadText(m, "schoolId");
    doc.title = hrReadText(m, "title");
    doc.category = hrReadText(m, "category", QStringLiteral("other"));
    doc.ownerType = hrReadText(m, "ownerType", QStringLiteral("employee"));
    doc.ownerId = hrReadText(m, "ownerId");
    // A url that is present and not null wins, even an empty one; only otherwise is downloadUrl
    // read. Saving writes the result under url alone.
    const bool hasUrl = m.contains("url") && !m.at("url").is_null();
    doc.url = hasUrl ? hrReadOptionalText(m, "url") : hrReadOptionalText(m, "downloadUrl");
    doc.storagePath = hrReadOptionalText(m, "storagePath");
    // The shape is checked but the content is not: whatever the map holds is carried along and
    // written back by toFirestore.
    if (const auto meta = m.find("meta"); meta != m.end() && !meta->is_null()) {
        if (!meta->is_object()) {
            throw std::invalid_argument("HR field `meta` must hold a map");
        }
        doc.meta = *meta;
    }
    // ISO text is not accepted for this record's dates, unlike an employee's: a createdAt held as
    // text reads as absent and becomes the current time.
    doc.createdAt = hrReadDate(m, "createdAt", false).value_or(hrModelNow());
    doc.verified = hrReadFlag(m, "verified", false);
    doc.verifiedBy = hrReadOptionalText(m, "verifiedBy");
    doc.verifiedAt = hrReadDate(m, "verifiedAt", false);
    return doc;
}

Json HrDocument::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    d["title"] = title.toStdString();
    d["category"] = category.toStdString();
    d["ownerType"] = ownerType.toStdString();
    d["ownerId"] = ownerId.toStdString();
    hrModelPutOptional(d, "url", url);
    hrModelPutOptional(d, "storagePath", storagePath);
    // Writes an empty map when there is no metadata, because the reader refuses other non-null
    // types.
    d["meta"] = meta.is_object() ? meta : Json::object();
    d["createdAt"] = hrTimestamp(createdAt);
    d["verified"] = verified;
    hrModelPutOptional(d, "verifiedBy", verifiedBy);
    hrModelPutOptional(d, "verifiedAt", verifiedAt);
    return d;
}

// ---- leads and reviews ----

CrmLead CrmLead::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    CrmLead lead;
    lead.id = id;
    lead.schoolId = hrReadText(m, "schoolId");
    lead.parentName = hrReadText(m, "parentName");
    lead.phone = hrReadText(m, "phone");
    lead.email = hrReadOptionalText(m, "email");
    lead.studentName = hrReadOptionalText(m, "studentName");
    lead.classInterested = hrReadOptionalText(m, "classInterested");
    // Unknown or missing text does not fail the lead: the source becomes other and, below, the
    // status becomes newLead.
    lead.source = hrModelEnumFrom(hrReadName(m, "source"), kHrLeadSourceNames, LeadSource::other);
    lead.status = hrModelEnumFrom(hrReadName(m, "status"), kHrLeadStatusNames, LeadStatus::newLead);
    lead.assignedTo = hrReadOptionalText(m, "assignedTo");
    lead.nextFollowUp = hrReadDate(m, "nextFollowUp", false);
    lead.notes = hrModelTextList(m, "notes");
    lead.documentsVerified = hrReadFlag(m, "documentsVerified", false);
    lead.archived = hrReadFlag(m, "archived", false);
    lead.createdAt = hrReadDate(m, "createdAt", false).value_or(hrModelNow());
    return lead;
}

Json CrmLead::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    d["parentName"] = parentName.toStdString();
    d["phone"] = phone.toStdString();
    hrModelPutOptional(d, "email", email);
    hrModelPutOptional(d, "studentName", studentName);
    hrModelPutOptional(d, "classInterested", classInterested);
    // Uses the same table as the reader, so a value written here reads back as the same
    // enumerator.
    d["source"] = leadSourceName(source).toStdString();
    d["status"] = leadStatusName(status).toStdString();
    hrModelPutOptional(d, "assignedTo", assignedTo);
    hrModelPutOptional(d, "nextFollowUp", nextFollowUp);
    d["notes"] = hrModelTexts(notes);
    d["documentsVerified"] = documentsVerified;
    d["archived"] = archived;
    d["createdAt"] = hrTimestamp(createdAt);
    d["updatedAt"] = platform::cloud::serverTimestamp();
    return d;
}

PerformanceReview PerformanceReview::fromFirestore(const QString &id, const Json &data)
{
    const Json &m = hrDocumentMap(data);
    PerformanceReview review;
    review.id = id;
    review.schoolId = hrReadText(m, "schoolId");
    review.employeeId = hrReadText(m, "employeeId");
    review.employeeName = hrReadText(m, "employeeName");
    review.period = hrReadText(m, "period");
    // A missing or unrecognised rating reads as meets, the middle of the five.
    review.rating = hrModelEnumFrom(hrReadName(m, "rating"), kHrRatingNames, PerformanceRating::meets);
    if (const auto kpis = m.find("kpis"); kpis != m.end() && !kpis->is_null()) {
        if (!kpis->is_object()) {
            throw std::invalid_argument("HR field `kpis` must hold a map");
        }
        for (auto it = kpis->begin(); it != kpis->end(); ++it) {
            // One value that is not a number rejects the whole review, so no figure is dropped
            // unnoticed. Whole numbers are accepted and widened: 4 is held as 4.0.
            if (!it->is_number()) {
                throw std::invalid_argument("HR field `kpis` must hold numbers");
            }
            review.kpis.emplace_back(QString::fromStdString(it.key()), it->get<double>());
        }
    }
    review.reviewerId = hrReadText(m, "reviewerId");
    review.comments = hrReadOptionalText(m, "comments");
    review.promotionRecommended = hrReadFlag(m, "promotionRecommended", false);
    review.trainingNeeds = hrModelTextList(m, "trainingNeeds");
    review.createdAt = hrReadDate(m, "createdAt", false).value_or(hrModelNow());
    return review;
}

Json PerformanceReview::toFirestore() const
{
    Json d = Json::object();
    d["schoolId"] = schoolId.toStdString();
    d["employeeId"] = employeeId.toStdString();
    d["employeeName"] = employeeName.toStdString();
    d["period"] = period.toStdString();
    d["rating"] = performanceRatingName(rating).toStdString();
    // Begins as an object so that a review without figures stores {} and not null. The figures are
    // held as pairs, so if a key occurs twice the later value replaces the earlier one.
    Json kpiMap = Json::object();
    for (const auto &[key, value] : kpis) {
        kpiMap[key.toStdString()] = value;
    }
    d["kpis"] = kpiMap;
    d["reviewerId"] = reviewerId.toStdString();
    hrModelPutOptional(d, "comments", comments);
    d["promotionRecommended"] = promotionRecommended;
    d["trainingNeeds"] = hrModelTexts(trainingNeeds);
    // Always written from the record, so a creation time filled in while reading becomes permanent
    // with the next save.
    d["createdAt"] = hrTimestamp(createdAt);
    return d;
}

} // namespace veltra::hr
