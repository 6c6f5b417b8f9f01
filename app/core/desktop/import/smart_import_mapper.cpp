/*
 * Matches the column headers of an import file to field keys and reduces spreadsheet cells to
 * plain values. Headers and aliases go through the same normalisation before they are compared,
 * first for equality and then by the longest partial match, with table order settling most ties. A
 * header that matches nothing becomes a camel-case key that the known-field test rejects. The
 * alias tables are built once on first use and stay in place, since their normalised forms point
 * back into them. Cells take a separate path, from a workbook cell to a JSON value and from there
 * to optional text.
 */
#include "core/desktop/import/smart_import_mapper.h"

#include "core/desktop/import/workbook_reader.h"
#include "veltra/foundation/number_text.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>

namespace veltra::desktop {

namespace {

// Lets the tables below be written as plain literals. The items are read as UTF-8.
QStringList mapperList(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items) {
        list << QString::fromUtf8(item);
    }
    return list;
}

// Earlier entries win when an alias occurs twice: "sr no" stands under both "admissionNumber" and
// "schoolRegisterNumber", and the header "Sr No" gives "admissionNumber". Note also that
// "admission no" leads to "admissionNumber", while "admissionNo" collects the roll number and
// student id headers. Moving an entry can therefore change where a column goes.
const ImportAliasTable &mapperStudentTable()
{
    static const ImportAliasTable table {
        {"firstName", mapperList({"first name", "firstname", "first_name", "fname", "given name", "student first name"})},
        {"lastName", mapperList({"last name", "lastname", "last_name", "lname", "surname", "family name", "student last name"})},
        {"name", mapperList({"student name", "studentname", "name", "full name", "fullname", "pupil name", "pupil",
                             "learner name", "child name"})},
        {"admissionNumber", mapperList({"admission number", "admission no", "admissionno", "admission_no", "admission sr no",
                                        "admission / sr no", "sr no", "sr number", "adm no", "adm number", "admission",
                                        "admno", "admission no.", "admn no", "admn number"})},
        {"admissionNo", mapperList({"roll number", "roll no", "rollno", "roll_no", "nic student id", "student id",
                                    "studentid", "student_id"})},
        {"classId", mapperList({"class", "class id", "classid", "class_id", "class name", "classname", "grade", "std",
                                "standard", "class studying", "present class", "current class"})},
        {"sectionId", mapperList({"section", "section id", "sectionid", "section_id", "section name", "batch", "div",
                                  "division"})},
        {"gender", mapperList({"gender", "sex"})},
        {"dateOfBirth", mapperList({"date of birth", "dob", "birth date", "birthdate", "dateofbirth", "d o b", "born on"})},
        {"mobile", mapperList({"mobile", "phone", "mobile number", "phone number", "contact", "parent mobile",
                               "contact number", "whatsapp"})},
        {"email", mapperList({"email", "e-mail", "mail", "email id", "email address"})},
        {"fatherName", mapperList({"father name", "father", "fathername", "father's name", "father s name", "papa name"})},
        {"motherName", mapperList({"mother name", "mother", "mothername", "mother's name", "mother s name", "mama name"})},
        {"guardianName", mapperList({"guardian name", "guardian", "local guardian"})},
        {"address", mapperList({"address", "residential address", "home address", "permanent address"})},
        {"city", mapperList({"city", "town", "village", "locality"})},
        {"state", mapperList({"state"})},
        {"pincode", mapperList({"pincode", "pin code", "pin", "zip", "postal code"})},
        {"bloodGroup", mapperList({"blood group", "bloodgroup", "blood", "b g"})},
        {"religion", mapperList({"religion"})},
        {"category", mapperList({"category", "caste category", "reservation"})},
        {"caste", mapperList({"caste", "sub caste"})},
        {"aadhaarNumber", mapperList({"aadhaar", "aadhar", "aadhaar number", "aadhar number", "uid"})},
        {"penNumber", mapperList({"pen", "pen number", "pen no", "permanent education number"})},
        {"schoolRegisterNumber", mapperList({"sr no", "school register", "register number"})},
        {"nicNumber", mapperList({"nic", "nic number", "nic no"})},
        {"houseId", mapperList({"house", "house name", "house id"})},
        {"photoUrl", mapperList({"photo", "photo url", "image", "profile photo"})},
        {"transportEnabled", mapperList({"transport", "transport enabled", "bus", "transport route"})},
        {"academicYearId", mapperList({"academic year", "session", "academic session", "year", "ay"})},
        {"status", mapperList({"status", "active"})},
    };
    return table;
}

// "name" stands after "firstName" and "lastName", yet the order does not weaken it: on equal
// scores mapColumn() prefers "name" and "firstName".
const ImportAliasTable &mapperTeacherTable()
{
    static const ImportAliasTable table {
        {"employeeId", mapperList({"employee id", "employeeid", "emp id", "emp no", "staff id", "teacher id", "teacher code"})},
        {"firstName", mapperList({"first name", "firstname", "fname", "given name"})},
        {"lastName", mapperList({"last name", "lastname", "lname", "surname"})},
        {"name", mapperList({"teacher name", "name", "full name", "fullname"})},
        {"gender", mapperList({"gender", "sex"})},
        {"dateOfBirth", mapperList({"date of birth", "dob", "birth date", "birthdate"})},
        {"email", mapperList({"email", "e-mail", "mail", "email id"})},
        {"mobile", mapperList({"mobile", "phone", "mobile number", "contact", "contact number"})},
        {"alternateMobile", mapperList({"alternate mobile", "alt mobile", "secondary mobile"})},
        {"address", mapperList({"address", "residential address"})},
        {"city", mapperList({"city", "town"})},
        {"state", mapperList({"state"})},
        {"pincode", mapperList({"pincode", "pin code", "pin", "zip"})},
        {"department", mapperList({"department", "dept"})},
        {"designation", mapperList({"designation", "title", "post"})},
        {"qualification", mapperList({"qualification", "education", "degree"})},
        {"experienceYears", mapperList({"experience", "experience years", "years of experience", "exp"})},
        {"joiningDate", mapperList({"joining date", "date of joining", "doj", "join date"})},
        {"employmentStatus", mapperList({"employment status", "employment type", "job type", "contract type"})},
        {"emergencyContactName", mapperList({"emergency contact", "emergency contact name"})},
        {"emergencyContactNumber", mapperList({"emergency number", "emergency contact number", "emergency phone"})},
        {"emergencyContactRelation", mapperList({"emergency relation", "relation"})},
        {"assignedSubjectIds", mapperList({"subjects", "subject", "assigned subjects", "subject ids"})},
        {"assignedClassIds", mapperList({"classes", "class assignment", "assigned classes", "class ids"})},
        {"photoUrl", mapperList({"photo", "photo url", "image"})},
    };
    return table;
}

// Close to the teacher table but separate from it, with "role" and "shift" added and fewer
// spellings for several fields. An alias added to one table has no effect on the other.
const ImportAliasTable &mapperStaffTable()
{
    static const ImportAliasTable table {
        {"employeeId", mapperList({"employee id", "employeeid", "emp id", "emp no", "staff id", "staff code"})},
        {"firstName", mapperList({"first name", "firstname", "fname"})},
        {"lastName", mapperList({"last name", "lastname", "lname", "surname"})},
        {"name", mapperList({"staff name", "name", "full name"})},
        {"gender", mapperList({"gender", "sex"})},
        {"dateOfBirth", mapperList({"date of birth", "dob", "birth date"})},
        {"email", mapperList({"email", "e-mail", "mail"})},
        {"mobile", mapperList({"mobile", "phone", "mobile number", "contact"})},
        {"address", mapperList({"address"})},
        {"city", mapperList({"city"})},
        {"state", mapperList({"state"})},
        {"pincode", mapperList({"pincode", "pin code", "pin"})},
        {"role", mapperList({"role", "staff role", "job role"})},
        {"designation", mapperList({"designation", "title", "post"})},
        {"department", mapperList({"department", "dept"})},
        {"qualification", mapperList({"qualification", "education"})},
        {"experienceYears", mapperList({"experience", "experience years", "exp"})},
        {"joiningDate", mapperList({"joining date", "date of joining", "doj"})},
        {"employmentStatus", mapperList({"employment status", "employment type", "contract type"})},
        {"emergencyContactName", mapperList({"emergency contact", "emergency contact name"})},
        {"emergencyContactNumber", mapperList({"emergency number", "emergency contact number"})},
        {"emergencyContactRelation", mapperList({"emergency relation", "relation"})},
        {"shift", mapperList({"shift", "shift assignment", "work shift"})},
        {"photoUrl", mapperList({"photo", "photo url"})},
    };
    return table;
}

// "family code" is listed for both "parentId" and "familyId"; the first entry wins, so that header
// gives "parentId". Bare "mobile" and "phone" belong to the primary contact, while the father's
// and mother's numbers need their own word in the header.
const ImportAliasTable &mapperParentTable()
{
    static const ImportAliasTable table {
        {"parentId", mapperList({"parent id", "parentid", "guardian id", "family code"})},
        {"fatherName", mapperList({"father name", "father", "father's name", "papa name"})},
        {"fatherOccupation", mapperList({"father occupation", "father job"})},
        {"fatherMobile", mapperList({"father mobile", "father phone", "father contact"})},
        {"fatherEmail", mapperList({"father email", "father mail"})},
        {"motherName", mapperList({"mother name", "mother", "mother's name", "mama name"})},
        {"motherOccupation", mapperList({"mother occupation", "mother job"})},
        {"motherMobile", mapperList({"mother mobile", "mother phone", "mother contact"})},
        {"motherEmail", mapperList({"mother email", "mother mail"})},
        {"primaryContactName", mapperList({"primary contact", "primary contact name", "contact person"})},
        {"primaryContactNumber", mapperList({"primary contact number", "primary mobile", "contact number", "mobile", "phone"})},
        {"address", mapperList({"address", "residential address", "home address"})},
        {"city", mapperList({"city", "town"})},
        {"state", mapperList({"state"})},
        {"pincode", mapperList({"pincode", "pin code", "pin"})},
        {"country", mapperList({"country"})},
        {"admissionNumber", mapperList({"admission number", "admission no", "student admission", "child admission"})},
        {"studentId", mapperList({"student id", "child id", "linked student", "studentid"})},
        {"familyId", mapperList({"family id", "familyid", "family code"})},
        {"linkedStudentIds", mapperList({"linked students", "children", "student ids", "child ids"})},
        {"email", mapperList({"email", "e-mail"})},
    };
    return table;
}

// Keeps the table order, which is also the order the known-field lists are returned in.
QStringList mapperKeys(const ImportAliasTable &table)
{
    QStringList keys;
    for (const auto &[field, aliases] : table) {
        keys << field;
    }
    return keys;
}

// An alias table with each alias normalised once: (field, normalised alias, compact alias).
struct MapperNormalAlias
{
    // Points at the key inside the alias table itself, so the table must outlive this entry and
    // must not be changed after the entry is made.
    const QString *field;
    QString normal;
    QString compact;
};

// The table's address is the cache key, so this may only be called with tables that live as long
// as the program, as the four static ones do. The returned reference stays valid when another
// table is added later, because a std::map does not move its elements.
const std::vector<MapperNormalAlias> &mapperNormalAliases(const ImportAliasTable &table)
{
    static std::map<const ImportAliasTable *, std::vector<MapperNormalAlias>> cache;
    auto it = cache.find(&table);
    if (it == cache.end()) {
        std::vector<MapperNormalAlias> list;
        for (const auto &[field, aliases] : table) {
            for (const QString &alias : aliases) {
                // Aliases pass through the same function as headers, so "father's name" is stored
                // as "father s name" and "e-mail" as "e mail". The compact form then lets "EMail"
                // match "e mail".
                QString normal = SmartImportMapper::normalizeHeader(alias);
                QString compact = normal;
                compact.remove(QLatin1Char(' '));
                list.push_back({&field, std::move(normal), std::move(compact)});
            }
        }
        it = cache.emplace(&table, std::move(list)).first;
    }
    return it->second;
}

// "Name CellValue(inner)" -> "inner"; quotes around the inner text dropped.
QString mapperUnwrapQuotes(QString text)
{
    // The size check keeps a lone quote character from being taken as both the opening and the
    // closing one. Only one pair of equal quotes is removed per call.
    if (text.size() >= 2
        && ((text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
            || (text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))))) {
        text = text.mid(1, text.size() - 2).trimmed();
    }
    return text;
}

} // namespace

// The steps depend on their order. The text is put in lower case before the wrapper pattern, which
// is written in lower case. "TextCellValue(Roll No.)" thus becomes "roll no." and finally "roll
// no".
QString SmartImportMapper::normalizeHeader(const QString &header)
{
    static const QRegularExpression wrapper(QStringLiteral("^textcellvalue\\((.*)\\)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
    QString text = header.trimmed().toLower();
    const auto match = wrapper.match(text);
    if (match.hasMatch()) {
        text = match.captured(1).trimmed();
    }
    // These invisible characters must go before the next replacement, which would turn one in the
    // middle of a word into a space and split the word.
    text.remove(QChar(0x200B)).remove(QChar(0x200C)).remove(QChar(0x200D)).remove(QChar(0xFEFF));
    // Letters outside a to z count as separators too, so a header written wholly in another script
    // ends up empty.
    text.replace(other, QStringLiteral(" "));
    return text.simplified();
}

// Returns a reference to a static table, which lets mapColumn() use its address as the cache key.
const ImportAliasTable &SmartImportMapper::aliasesFor(const QString &entity)
{
    const QString key = entity.toLower();
    if (key == QLatin1String("teacher") || key == QLatin1String("teachers")) {
        return mapperTeacherTable();
    }
    if (key == QLatin1String("staff") || key == QLatin1String("staffs")) {
        return mapperStaffTable();
    }
    if (key == QLatin1String("parent") || key == QLatin1String("parents")) {
        return mapperParentTable();
    }
    return mapperStudentTable();
}

const QStringList &SmartImportMapper::studentKnownFields()
{
    static const QStringList keys = mapperKeys(mapperStudentTable());
    return keys;
}

const QStringList &SmartImportMapper::teacherKnownFields()
{
    static const QStringList keys = mapperKeys(mapperTeacherTable());
    return keys;
}

const QStringList &SmartImportMapper::staffKnownFields()
{
    static const QStringList keys = mapperKeys(mapperStaffTable());
    return keys;
}

const QStringList &SmartImportMapper::parentKnownFields()
{
    static const QStringList keys = mapperKeys(mapperParentTable());
    return keys;
}

// Works in three steps: an exact match, the best partial match, and a key made from the header
// itself.
QString SmartImportMapper::mapColumn(const QString &entity, const QString &header)
{
    const QString h = normalizeHeader(header);
    if (h.isEmpty()) {
        return {};
    }
    QString hc = h;
    hc.remove(QLatin1Char(' '));
    const auto &aliases = mapperNormalAliases(aliasesFor(entity));
    // Exact matches are settled before any partial one is scored, so a short alias such as "pin"
    // or "ay" is found although the scoring below passes over it. With the spaces removed, "Ad
    // Mission No" still meets "admission no".
    for (const MapperNormalAlias &a : aliases) {
        if (a.normal == h || a.compact == hc) {
            return *a.field;
        }
    }
    const QString *best = nullptr;
    qsizetype bestScore = -1;
    for (const MapperNormalAlias &a : aliases) {
        // Aliases of one or two letters would turn up inside many unrelated headers.
        if (a.compact.size() < 3) {
            continue;
        }
        // Containment works both ways: "mother name as per record" contains the alias "mother
        // name", and the teacher header "qual" is contained in "qualification". The last test
        // measures the spaced form, so "d o b", with three letters but five characters, can still
        // be found in "student d o b".
        const bool candidate = a.normal == h || a.compact == hc
            || (a.compact.size() >= 4 && (hc.contains(a.compact) || a.compact.contains(hc)))
            || (a.normal.size() >= 4 && h.contains(a.normal));
        if (!candidate) {
            continue;
        }
        // The longest alias wins as the most specific: "mother name as per record" scores 11 for
        // "mother name" and only 4 for "name", giving "motherName".
        const qsizetype score = a.normal.size();
        // On equal scores the earlier alias stays. "Father Mobile" scores 6 for both "mobile" and
        // "father" in the student table, and "mobile" comes first. Only "name" and "firstName" may
        // displace an equal earlier match.
        if (score > bestScore
            || (score == bestScore && (*a.field == QLatin1String("name") || *a.field == QLatin1String("firstName")))) {
            best = a.field;
            bestScore = score;
        }
    }
    if (best) {
        return *best;
    }
    // The header is not empty and its words are parted by single spaces, so there is a first word
    // and no empty piece. "Hobby Club" becomes "hobbyClub".
    const QStringList words = h.split(QLatin1Char(' '));
    QString camel = words.front();
    for (qsizetype i = 1; i < words.size(); ++i) {
        camel += words[i].left(1).toUpper() + words[i].mid(1);
    }
    return camel;
}

// The comparison is exact and case-sensitive, because it expects a key such as mapColumn() returns
// and not a raw header.
bool SmartImportMapper::isKnownField(const QString &key, const QString &entity)
{
    if (key.isEmpty() || key.startsWith(QLatin1String("cf_"))) {
        return false;
    }
    for (const auto &[field, aliases] : aliasesFor(entity)) {
        if (field == key) {
            return true;
        }
    }
    return false;
}

// The order of the clean-up matters: wrapper, error text, quotes, empty text, whole number.
std::optional<QString> SmartImportMapper::cellToString(const Json &cell)
{
    if (cell.is_null()) {
        return std::nullopt;
    }
    QString text;
    if (cell.is_string()) {
        text = QString::fromStdString(cell.get<std::string>());
    } else if (cell.is_boolean()) {
        text = cell.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (cell.is_number_integer()) {
        // Printing the JSON number directly keeps its digits exact, including unsigned values too
        // large for a signed 64-bit integer.
        text = QString::fromStdString(cell.dump());
    } else if (cell.is_number_float()) {
        text = doubleToText(cell.get<double>());
    } else {
        text = QString::fromStdString(cell.dump());
    }
    text = text.trimmed();

    // Mixed case is expected here because the text has not been lowered: "IntCellValue(5)" gives
    // "5".
    static const QRegularExpression wrapped(QStringLiteral("^[A-Za-z]+CellValue\\((.*)\\)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const auto match = wrapped.match(text);
    if (match.hasMatch()) {
        text = mapperUnwrapQuotes(match.captured(1).trimmed());
    }
    // Spreadsheet errors such as "#N/A", "#REF!" and "#DIV/0!" have at most seven characters here.
    // The length limit lets longer texts that begin with "#" through, while any shorter one counts
    // as no value.
    if (text.startsWith(QLatin1Char('#')) && text.size() < 8) {
        return std::nullopt;
    }
    text = mapperUnwrapQuotes(text);
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    // Only a text with a dot is read as a number, so "007" keeps its zeros. "9876543210.0" becomes
    // "9876543210", "12.50" stays as it is because it is not whole, and "12.05.2010" stays because
    // it is no number. The bound lies just under the largest qint64, which keeps the conversion
    // below defined.
    if (text.contains(QLatin1Char('.'))) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18) {
            return QString::number(qint64(number));
        }
    }
    return text;
}

// Dates give their readable text and drop the serial number, so later steps treat them like typed
// text.
Json SmartImportMapper::cellValue(const WorkbookCell &cell)
{
    switch (cell.kind) {
    case WorkbookCell::Kind::Absent:
        return nullptr;
    case WorkbookCell::Kind::Text:
    case WorkbookCell::Kind::Date:
        return cell.text.toStdString();
    case WorkbookCell::Kind::Boolean:
        return cell.boolean;
    case WorkbookCell::Kind::Number:
        // The bound is 2 to the power 53. Below it a double holds each whole number exactly, so
        // 5.0 can become the integer 5 without loss. Infinity fails the bound and NaN fails the
        // comparison, so neither reaches the integer conversion.
        if (cell.number == std::trunc(cell.number) && std::fabs(cell.number) < 9007199254740992.0) {
            return qint64(cell.number);
        }
        return cell.number;
    }
    return nullptr;
}

} // namespace veltra::desktop
