/*
 * Builds the columns a student grid can show, each with a key, a heading, a function that turns a
 * student into cell text, and defaults for visibility and width. The core columns are built once,
 * on first use; custom-field columns gather in a second list that lives as long as the process.
 * all() joins the two, and the map, the visible set and the key order are derived from it, so a
 * merge shows in later calls. Results are copies: a caller that keeps one must ask again after a
 * merge to see the new columns.
 */
#include "features/students/presentation/student_column_registry.h"

#include "veltra/foundation/safe_date.h"

#include "core/desktop/import/entity_extras_store.h"
#include "core/desktop/import/entity_custom_field_service.h"
#include "features/students/data/student_dto.h"

namespace veltra::students {

namespace {

// An absent value becomes an empty string, so its cell is blank and looks the same as a value
// stored as empty.
QString columnsOptional(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

QString columnsYesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Key and label are read as Latin-1, so a heading with characters outside that range would not
// come out right. A column that names no width gets 96; the photo asks for 56, the full name for
// 140 and the address for 160.
StudentColumnDef columnsDef(const char *key, const char *label, std::function<QString(const Student &)> value,
                            bool visible, double width = 96)
{
    return StudentColumnDef {QString::fromLatin1(key), QString::fromLatin1(label), std::move(value), visible, width};
}

// Built on the first call and shared by reference afterwards. The order written here is the order
// of all() and defaultOrder(), so moving an entry moves the default column. Callers find a column
// by its key: a renamed key no longer matches one they have kept.
const std::vector<StudentColumnDef> &columnsCore()
{
    static const std::vector<StudentColumnDef> core {
        columnsDef("photoUrl", "Photo", [](const Student &s) { return columnsOptional(s.photoUrl); }, true, 56),
        columnsDef("admissionNumber", "Admission No", [](const Student &s) { return s.admissionNumber; }, true),
        columnsDef("rollNumber", "Roll No", [](const Student &s) { return columnsOptional(s.rollNumber); }, true),
        columnsDef("fullName", "Student Name", [](const Student &s) { return s.fullName(); }, true, 140),
        columnsDef("firstName", "First Name", [](const Student &s) { return s.firstName; }, false),
        columnsDef("middleName", "Middle Name", [](const Student &s) { return columnsOptional(s.middleName); }, false),
        columnsDef("lastName", "Last Name", [](const Student &s) { return s.lastName; }, false),
        columnsDef("gender", "Gender", [](const Student &s) { return s.gender; }, true),
        columnsDef("dateOfBirth", "DOB", [](const Student &s) { return SafeDate::formatOrDash(s.dateOfBirth); }, true),
        columnsDef("bloodGroup", "Blood Group", [](const Student &s) { return columnsOptional(s.bloodGroup); }, false),
        columnsDef("category", "Category", [](const Student &s) { return columnsOptional(s.category); }, false),
        columnsDef("religion", "Religion", [](const Student &s) { return columnsOptional(s.religion); }, false),
        columnsDef("caste", "Caste", [](const Student &s) { return columnsOptional(s.caste); }, false),
        columnsDef("aadhaarNumber", "Aadhaar", [](const Student &s) { return columnsOptional(s.aadhaarNumber); }, false),
        columnsDef("penNumber", "PEN", [](const Student &s) { return columnsOptional(s.penNumber); }, false),
        columnsDef("schoolRegisterNumber", "SR No",
                   [](const Student &s) { return columnsOptional(s.schoolRegisterNumber); }, false),
        columnsDef("nicNumber", "NIC", [](const Student &s) { return columnsOptional(s.nicNumber); }, false),
        columnsDef("fatherName", "Father Name", [](const Student &s) { return s.fatherName; }, true),
        columnsDef("motherName", "Mother Name", [](const Student &s) { return s.motherName; }, false),
        columnsDef("guardianName", "Guardian", [](const Student &s) { return columnsOptional(s.guardianName); }, false),
        columnsDef("mobile", "Mobile", [](const Student &s) { return s.mobile; }, true),
        columnsDef("alternateMobile", "Alt Mobile", [](const Student &s) { return columnsOptional(s.alternateMobile); },
                   false),
        columnsDef("email", "Email", [](const Student &s) { return columnsOptional(s.email); }, false),
        columnsDef("address", "Address", [](const Student &s) { return s.address; }, false, 160),
        columnsDef("city", "City", [](const Student &s) { return s.city; }, false),
        columnsDef("state", "State", [](const Student &s) { return s.state; }, false),
        columnsDef("pincode", "PIN", [](const Student &s) { return s.pincode; }, false),
        columnsDef("classId", "Class", [](const Student &s) { return s.classId; }, true),
        columnsDef("sectionId", "Section", [](const Student &s) { return s.sectionId; }, true),
        columnsDef("houseId", "House", [](const Student &s) { return columnsOptional(s.houseId); }, false),
        columnsDef("academicYearId", "Session", [](const Student &s) { return s.academicYearId; }, false),
        columnsDef("admissionDate", "Admission Date",
                   [](const Student &s) { return SafeDate::formatOrDash(s.admissionDate); }, false),
        columnsDef("transportEnabled", "Transport", [](const Student &s) { return columnsYesNo(s.transportEnabled); },
                   false),
        columnsDef("hostelEnabled", "Hostel", [](const Student &s) { return columnsYesNo(s.hostelEnabled); }, false),
        columnsDef("status", "Status",
                   [](const Student &s) {
                       // Archived is tested first and hides the active flag: a student with both
                       // flags set reads Archived.
                       return s.archived ? QStringLiteral("Archived")
                                         : (s.active ? QStringLiteral("Active") : QStringLiteral("Inactive"));
                   },
                   true),
        columnsDef("createdAt", "Created", [](const Student &s) { return SafeDate::formatOrDash(s.createdAt); },
                   false),
        columnsDef("updatedAt", "Updated", [](const Student &s) { return SafeDate::formatOrDash(s.updatedAt); },
                   false),
    };
    return core;
}

// The one list here that changes after it is built. It is handed out by reference, so what
// mergeCustomFieldDefs() adds stays for the next call to all().
std::vector<StudentColumnDef> &columnsCustom()
{
    static std::vector<StudentColumnDef> custom;
    return custom;
}

} // namespace

std::vector<StudentColumnDef> StudentColumnRegistry::all()
{
    // A copy, so that the append below leaves the shared core list as it is.
    std::vector<StudentColumnDef> columns = columnsCore();
    columns.insert(columns.end(), columnsCustom().begin(), columnsCustom().end());
    return columns;
}

std::map<QString, StudentColumnDef> StudentColumnRegistry::byKey()
{
    std::map<QString, StudentColumnDef> map;
    for (auto &column : all()) {
        // emplace keeps the first entry of a key. Core columns come first in all(), so a custom
        // column with the key of a core one does not replace it in this map.
        map.emplace(column.key, column);
    }
    return map;
}

QSet<QString> StudentColumnRegistry::defaultVisibleKeys()
{
    // A set has no order; defaultOrder() gives the sequence of the columns.
    QSet<QString> keys;
    for (const auto &column : all()) {
        if (column.defaultVisible) {
            keys.insert(column.key);
        }
    }
    return keys;
}

QStringList StudentColumnRegistry::defaultOrder()
{
    QStringList keys;
    for (const auto &column : all()) {
        keys << column.key;
    }
    return keys;
}

void StudentColumnRegistry::mergeCustomFieldDefs(const std::vector<desktop::EntityCustomFieldDef> &definitions)
{
    auto &custom = columnsCustom();
    for (const auto &def : definitions) {
        // The check runs against the list as it grows, so keys a, b, a merged into an empty list
        // leave a and b. A key already present keeps its first label, even if the new definition
        // carries another.
        const bool known = std::any_of(custom.begin(), custom.end(),
                                       [&def](const StudentColumnDef &c) { return c.key == def.fieldKey; });
        if (known) {
            continue;
        }
        // The lambda holds its own copy of the key: the column outlives the definitions passed in,
        // so a reference to def would dangle. The value is looked up by student id and key each
        // time the cell text is asked for, and is not stored in the column.
        const QString key = def.fieldKey;
        custom.push_back(StudentColumnDef {
            key, def.label,
            [key](const Student &s) { return desktop::EntityExtrasStore::instance().get(s.id, key); }, true, 96});
    }
}

} // namespace veltra::students
