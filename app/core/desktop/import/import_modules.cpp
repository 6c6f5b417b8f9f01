/*
 * Defines what can be imported and the rules each kind of row goes through. A definition bundles
 * functions that a caller finds by key: one brings column aliases to standard names, one refuses
 * rows, one maps a row to a stored record, and for parents one links records to students. The
 * functions share null-tolerant field readers, and the mappers expect the standard names, so
 * aliases have to be resolved before checking and mapping. Definitions live in one map for the
 * whole process, which stays empty until the bootstrap or another registration fills it.
 */
#include "core/desktop/import/import_module_registry.h"

#include "core/desktop/import/import_time_slice.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace veltra::desktop {

using database::LocalEntityType;

namespace {

// Built on first use, so a registration during static initialisation in another source file would
// still find a constructed map.
std::map<QString, std::shared_ptr<const ImportModuleDefinition>> &moduleRegistryMap()
{
    static std::map<QString, std::shared_ptr<const ImportModuleDefinition>> modules;
    return modules;
}

std::string moduleStd(const QString &text)
{
    return text.toStdString();
}

// Folds a missing key and a null into one case for the readers below. The pointer refers into the
// row itself, so use it before the row is changed or destroyed.
const Json *moduleField(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it == row.end() || it->is_null() ? nullptr : &*it;
}

// Present means not null; an empty or blank text still counts.
bool modulePresent(const Json &row, const char *key)
{
    return moduleField(row, key) != nullptr;
}

// The first value among the keys that holds text (trimmed, not empty), trimmed.
std::optional<QString> moduleTake(const Json &row, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (const Json *value = moduleField(row, key)) {
            const QString text = importValueText(*value).trimmed();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

// Leaves the target untouched when no key holds text. A value that is found is stored as trimmed
// text whatever its kind was, so the number 1024 becomes "1024". Callers list the target itself
// first, which lets a filled standard field win over its aliases.
void moduleAssignTake(Json &row, const char *target, std::initializer_list<const char *> keys)
{
    if (const auto value = moduleTake(row, keys)) {
        row[target] = moduleStd(*value);
    }
}

// The first field that is present with a text that is not empty (untrimmed) passes the row.
std::optional<QString> moduleRequireOne(const Json &row, std::initializer_list<const char *> keys, const char *message)
{
    for (const char *key : keys) {
        if (const Json *value = moduleField(row, key); value && !importValueText(*value).isEmpty()) {
            return std::nullopt;
        }
    }
    return QString::fromUtf8(message);
}

// row[key] ?? fallback.
Json moduleOr(const Json &row, const char *key, Json fallback)
{
    // An empty text is a value here, so a gender of "" stays "" and does not become the fallback.
    const Json *value = moduleField(row, key);
    return value ? *value : std::move(fallback);
}

// Stops at the first key that is not null, even if its text is empty. With shift "" and
// shiftAssignment "Morning" the result is "", unlike moduleTake, which would go on to "Morning".
Json moduleOr(const Json &row, std::initializer_list<const char *> keys, Json fallback)
{
    for (const char *key : keys) {
        if (const Json *value = moduleField(row, key)) {
            return *value;
        }
    }
    return fallback;
}

// row[key], null when absent.
Json moduleValue(const Json &row, const char *key)
{
    const Json *value = moduleField(row, key);
    return value ? *value : Json(nullptr);
}

struct ModuleNameParts
{
    QString first;
    QString last;
};

// first = firstName ?? first word of name ?? "Unknown"; last = lastName ?? the other words of name.
ModuleNameParts moduleNameParts(const Json &row)
{
    // With name "Asha Rao Patel" and no other name fields, this gives first "Asha" and last "Rao
    // Patel". Splitting keeps empty parts, so a name of "" still yields one empty word and
    // "Unknown" is left for rows with no name at all.
    QStringList words;
    if (const Json *name = moduleField(row, "name")) {
        words = importValueText(*name).split(QLatin1Char(' '));
    }
    ModuleNameParts parts;
    if (const Json *first = moduleField(row, "firstName")) {
        parts.first = importValueText(*first);
    } else {
        parts.first = words.isEmpty() ? QStringLiteral("Unknown") : words.front();
    }
    // Each part is decided by itself: a row with firstName but no lastName still takes its last
    // name from the words after the first in name.
    if (const Json *last = moduleField(row, "lastName")) {
        parts.last = importValueText(*last);
    } else if (words.size() > 1) {
        parts.last = words.mid(1).join(QLatin1Char(' '));
    }
    return parts;
}

// Stamps where a record came from. Mappers call it last, so a column in the file named "imported"
// or "importBatchId" cannot override the stamp. The flag adds the creation times and state fields
// for mappers that have not set them.
void moduleImportTail(Json &map, const ImportRowMapperArgs &a, bool withRecordFields)
{
    if (withRecordFields) {
        map["createdAt"] = moduleStd(a.now);
        map["updatedAt"] = moduleStd(a.now);
        map["active"] = true;
        map["archived"] = false;
    }
    map["imported"] = true;
    map["importedAt"] = moduleStd(a.now);
    map["importedBy"] = moduleStd(a.userId);
    map["importBatchId"] = moduleStd(a.batchId);
    map["sourceFileName"] = moduleStd(a.fileName);
}

// Prefers the name of the row. Otherwise it joins the parts, and trimming removes the blank left
// by a missing last name: "Asha" and "" give "Asha".
Json moduleName(const Json &row, const ModuleNameParts &parts)
{
    return moduleOr(row, "name", Json(moduleStd((parts.first + QLatin1Char(' ') + parts.last).trimmed())));
}

// Never refuses a row: 7 and " 7 " give 7, while "7 years", 2.5 and a missing value give 0.
int moduleWholeNumber(const Json &row, const char *key)
{
    const Json *value = moduleField(row, key);
    if (!value) {
        return 0;
    }
    if (value->is_number_integer()) {
        return int(value->get<qint64>());
    }
    bool ok = false;
    const int n = importValueText(*value).trimmed().toInt(&ok);
    return ok ? n : 0;
}

// Gives an array whatever the input, so a null ends up as [] in the record and "A1; A2" as
// ["A1","A2"].
Json moduleListJson(const Json &value)
{
    Json list = Json::array();
    for (const QString &item : importListOf(value)) {
        list.push_back(moduleStd(item));
    }
    return list;
}

// The date of a teacher or staff row field as local ISO-8601 text, or none when absent or unreadable.
std::optional<QString> moduleIsoDate(const Json &row, const char *key)
{
    const Json *value = moduleField(row, key);
    if (!value) {
        return std::nullopt;
    }
    // A number that came through as text (a serial day number, epoch seconds) is read as the number.
    bool numeric = false;
    const double number = importValueText(*value).trimmed().toDouble(&numeric);
    const auto date = SafeDate::tryParse(numeric ? Json(number) : *value, QString::fromLatin1(key));
    if (!date) {
        return std::nullopt;
    }
    // The wall-clock date and time the value names, kept as they are in its own zone.
    return toLocalIsoString(QDateTime(date->date(), date->time()));
}

// Teacher and staff dates must be readable: the records store them as ISO-8601 text.
std::optional<QString> moduleCheckDates(const Json &row)
{
    static const std::pair<const char *, const char *> dates[] = {{"dateOfBirth", "Date of Birth"},
                                                                  {"joiningDate", "Joining Date"}};
    for (const auto &[key, label] : dates) {
        const Json *value = moduleField(row, key);
        // A missing or blank cell passes, because a date is optional and the mappers fall back to
        // the import time. Only a cell with text that moduleIsoDate cannot read refuses the row.
        if (value && !importValueText(*value).trimmed().isEmpty() && !moduleIsoDate(row, key)) {
            // The two-argument form of arg fills both places in one pass, so a cell that itself
            // contains "%1" is shown as it is and not filled again.
            return QStringLiteral("Unreadable date in column \"%1\": \"%2\". Use dd/MM/yyyy or yyyy-MM-dd.")
                .arg(QString::fromLatin1(label), importValueText(*value).trimmed());
        }
    }
    return std::nullopt;
}

// Adds the skip entry itself, so the lists below must not name it. Order is kept, and labelOf with
// an empty key finds that last entry.
std::vector<std::pair<QString, QString>> moduleLabels(std::initializer_list<std::pair<const char *, const char *>> items)
{
    std::vector<std::pair<QString, QString>> labels;
    for (const auto &[key, label] : items) {
        labels.emplace_back(QString::fromLatin1(key), QString::fromUtf8(label));
    }
    labels.emplace_back(QString(), QStringLiteral("(Skip / Unmapped)"));
    return labels;
}

QStringList moduleKeys(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items) {
        list << QString::fromUtf8(item);
    }
    return list;
}

// ---- row mappers --------------------------------------------------------------------------------------

Json moduleStudentRow(const ImportRowMapperArgs &a)
{
    const Json &row = a.row;
    const ModuleNameParts parts = moduleNameParts(row);
    // Starting from the whole row keeps columns that have no rule here, such as bloodGroup. The
    // lines after it overwrite the standard fields, and they read from the row rather than the
    // map, so their order does not affect the values.
    Json map = row;
    map["id"] = moduleStd(a.id);
    map["schoolId"] = moduleStd(a.schoolId);
    map["name"] = moduleName(row, parts);
    map["academicYearId"] = moduleOr(row, "academicYearId", "");
    // With neither number in the row, the first eight characters of the id stand in:
    // "4f9a21c07be3" gives "4f9a21c0".
    map["admissionNumber"] = moduleOr(row, {"admissionNumber", "admissionNo"}, Json(moduleStd(a.id.left(8))));
    map["firstName"] = moduleStd(parts.first);
    map["lastName"] = moduleStd(parts.last);
    map["gender"] = moduleOr(row, "gender", "Not Specified");
    // Student dates are stored as the row holds them, without the conversion to ISO text that
    // teacher and staff dates get. A missing date becomes the import time.
    map["dateOfBirth"] = moduleOr(row, "dateOfBirth", Json(moduleStd(a.now)));
    for (const char *key : {"fatherName", "motherName", "mobile", "address", "city", "state"}) {
        map[key] = moduleOr(row, key, "");
    }
    map["country"] = moduleOr(row, "country", "India");
    for (const char *key : {"pincode", "classId", "sectionId"}) {
        map[key] = moduleOr(row, key, "");
    }
    map["admissionDate"] = moduleOr(row, "admissionDate", Json(moduleStd(a.now)));
    moduleImportTail(map, a, true);
    return map;
}

// The fields teachers and staff share, up to the employment status.
void modulePersonFields(Json &map, const ImportRowMapperArgs &a)
{
    const Json &row = a.row;
    const ModuleNameParts parts = moduleNameParts(row);
    map["id"] = moduleStd(a.id);
    map["schoolId"] = moduleStd(a.schoolId);
    map["name"] = moduleName(row, parts);
    map["employeeId"] = moduleOr(row, "employeeId", Json(moduleStd(a.id.left(8))));
    map["firstName"] = moduleStd(parts.first);
    map["lastName"] = moduleStd(parts.last);
    map["gender"] = moduleOr(row, "gender", "Not Specified");
    // The record stores ISO text, so the cell is converted here. The import time steps in for a
    // missing date and also for an unreadable one, which is why the validators refuse unreadable
    // dates beforehand; past this point such a cell would be replaced without notice.
    map["dateOfBirth"] = moduleStd(moduleIsoDate(row, "dateOfBirth").value_or(a.now));
    for (const char *key : {"email", "mobile", "address", "city", "state"}) {
        map[key] = moduleOr(row, key, "");
    }
    map["country"] = moduleOr(row, "country", "India");
    map["pincode"] = moduleOr(row, "pincode", "");
}

Json moduleTeacherRow(const ImportRowMapperArgs &a)
{
    const Json &row = a.row;
    Json map = row;
    modulePersonFields(map, a);
    map["department"] = moduleOr(row, "department", "");
    map["designation"] = moduleOr(row, "designation", "Teacher");
    map["qualification"] = moduleOr(row, "qualification", "");
    // Stored as a number, so text that is not a whole number turns into 0 rather than reaching the
    // record as text.
    map["experienceYears"] = moduleWholeNumber(row, "experienceYears");
    map["joiningDate"] = moduleStd(moduleIsoDate(row, "joiningDate").value_or(a.now));
    map["employmentStatus"] = moduleOr(row, "employmentStatus", "Full-Time");
    for (const char *key : {"emergencyContactName", "emergencyContactNumber", "emergencyContactRelation"}) {
        map[key] = moduleOr(row, key, "");
    }
    // Accepts the standard field or the shorter column name. "Maths, Physics" becomes
    // ["Maths","Physics"], and a row with neither column gets an empty array instead of null.
    map["assignedSubjectIds"] = moduleListJson(moduleOr(row, {"assignedSubjectIds", "subjects"}, nullptr));
    map["assignedClassIds"] = moduleListJson(moduleOr(row, {"assignedClassIds", "classes"}, nullptr));
    moduleImportTail(map, a, true);
    return map;
}

Json moduleStaffRow(const ImportRowMapperArgs &a)
{
    const Json &row = a.row;
    Json map = row;
    modulePersonFields(map, a);
    map["qualification"] = moduleOr(row, "qualification", "");
    map["experienceYears"] = moduleWholeNumber(row, "experienceYears");
    map["joiningDate"] = moduleStd(moduleIsoDate(row, "joiningDate").value_or(a.now));
    map["employmentStatus"] = moduleOr(row, "employmentStatus", "Full-Time");
    for (const char *key : {"emergencyContactName", "emergencyContactNumber", "emergencyContactRelation"}) {
        map[key] = moduleOr(row, key, "");
    }
    // A row without a role takes its designation, so designation "Librarian" alone gives role
    // "Librarian" as well. "Office Staff" applies when both are absent.
    map["role"] = moduleOr(row, {"role", "designation"}, "Office Staff");
    map["department"] = moduleOr(row, "department", "");
    map["designation"] = moduleOr(row, "designation", "");
    map["shift"] = moduleOr(row, {"shift", "shiftAssignment"}, "");
    moduleImportTail(map, a, true);
    return map;
}

// Uses two kinds of default: names and address parts become empty text, while contact details,
// occupations and the family id stay null when unknown. The key is written in both cases.
Json moduleParentRow(const ImportRowMapperArgs &a)
{
    const Json &row = a.row;
    Json map = row;
    map["id"] = moduleStd(a.id);
    map["schoolId"] = moduleStd(a.schoolId);
    map["parentId"] = moduleOr(row, "parentId", Json(moduleStd(a.id.left(8))));
    map["fatherName"] = moduleOr(row, "fatherName", "");
    map["fatherOccupation"] = moduleValue(row, "fatherOccupation");
    // A general mobile or email column counts as the father's when the row has no column of his
    // own. The mother's fields have no such fallback.
    map["fatherMobile"] = moduleOr(row, {"fatherMobile", "mobile"}, nullptr);
    map["fatherEmail"] = moduleOr(row, {"fatherEmail", "email"}, nullptr);
    map["motherName"] = moduleOr(row, "motherName", "");
    map["motherOccupation"] = moduleValue(row, "motherOccupation");
    map["motherMobile"] = moduleValue(row, "motherMobile");
    map["motherEmail"] = moduleValue(row, "motherEmail");
    // The contact name tries the father before the mother, as the number on the next lines does,
    // so the two tend to belong to the same person. With no name at all it stays null, whereas the
    // number becomes "".
    map["primaryContactName"] = moduleOr(row, {"primaryContactName", "fatherName", "motherName"}, nullptr);
    map["primaryContactNumber"]
        = moduleOr(row, {"primaryContactNumber", "fatherMobile", "motherMobile", "mobile"}, "");
    for (const char *key : {"address", "city", "state"}) {
        map[key] = moduleOr(row, key, "");
    }
    map["country"] = moduleOr(row, "country", "India");
    map["pincode"] = moduleOr(row, "pincode", "");
    // These are the children named in the file itself. Linking later adds the students it matches
    // to this list.
    map["linkedStudentIds"] = moduleListJson(moduleOr(row, {"linkedStudentIds", "studentIds", "children"}, nullptr));
    map["familyId"] = moduleValue(row, "familyId");
    map["communicationPreferences"] = moduleValue(row, "communicationPreferences");
    moduleImportTail(map, a, true);
    return map;
}

Json modulePlaceholderRow(const ImportRowMapperArgs &a)
{
    Json map = a.row;
    map["id"] = moduleStd(a.id);
    map["schoolId"] = moduleStd(a.schoolId);
    map["name"] = moduleOr(a.row, "name", "Unnamed");
    map["active"] = true;
    map["archived"] = false;
    map["createdAt"] = moduleStd(a.now);
    map["updatedAt"] = moduleStd(a.now);
    // The creation times and state fields are already set above, so just the import stamp is
    // added.
    moduleImportTail(map, a, false);
    return map;
}

// ---- parent linking -----------------------------------------------------------------------------------

std::optional<QString> moduleTakeFrom(const Json &doc, std::initializer_list<const char *> keys)
{
    // A document whose data is not an object counts as having no values, so it matches nothing.
    return doc.is_object() ? moduleTake(doc, keys) : std::nullopt;
}

// Two absent values are not the same. Otherwise a parent without an email would match each student
// without one.
bool moduleSame(const std::optional<QString> &a, const std::optional<QString> &b, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    return a && b && a->compare(*b, cs) == 0;
}

// The fields for a parent that has no stored document yet. A stored parent goes through the
// merging path in moduleWriteParentLinks instead.
Json moduleLinkUpdate(const Json &list, const QString &schoolId)
{
    return Json {{"linkedStudentIds", list}, {"schoolId", moduleStd(schoolId)}, {"updatedAt", platform::cloud::serverTimestamp()}};
}

// The children of an imported parent on its back-end record: a stored record keeps the children it lists and
// gains the new ones (held to the version read); a parent not stored yet gets the list.
QCoro::Task<Result<void>> moduleWriteParentLinks(std::shared_ptr<platform::DocumentStore> cloud, QString path, Json list,
                                                 QString schoolId)
{
    // Reading first decides between creating and extending. A failed read ends here, since taking
    // it for a missing document would lead to replacing a list that may already hold children.
    const auto stored = co_await cloud->get(path);
    if (!stored) {
        co_return fail(ServerFailure(stored.error().toString()));
    }
    if (!stored->exists) {
        // With merge, fields outside these three are left alone if the document has come into
        // being since the read.
        const auto written = co_await cloud->set(path, moduleLinkUpdate(list, schoolId), platform::SetOptions {.merge = true});
        if (!written) {
            co_return fail(ServerFailure(written.error().toString()));
        }
        co_return Result<void> {};
    }
    sync::StoredChange change;
    change.documents = cloud;
    change.path = path;
    change.what = QStringLiteral("parent");
    // The list is captured by value because the function runs later, inside the awaited write. It
    // builds on the document it is handed rather than on the copy read above.
    change.fieldsOf = [list](const Json &held) -> Result<Json> {
        Json children = Json::array();
        // A missing field or one that is not an array counts as an empty list.
        if (const auto it = held.find("linkedStudentIds"); it != held.end() && it->is_array()) {
            children = *it;
        }
        // Adds without removing or reordering: stored ["s1","s2"] with new ["s2","s3"] gives
        // ["s1","s2","s3"]. Running the same import again therefore adds nothing twice.
        for (const auto &id : list) {
            if (std::find(children.begin(), children.end(), id) == children.end()) {
                children.push_back(id);
            }
        }
        return Json {{"linkedStudentIds", std::move(children)}};
    };
    const auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    co_return Result<void> {};
}

// Matches each imported parent against the students of the school, puts the ids into the record
// and writes them to the stored parent. The parameters are taken by value because they must stay
// alive across the suspension points.
QCoro::Task<std::vector<Json>> moduleLinkParents(std::vector<Json> records, QString schoolId,
                                                 std::shared_ptr<platform::DocumentStore> cloud)
{
    // Without a school, records or a store there is nothing to match, and the records go back
    // unchanged.
    if (schoolId.isEmpty() || records.empty() || !cloud) {
        co_return records;
    }
    // One query serves all records. It fetches at most 2000 students, and students past that limit
    // are not compared.
    const platform::Query query = platform::Query(QStringLiteral("students"))
                                      .whereEqualTo(QStringLiteral("schoolId"), Json(moduleStd(schoolId)))
                                      .limit(2000);
    const auto students = co_await cloud->runQuery(query);
    // A failed query leaves the records unlinked but still returns them, so missing links do not
    // cost the import its rows.
    if (!students) {
        co_return records;
    }
    ImportTimeSlice slice;
    for (Json &record : records) {
        // Each record is compared with up to 2000 students, so the time slice is awaited once per
        // record rather than once per student.
        co_await slice.breathe();
        // Begins with the ids the file named, which keep their place at the front even if no
        // fetched student has them.
        QStringList linked = importListOf(moduleValue(record, "linkedStudentIds"));
        for (const platform::DocumentSnapshot &doc : students->docs) {
            // The cheap test for an id already in the list comes first; it prevents duplicates and
            // spares the field comparison.
            if (!linked.contains(doc.id) && detail::importParentMatchesStudent(record, doc.id, doc.data)) {
                linked << doc.id;
            }
        }
        Json list = Json::array();
        for (const QString &id : linked) {
            list.push_back(moduleStd(id));
        }
        record["linkedStudentIds"] = list;
        // A record may carry a second copy of its fields under "payload", and both must list the
        // same children. Testing contains first matters because indexing a non-const map would
        // create the key.
        if (record.contains("payload") && record["payload"].is_object()) {
            record["payload"]["linkedStudentIds"] = list;
        }
        const QString id = importValueText(moduleValue(record, "id"));
        // Without an id there is no document path, and an empty list has nothing to add. A stored
        // parent is therefore not touched when no child was found.
        if (!id.isEmpty() && !linked.isEmpty()) {
            const QString path = QStringLiteral("parents/") + id;
            const auto written = co_await moduleWriteParentLinks(cloud, path, list, schoolId);
            // A failed link write is reported and the loop goes on with the next parent. The
            // returned record keeps its list, so it can name children that the stored parent does
            // not have yet.
            if (!written) {
                const QString unwritten = QStringLiteral("[ImportEngine] parent link write: ") + written.error().message();
                platform::noteWatchedFailure(unwritten);
                qDebug().noquote() << unwritten;
            }
        }
    }
    co_return records;
}

// Builds a definition from a key, a title and a collection alone. The canonicalize, validator and
// linkRelationships functions stay empty, and calling an empty std::function throws, so test them
// before use.
ImportModuleDefinition modulePlaceholder(const char *key, const char *title, const char *collection)
{
    ImportModuleDefinition d;
    d.key = QString::fromLatin1(key);
    d.title = QString::fromLatin1(title);
    d.entityType = LocalEntityType::settings;
    d.collection = QString::fromLatin1(collection);
    d.fieldLabels = moduleLabels({{"name", "Name"}, {"id", "ID"}});
    d.identityFields = moduleKeys({"name", "id"});
    d.dedupeKeys = moduleKeys({"id", "name"});
    d.templateHeaders = moduleKeys({"Name", "ID"});
    d.rowMapper = modulePlaceholderRow;
    return d;
}

} // namespace

// ---- rules --------------------------------------------------------------------------------------------

namespace detail {

// Copies aliases to the standard names, leaving the alias fields in the row. Names come first,
// because the split below needs the final firstName and name.
void importPersonCanonicalize(Json &row)
{
    moduleAssignTake(row, "name", {"name", "fullName", "teacherName", "staffName"});
    moduleAssignTake(row, "firstName", {"firstName", "firstname", "fname", "givenName"});
    moduleAssignTake(row, "lastName", {"lastName", "lastname", "lname", "surname"});
    // Runs just for rows that give a full name but no first name.
    if (!moduleTake(row, {"firstName"}) && moduleTake(row, {"name"})) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        // Splitting at runs of blanks turns "Asha  Rao Patel" into "Asha" and "Rao Patel".
        // moduleTake returned text that is not blank, so there is at least one part and front() is
        // valid.
        const QStringList parts = moduleTake(row, {"name"})->split(blanks, Qt::SkipEmptyParts);
        row["firstName"] = moduleStd(parts.front());
        // A single word leaves lastName as the row had it. With more words, the rest of the name
        // replaces it.
        if (parts.size() > 1) {
            row["lastName"] = moduleStd(parts.mid(1).join(QLatin1Char(' ')));
        }
    }
    moduleAssignTake(row, "employeeId", {"employeeId", "empId", "staffId", "teacherId"});
    moduleAssignTake(row, "dateOfBirth", {"dateOfBirth", "dob", "birthDate", "dateofbirth"});
}

void importStudentCanonicalize(Json &row)
{
    // The shared rules for names, employee id and birth date run first; the lines below add what
    // is particular to students.
    importPersonCanonicalize(row);
    moduleAssignTake(row, "admissionNumber", {"admissionNumber", "admissionNo", "admission", "admNo", "admission_number"});
    // moduleAssignTake has already dealt with an admissionNo that holds text, so this is reached
    // when it is present but blank. The blank value is then copied so that both fields agree.
    if (!modulePresent(row, "admissionNumber") && modulePresent(row, "admissionNo")) {
        row["admissionNumber"] = row["admissionNo"];
    }
}

// The standard names set here are the ones that the parent validator, the duplicate keys and the
// student matching look up.
void importParentCanonicalize(Json &row)
{
    moduleAssignTake(row, "fatherName", {"fatherName", "father", "papa"});
    moduleAssignTake(row, "motherName", {"motherName", "mother", "mama"});
    // The order is the preference: a dedicated contact number, then the general ones, then the
    // father's, then the mother's. A row with just motherMobile ends up with that number as its
    // primary contact.
    moduleAssignTake(row, "primaryContactNumber", {"primaryContactNumber", "mobile", "phone", "fatherMobile", "motherMobile"});
    moduleAssignTake(row, "admissionNumber", {"admissionNumber", "admissionNo", "studentAdmission"});
    moduleAssignTake(row, "studentId", {"studentId", "childId", "linkedStudentId"});
    moduleAssignTake(row, "familyId", {"familyId", "family_id", "familyCode"});
}

bool importParentMatchesStudent(const Json &parent, const QString &studentDocId, const Json &student)
{
    // moduleTake yields one value per group, the first that holds text. A parent with a primary
    // contact number is thus compared by that number alone, and the father's and mother's numbers
    // are not tried.
    const auto admission = moduleTakeFrom(parent, {"admissionNumber", "admissionNo", "studentAdmissionNo"});
    const auto studentId = moduleTakeFrom(parent, {"studentId", "childId", "linkedStudentId"});
    const auto mobile = moduleTakeFrom(parent, {"primaryContactNumber", "fatherMobile", "motherMobile", "mobile"});
    const auto email = moduleTakeFrom(parent, {"fatherEmail", "motherEmail", "email"});
    const auto family = moduleTakeFrom(parent, {"familyId", "family_id"});
    const auto father = moduleTakeFrom(parent, {"fatherName"});
    const auto mother = moduleTakeFrom(parent, {"motherName"});

    // The id in the file may be the document's own id or the id field stored inside the document,
    // so both are compared.
    if (studentId && (*studentId == studentDocId || moduleSame(studentId, moduleTakeFrom(student, {"id"})))) {
        return true;
    }
    // One agreeing value is enough, except for the parents' names, where father and mother must
    // both agree because a single name is often shared. Email and names ignore case. Numbers are
    // compared as text, so "98765 43210" does not match "9876543210".
    return moduleSame(admission, moduleTakeFrom(student, {"admissionNumber", "admissionNo"}))
        || moduleSame(family, moduleTakeFrom(student, {"familyId", "family_id"}))
        || moduleSame(mobile, moduleTakeFrom(student, {"mobile", "alternateMobile", "fatherMobile"}))
        || moduleSame(email, moduleTakeFrom(student, {"email"}), Qt::CaseInsensitive)
        || (moduleSame(father, moduleTakeFrom(student, {"fatherName"}), Qt::CaseInsensitive)
            && moduleSame(mother, moduleTakeFrom(student, {"motherName"}), Qt::CaseInsensitive));
}

} // namespace detail

QString importValueText(const Json &value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.is_number_float()) {
        return doubleToText(value.get<double>());
    }
    if (value.is_null()) {
        return {};
    }
    // Whole numbers come through here as well, 42 as "42", along with arrays and objects as their
    // JSON text.
    return QString::fromStdString(value.dump());
}

QStringList importListOf(const Json &value)
{
    QStringList list;
    if (value.is_null()) {
        return list;
    }
    if (value.is_array()) {
        // Items of a real list are trimmed but not split further, so ["A,B"] stays one entry.
        for (const Json &item : value) {
            const QString text = importValueText(item).trimmed();
            if (!text.isEmpty()) {
                list << text;
            }
        }
        return list;
    }
    // For text, "A1, A2;;A3" gives A1, A2 and A3. A single number such as 12 becomes the one entry
    // "12".
    static const QRegularExpression separators(QStringLiteral("[,;|]"));
    for (const QString &part : importValueText(value).trimmed().split(separators)) {
        if (!part.trimmed().isEmpty()) {
            list << part.trimmed();
        }
    }
    return list;
}

// ---- registry -----------------------------------------------------------------------------------------

QStringList ImportModuleDefinition::synonyms() const
{
    // Lower-casing here has to match the lower-casing in the lookup, or a key like "libraryMember"
    // would be stored where no search finds it. It is found under "librarymember" and
    // "librarymembers".
    const QString k = key.toLower();
    if (k == QLatin1String("student") || k == QLatin1String("teacher") || k == QLatin1String("parent")) {
        return {k, k + QLatin1Char('s')};
    }
    if (k == QLatin1String("staff")) {
        return {k, QStringLiteral("staffs")};
    }
    return {k, k + QLatin1Char('s')};
}

QString ImportModuleDefinition::labelOf(const QString &fieldKey) const
{
    for (const auto &[k, label] : fieldLabels) {
        if (k == fieldKey) {
            return label;
        }
    }
    // An unknown key comes back unchanged, so the caller has something to show for it.
    return fieldKey;
}

void ImportModuleRegistry::registerModule(ImportModuleDefinition definition)
{
    // The synonyms share one constant definition. Replacing it later does not disturb code that
    // still holds the old pointer. The synonyms are read from the shared object because the
    // parameter has been moved from.
    auto shared = std::make_shared<const ImportModuleDefinition>(std::move(definition));
    for (const QString &synonym : shared->synonyms()) {
        moduleRegistryMap()[synonym] = shared;
    }
}

std::shared_ptr<const ImportModuleDefinition> ImportModuleRegistry::of(const QString &key)
{
    // " Students " is trimmed and lower-cased to "students", the plural synonym of the student
    // module.
    const auto it = moduleRegistryMap().find(key.trimmed().toLower());
    return it == moduleRegistryMap().end() ? nullptr : it->second;
}

std::shared_ptr<const ImportModuleDefinition> ImportModuleRegistry::require(const QString &key)
{
    // For callers that cannot go on without a definition. The error quotes the key as it was
    // passed in, before trimming.
    auto module = of(key);
    if (!module) {
        throw std::logic_error(QStringLiteral("No ImportModuleDefinition for \"%1\". Register via "
                                              "ImportModuleRegistry.register / bootstrapImportModules().")
                                   .arg(key)
                                   .toStdString());
    }
    return module;
}

void bootstrapImportModules()
{
    static bool done = false;
    // Later calls return at once, so they do not overwrite a definition that was registered in the
    // meantime under the same key.
    if (done) {
        return;
    }
    done = true;

    ImportModuleDefinition student;
    student.key = QStringLiteral("student");
    student.title = QStringLiteral("Students");
    student.entityType = LocalEntityType::student;
    student.collection = QStringLiteral("students");
    student.fieldLabels = moduleLabels({{"name", "Student Name"}, {"firstName", "First Name"}, {"lastName", "Last Name"},
                                        {"admissionNumber", "Admission Number"}, {"admissionNo", "Roll / NIC ID"},
                                        {"classId", "Class"}, {"sectionId", "Section"}, {"dateOfBirth", "Date of Birth"},
                                        {"gender", "Gender"}, {"fatherName", "Father Name"}, {"motherName", "Mother Name"},
                                        {"guardianName", "Guardian"}, {"mobile", "Mobile"}, {"email", "Email"},
                                        {"address", "Address"}, {"city", "City / Village"}, {"state", "State"},
                                        {"pincode", "PIN"}, {"bloodGroup", "Blood Group"}, {"religion", "Religion"},
                                        {"category", "Category"}, {"caste", "Caste"}, {"aadhaarNumber", "Aadhaar"},
                                        {"penNumber", "PEN"}, {"nicNumber", "NIC"}, {"houseId", "House"},
                                        {"transportEnabled", "Transport"}, {"academicYearId", "Academic Session"},
                                        {"photoUrl", "Photo"}});
    // The same four fields that the validator below accepts; keep the two lists in step when
    // changing either.
    student.identityFields = moduleKeys({"firstName", "name", "admissionNumber", "admissionNo"});
    student.dedupeKeys = moduleKeys({"id", "admissionNumber", "admissionNo"});
    student.templateHeaders = moduleKeys({"Admission Number", "Student Name", "Class", "Section", "Gender",
                                          "Date of Birth", "Father Name", "Mother Name", "Mobile", "Email", "Address",
                                          "City", "State", "Pincode"});
    // Set for students alone; the other definitions keep the default of false.
    student.usesClassSection = true;
    student.canonicalize = detail::importStudentCanonicalize;
    // One of the four fields is enough, so a row with nothing but an admission number is accepted
    // and gets "Unknown" as its first name from the mapper.
    student.validator = [](const Json &row) {
        return moduleRequireOne(row, {"firstName", "name", "admissionNumber", "admissionNo"},
                                "Missing student name / first name / admission number.");
    };
    student.rowMapper = moduleStudentRow;
    ImportModuleRegistry::registerModule(std::move(student));

    ImportModuleDefinition teacher;
    teacher.key = QStringLiteral("teacher");
    teacher.title = QStringLiteral("Teachers");
    teacher.entityType = LocalEntityType::teacher;
    teacher.collection = QStringLiteral("teachers");
    teacher.fieldLabels = moduleLabels({{"employeeId", "Employee ID"}, {"firstName", "First Name"},
                                        {"lastName", "Last Name"}, {"name", "Teacher Name"}, {"gender", "Gender"},
                                        {"dateOfBirth", "Date of Birth"}, {"email", "Email"}, {"mobile", "Mobile"},
                                        {"department", "Department"}, {"designation", "Designation"},
                                        {"qualification", "Qualification"}, {"experienceYears", "Experience Years"},
                                        {"joiningDate", "Joining Date"}, {"employmentStatus", "Employment Status"},
                                        {"assignedSubjectIds", "Subjects"}, {"assignedClassIds", "Classes"},
                                        {"address", "Address"}, {"city", "City"}, {"state", "State"}, {"pincode", "PIN"}});
    // The validator below does not accept an email by itself: a row whose sole identity field is
    // email is refused.
    teacher.identityFields = moduleKeys({"firstName", "name", "employeeId", "mobile", "email"});
    teacher.dedupeKeys = moduleKeys({"id", "employeeId", "mobile", "email"});
    teacher.templateHeaders = moduleKeys({"Employee ID", "First Name", "Last Name", "Gender", "Date of Birth", "Email",
                                          "Mobile", "Department", "Designation", "Qualification", "Experience Years",
                                          "Joining Date", "Employment Status", "Address", "City", "State", "Pincode",
                                          "Subjects", "Classes"});
    teacher.canonicalize = detail::importPersonCanonicalize;
    teacher.validator = [](const Json &row) -> std::optional<QString> {
        // A missing identity is reported before the dates are looked at, so a row gets one message
        // at a time.
        if (auto missing = moduleRequireOne(row, {"firstName", "name", "employeeId", "mobile"},
                                            "Missing teacher name / employee id / mobile.")) {
            return missing;
        }
        return moduleCheckDates(row);
    };
    teacher.rowMapper = moduleTeacherRow;
    ImportModuleRegistry::registerModule(std::move(teacher));

    ImportModuleDefinition staff;
    staff.key = QStringLiteral("staff");
    staff.title = QStringLiteral("Staff");
    staff.entityType = LocalEntityType::staff;
    staff.collection = QStringLiteral("staff");
    staff.fieldLabels = moduleLabels({{"employeeId", "Employee ID"}, {"firstName", "First Name"},
                                      {"lastName", "Last Name"}, {"name", "Staff Name"}, {"role", "Role"},
                                      {"designation", "Designation"}, {"department", "Department"},
                                      {"mobile", "Mobile"}, {"email", "Email"}, {"qualification", "Qualification"},
                                      {"experienceYears", "Experience Years"}, {"joiningDate", "Joining Date"},
                                      {"employmentStatus", "Employment Status"}, {"shift", "Shift"},
                                      {"address", "Address"}, {"city", "City"}, {"state", "State"}, {"pincode", "PIN"}});
    staff.identityFields = moduleKeys({"firstName", "name", "employeeId", "mobile", "email"});
    staff.dedupeKeys = moduleKeys({"id", "employeeId", "mobile", "email"});
    staff.templateHeaders = moduleKeys({"Employee ID", "First Name", "Last Name", "Gender", "Date of Birth", "Email",
                                        "Mobile", "Role", "Designation", "Department", "Qualification",
                                        "Experience Years", "Joining Date", "Employment Status", "Address", "City",
                                        "State", "Pincode", "Shift"});
    // Staff share the name and id rules of teachers, as the aliases staffName and staffId are
    // handled there too.
    staff.canonicalize = detail::importPersonCanonicalize;
    staff.validator = [](const Json &row) -> std::optional<QString> {
        if (auto missing = moduleRequireOne(row, {"firstName", "name", "employeeId", "mobile"},
                                            "Missing staff name / employee id / mobile.")) {
            return missing;
        }
        // Needed because moduleStaffRow would otherwise put the import time in place of a date it
        // cannot read.
        return moduleCheckDates(row);
    };
    staff.rowMapper = moduleStaffRow;
    ImportModuleRegistry::registerModule(std::move(staff));

    ImportModuleDefinition parent;
    parent.key = QStringLiteral("parent");
    parent.title = QStringLiteral("Parents");
    parent.entityType = LocalEntityType::parent;
    parent.collection = QStringLiteral("parents");
    parent.fieldLabels = moduleLabels({{"parentId", "Parent ID"}, {"fatherName", "Father Name"},
                                       {"fatherMobile", "Father Mobile"}, {"fatherEmail", "Father Email"},
                                       {"fatherOccupation", "Father Occupation"}, {"motherName", "Mother Name"},
                                       {"motherMobile", "Mother Mobile"}, {"motherEmail", "Mother Email"},
                                       {"motherOccupation", "Mother Occupation"},
                                       {"primaryContactNumber", "Primary Contact"}, {"address", "Address"},
                                       {"city", "City"}, {"state", "State"}, {"pincode", "PIN"},
                                       {"admissionNumber", "Child Admission No"}, {"studentId", "Student ID"},
                                       {"familyId", "Family ID"}, {"linkedStudentIds", "Linked Students"}});
    parent.identityFields = moduleKeys({"fatherName", "motherName", "primaryContactNumber", "parentId", "fatherMobile",
                                        "motherMobile"});
    parent.dedupeKeys = moduleKeys({"id", "parentId", "primaryContactNumber", "fatherMobile", "motherMobile",
                                    "fatherEmail", "motherEmail", "familyId"});
    parent.templateHeaders = moduleKeys({"Parent ID", "Father Name", "Father Mobile", "Father Email",
                                         "Father Occupation", "Mother Name", "Mother Mobile", "Mother Email",
                                         "Primary Contact Number", "Address", "City", "State", "Pincode",
                                         "Admission Number", "Student ID", "Family ID"});
    parent.canonicalize = detail::importParentCanonicalize;
    parent.validator = [](const Json &row) {
        // motherMobile is not listed, so a row that has just that number passes because
        // canonicalize has copied it to primaryContactNumber. The validator depends on that step
        // having run.
        return moduleRequireOne(row, {"fatherName", "motherName", "primaryContactNumber", "parentId", "fatherMobile"},
                                "Missing father/mother name, parent id, or contact number.");
    };
    // Parents are the one module with a linking step, since their records name students that are
    // stored elsewhere.
    parent.linkRelationships = moduleLinkParents;
    parent.rowMapper = moduleParentRow;
    ImportModuleRegistry::registerModule(std::move(parent));

    // These five share the simple name and id rules and the settings entity type, so the
    // collection is what tells their records apart. The collection name is not a lookup key:
    // "library_members" finds nothing, "libraryMembers" does.
    ImportModuleRegistry::registerModule(modulePlaceholder("libraryMember", "Library Members", "library_members"));
    ImportModuleRegistry::registerModule(modulePlaceholder("inventoryItem", "Inventory Items", "inventory_items"));
    ImportModuleRegistry::registerModule(modulePlaceholder("transportRoute", "Transport Routes", "transport_routes"));
    ImportModuleRegistry::registerModule(modulePlaceholder("visitor", "Visitors", "visitors"));
    ImportModuleRegistry::registerModule(modulePlaceholder("vendor", "Vendors", "vendors"));
}

} // namespace veltra::desktop
