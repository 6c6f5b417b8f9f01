/*
 * Checks one school's sessions, classes and sections and repairs what it can. A pass reads the
 * three collections, groups documents by normalised name, marks all but the lowest id of each
 * duplicate group inactive, notes missing defaults and then lets the seeder create them. Repairs
 * are not read back, so the missing and duplicate counts describe the school as it was found.
 * Groups point into the query results, which must stay unchanged until the repairs are done. A
 * failed read or seeding ends the pass, while a failed deactivation is only noted as an issue.
 */
#include "features/structure/data/structure_master_validator.h"

#include "core/sync/field_change.h"

#include "features/structure/data/detail/structure_store_access.h"
#include "features/structure/data/structure_master_seeder.h"
#include "features/structure/domain/structure_master_catalog.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/domain/structure_repositories.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::structure {

using namespace detail;
using Catalog = StructureMasterCatalog;
using platform::DocumentSnapshot;
using platform::Query;

// Gives the one form of a school id that the bootstrap, validator and seeder use as key: " s1 "
// and "s1" both become "s1". A blank id, or one that can't serve as a document id, is refused here
// before any read.
Result<QString> structureSchoolKey(const QString &schoolId)
{
    const QString key = schoolId.trimmed();
    if (key.isEmpty()) {
        return fail(missingSchoolFailure());
    }
    if (!isUsableDocumentId(key)) {
        return fail(ServerFailure(QStringLiteral("invalid-argument: not a school id: \"") + key + QLatin1Char('"')));
    }
    return key;
}

namespace {

constexpr int kValidatorReadLimit = 500;

// Documents grouped by key, groups in the order their first document was met.
using ValidatorGroups = std::vector<std::pair<QString, std::vector<const DocumentSnapshot *>>>;

// Finds the group by a linear scan, so that issues and repairs come out in the order the documents
// were read.
void validatorGroup(ValidatorGroups &groups, const QString &key, const DocumentSnapshot *doc)
{
    for (auto &group : groups) {
        if (group.first == key) {
            group.second.push_back(doc);
            return;
        }
    }
    groups.push_back({key, {doc}});
}

// The pass's working state; lives in the coroutine frame.
struct ValidatorPass
{
    std::shared_ptr<platform::DocumentStore> documents;
    StructureMasterValidationReport report;

    void issue(const QString &text) { report.issues << text; }
    void count(const char *name, int amount = 1) { report.stats.add(QString::fromLatin1(name), amount); }
};

// Sorts its own copy of the group, which must not be empty because its first entry is read; the
// caller passes groups of two or more. The pass is held by reference across suspensions, so it
// must outlive this task.
QCoro::Task<void> validatorSoftDeactivate(ValidatorPass &pass, const char *collection,
                                          std::vector<const DocumentSnapshot *> group)
{
    // The lowest id is kept, so the choice does not depend on the order of the query result: of
    // "c7", "c2" and "c5" it keeps "c2" and marks "c5" and "c7".
    std::stable_sort(group.begin(), group.end(),
                     [](const DocumentSnapshot *a, const DocumentSnapshot *b) { return a->id < b->id; });
    const QString kept = group.front()->id;
    for (std::size_t i = 1; i < group.size(); ++i) {
        const QString id = group[i]->id;
        Json fields = Json::object();
        fields["active"] = false;
        fields["duplicateOf"] = kept.toStdString();
        fields["repairedAt"] = platform::cloud::serverTimestamp();
        fields["repairNote"] = "Soft-deactivated duplicate; original preserved";
        const QString path = structurePath(collection, id);
        // The repair's own fields, held to the version the write reads: an edit another desk makes meanwhile is
        // read on the next try.
        sync::StoredChange change;
        change.documents = pass.documents;
        change.path = path;
        change.what = QStringLiteral("record");
        // Ignores the stored content and gives the same four fields on each try.
        change.fieldsOf = [fields](const Json &) -> Result<Json> { return fields; };
        auto written = co_await sync::writeStoredChange(std::move(change));
        if (written) {
            pass.count("soft_deactivated");
            pass.report.repairs << QStringLiteral("soft-deactivated ") + path + QStringLiteral(" \u2192 keep ") + kept;
        } else {
            // One failed write does not stop the others: it is reported, and the remaining
            // duplicates are still handled.
            pass.issue(QStringLiteral("Could not soft-deactivate ") + path + QStringLiteral(": ")
                       + written.error().message());
        }
    }
}

QCoro::Task<void> validatorRepairGroups(ValidatorPass &pass, const char *collection, const char *label,
                                        const char *counter, ValidatorGroups groups)
{
    for (auto &[key, docs] : groups) {
        const int n = int(docs.size());
        if (n <= 1) {
            continue;
        }
        // Counts the surplus, not the group: three documents with one name add 2 to the counter,
        // give one issue and lead to two writes.
        pass.count(counter, n - 1);
        pass.issue(QStringLiteral("Duplicate ") + QString::fromLatin1(label) + QStringLiteral(" \"") + key
                   + QStringLiteral("\" x") + QString::number(n));
        co_await validatorSoftDeactivate(pass, collection, docs);
    }
}

QString validatorClassKey(const DocumentSnapshot &doc)
{
    // The seeder builds its class keys the same way. With a different rule here, a class could be
    // reported missing that the seeder then finds, or the reverse.
    return Catalog::normalizeLabel(firstFieldText(doc.data, "name", "className"));
}

QString validatorSectionName(const DocumentSnapshot &doc)
{
    return Catalog::normalizeLabel(firstFieldText(doc.data, "name", "sectionName"));
}

} // namespace

const QStringList &StructureMasterValidator::counterNames()
{
    static const QStringList names {"sessions",        "classes",          "sections",
                                    "dup_sessions",    "dup_classes",      "dup_sections",
                                    "missing_classes", "missing_sections", "soft_deactivated"};
    return names;
}

StructureMasterValidator::StructureMasterValidator(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<Result<StructureMasterValidationReport>> StructureMasterValidator::validateAndRepair(QString schoolId)
{
    const auto key = structureSchoolKey(schoolId);
    if (!key) {
        co_return fail(key.error());
    }
    const QString sid = *key;
    ValidatorPass pass {m_documents, {}};
    pass.report.schoolId = sid;
    pass.report.stats = StructureCounters(counterNames());

    // Load the school's documents only: its years and classes by "schoolId", and the sections of those
    // classes (sections carry no school id).
    const auto schoolQuery = [&sid](const char *collection) {
        return Query(QString::fromLatin1(collection))
            .whereEqualTo(QStringLiteral("schoolId"), sid.toStdString())
            .limit(kValidatorReadLimit);
    };
    auto years = co_await runStructureQuery(pass.documents, schoolQuery(collections::kAcademicYears));
    if (!years) {
        co_return fail(years.error());
    }
    auto classes = co_await runStructureQuery(pass.documents, schoolQuery(collections::kClasses));
    if (!classes) {
        co_return fail(classes.error());
    }
    QStringList classIds;
    for (const auto &doc : classes->docs) {
        // Inactive classes are included, so their sections are read and counted too.
        classIds << doc.id;
    }
    auto sections = co_await queryFieldIn(pass.documents, QString::fromLatin1(collections::kSections),
                                          QStringLiteral("classId"), classIds, kValidatorReadLimit);
    if (!sections) {
        co_return fail(sections.error());
    }
    pass.count("sessions", int(years->docs.size()));
    pass.count("classes", int(classes->docs.size()));
    pass.count("sections", int(sections->size()));

    // Duplicate sessions: active and inactive alike.
    ValidatorGroups sessionGroups;
    for (const auto &doc : years->docs) {
        const QString name = Catalog::normalizeLabel(fieldText(doc.data, "name"));
        // Blank names are reported, not grouped: under one empty key, unrelated sessions would
        // pass for duplicates and be deactivated.
        if (name.isEmpty()) {
            pass.issue(QStringLiteral("Session ") + doc.id + QStringLiteral(" has blank name"));
            continue;
        }
        validatorGroup(sessionGroups, name, &doc);
    }
    co_await validatorRepairGroups(pass, collections::kAcademicYears, "academic session", "dup_sessions",
                                   std::move(sessionGroups));

    // Duplicate classes: inactive ones are left out.
    ValidatorGroups classGroups;
    for (const auto &doc : classes->docs) {
        const QString name = validatorClassKey(doc);
        if (name.isEmpty()) {
            pass.issue(QStringLiteral("Class ") + doc.id + QStringLiteral(" has blank name"));
            continue;
        }
        // Leaving out inactive classes means that a duplicate marked by an earlier pass is not
        // counted or written again.
        if (isActiveDocument(doc.data)) {
            validatorGroup(classGroups, name, &doc);
        }
    }
    co_await validatorRepairGroups(pass, collections::kClasses, "class", "dup_classes", std::move(classGroups));

    // Duplicate sections within a class: inactive ones are left out.
    ValidatorGroups sectionGroups;
    for (const auto &doc : *sections) {
        const QString classId = fieldText(doc.data, "classId");
        const QString name = validatorSectionName(doc);
        if (classId.isEmpty() || name.isEmpty()) {
            pass.issue(QStringLiteral("Section ") + doc.id + QStringLiteral(" missing classId or name"));
            continue;
        }
        if (isActiveDocument(doc.data)) {
            // The class id is part of the key, so equal names in "c1" and "c2" fall into different
            // groups and only repeats inside one class count.
            validatorGroup(sectionGroups, classId + QLatin1Char('|') + name, &doc);
        }
    }
    co_await validatorRepairGroups(pass, collections::kSections, "section", "dup_sections", std::move(sectionGroups));

    // Missing default classes, active or not.
    QSet<QString> classNames;
    for (const auto &doc : classes->docs) {
        // Inactive classes count as present, in line with the seeder, which does not create them
        // again.
        classNames.insert(validatorClassKey(doc));
    }
    for (const QString &label : Catalog::defaultClasses()) {
        if (!classNames.contains(Catalog::normalizeLabel(label))) {
            pass.count("missing_classes");
            pass.issue(QStringLiteral("Missing class: ") + label);
        }
    }

    // The active classes, one per name (lowest id).
    std::vector<const DocumentSnapshot *> byId;
    for (const auto &doc : classes->docs) {
        byId.push_back(&doc);
    }
    // Makes the loop below meet the lowest id of each name first. The snapshots predate the
    // repair, so a duplicate just marked inactive still looks active here: with "c2" and "c5"
    // sharing a name, "c2" is taken and the name check drops "c5".
    std::stable_sort(byId.begin(), byId.end(),
                     [](const DocumentSnapshot *a, const DocumentSnapshot *b) { return a->id < b->id; });
    QStringList activeClassIds;
    QSet<QString> activeNames;
    for (const DocumentSnapshot *doc : byId) {
        const QString name = validatorClassKey(*doc);
        if (!isActiveDocument(doc->data) || name.isEmpty() || activeNames.contains(name)) {
            continue;
        }
        activeNames.insert(name);
        activeClassIds << doc->id;
    }

    // Missing default sections of the active classes.
    QHash<QString, QSet<QString>> sectionNames;
    for (const auto &doc : *sections) {
        const QString classId = fieldText(doc.data, "classId");
        const QString name = validatorSectionName(doc);
        if (!classId.isEmpty() && !name.isEmpty()) {
            sectionNames[classId].insert(name);
        }
    }
    // A missing default class has no id yet, so its sections are not listed here; it shows only
    // under missing_classes, and the seeder creates the class and its sections in one run.
    for (const QString &classId : std::as_const(activeClassIds)) {
        for (const QString &letter : Catalog::defaultSections()) {
            // For a class without sections value() gives an empty set, so each default letter is
            // reported.
            if (!sectionNames.value(classId).contains(Catalog::normalizeLabel(letter))) {
                pass.count("missing_sections");
                pass.issue(QStringLiteral("Missing section ") + letter + QStringLiteral(" for classId=") + classId);
            }
        }
    }

    // The seeder reads the store afresh, after the repairs. If it fails, the pass answers that
    // failure instead of the report, though deactivations already written remain.
    StructureMasterSeeder seeder(pass.documents);
    auto seeded = co_await seeder.seedIfMissing(sid);
    if (!seeded) {
        co_return fail(seeded.error());
    }
    // Adds an entry for each seeder counter, zero or not, so a filled repairs list does not prove
    // a change: a complete school still gets six, such as "seed.classes_created=0".
    for (const auto &[name, value] : seeded->entries()) {
        pass.report.repairs << QStringLiteral("seed.") + name + QLatin1Char('=') + QString::number(value);
    }

    const StructureCounters &stats = pass.report.stats;
    // Judged on what was found, not on what the seeder then created: a new school without classes
    // answers false even when all were added, and a later pass can answer true. The issues list
    // plays no part.
    pass.report.ok = stats.value(QStringLiteral("missing_classes")) == 0
        && stats.value(QStringLiteral("missing_sections")) == 0 && stats.value(QStringLiteral("dup_sessions")) == 0
        && stats.value(QStringLiteral("dup_classes")) == 0;
    qInfo().noquote() << QStringLiteral("[StructureMasterValidator] school=") + sid + QStringLiteral(" issues=")
            + QString::number(pass.report.issues.size()) + QStringLiteral(" repairs=")
            + QString::number(pass.report.repairs.size()) + QStringLiteral(" stats=") + stats.toString();
    StructureMasterValidationReport report = pass.report;
    co_return report;
}

} // namespace veltra::structure
