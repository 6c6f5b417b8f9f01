#pragma once

#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Turns the headers people write into the field keys of an import module, and spreadsheet cells into text.
// Stateless.
namespace veltra::desktop {

struct WorkbookCell;

// Field key -> header aliases, in table order (the order decides ties).
using ImportAliasTable = std::vector<std::pair<QString, QStringList>>;

class SmartImportMapper
{
public:
    SmartImportMapper() = delete;

    // The field key of the entity's table that the header maps to; the header in camel case when nothing
    // matches (a custom field for the engine); empty for an empty header.
    static QString mapColumn(const QString &entity, const QString &header);
    // True when the key is not empty, does not begin with "cf_" and is a field of the entity's table.
    static bool isKnownField(const QString &key, const QString &entity);
    // A cell as plain text, or none for an absent, empty, "null" or error cell.
    static std::optional<QString> cellToString(const Json &cell);

    // The alias table of an entity key ("student"/"students", "teacher"/"teachers", "staff"/"staffs",
    // "parent"/"parents"); any other key uses the student table.
    static const ImportAliasTable &aliasesFor(const QString &entity);
    static const QStringList &studentKnownFields();
    static const QStringList &teacherKnownFields();
    static const QStringList &staffKnownFields();
    static const QStringList &parentKnownFields();

    // Trimmed, lower case, wrapper and zero-width characters removed, other characters than a-z and 0-9 made
    // single spaces.
    static QString normalizeHeader(const QString &header);

    // The value a workbook cell stands for: null, text, number (an integer when whole), true/false, or a
    // date's text.
    static Json cellValue(const WorkbookCell &cell);
};

} // namespace veltra::desktop
