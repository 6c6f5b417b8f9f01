#pragma once

#include "core/database/local_entity_type.h"
#include "veltra/foundation/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra::platform {
class DocumentStore;
}

// What the import engine needs to know of one importable entity, and the registry of them.
namespace veltra::desktop {

// The named arguments of a row mapper.
struct ImportRowMapperArgs
{
    const Json &row;
    QString id;
    QString schoolId;
    QString now;
    QString userId;
    QString batchId;
    QString fileName;
};

struct ImportModuleDefinition
{
    QString key;
    QString title;
    database::LocalEntityType entityType = database::LocalEntityType::settings;
    QString collection;
    // Field key -> label, ending with the empty key labelled "(Skip / Unmapped)".
    std::vector<std::pair<QString, QString>> fieldLabels;
    QStringList identityFields;
    QStringList dedupeKeys;
    QStringList templateHeaders;
    bool usesClassSection = false;

    std::function<void(Json &row)> canonicalize;
    // A message when the row is not acceptable.
    std::function<std::optional<QString>(const Json &row)> validator;
    // Links written records to existing ones over the cloud; answers the records as they should be stored.
    std::function<QCoro::Task<std::vector<Json>>(std::vector<Json> records, QString schoolId,
                                                 std::shared_ptr<platform::DocumentStore> cloud)>
        linkRelationships;
    std::function<Json(const ImportRowMapperArgs &args)> rowMapper;

    // The lower-case keys the module is found under.
    QStringList synonyms() const;
    // The label of a field key, or the key itself.
    QString labelOf(const QString &fieldKey) const;
};

class ImportModuleRegistry
{
public:
    ImportModuleRegistry() = delete;

    // Stores the definition under each of its synonyms, replacing an earlier one.
    static void registerModule(ImportModuleDefinition definition);
    // The module of a key, trimmed and lower-cased; null when none is registered.
    static std::shared_ptr<const ImportModuleDefinition> of(const QString &key);
    // Like `of`; throws std::logic_error "No ImportModuleDefinition for \"key\". Register via
    // ImportModuleRegistry.register / bootstrapImportModules()." when none is registered.
    static std::shared_ptr<const ImportModuleDefinition> require(const QString &key);
};

// Registers student, teacher, staff, parent and the placeholder modules once per run.
void bootstrapImportModules();

// The "list of" a value: texts of a list, or a text split at ",", ";" and "|"; trimmed, empty ones dropped.
QStringList importListOf(const Json &value);

// The text of an imported value, as the rules compare it and the error workbook shows it: a text as it is,
// "true" or "false", a fraction in its shortest form, null as empty, anything else as its JSON.
QString importValueText(const Json &value);

namespace detail {
// The rules of the four modules, for tests.
void importStudentCanonicalize(Json &row);
void importPersonCanonicalize(Json &row);
void importParentCanonicalize(Json &row);
// Whether a parent record and a student document belong together.
bool importParentMatchesStudent(const Json &parent, const QString &studentDocId, const Json &student);
} // namespace detail

} // namespace veltra::desktop
