#include "core/services/hybrid/local_store_upgrades.h"

#include "core/database/entity_json_codec.h"
#include "core/database/local_database.h"
#include "core/sync/sync_checkpoint_store.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/record_catalogue.h"
#include "veltra/platform/student_marks_fold.h"

#include <QDebug>
#include <QSet>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace veltra::hybrid {

using database::EntityJsonCodec;
using database::LocalEntityType;

namespace {

const QString kUpgradesRowId = QStringLiteral("local_store_upgrades");

QString upgradeText(const Json &row, const char *key)
{
    const auto it = row.is_object() ? row.find(key) : row.end();
    return row.is_object() && it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                                  : QString();
}

std::vector<Json> upgradeRowsOf(database::LocalDatabase &db, LocalEntityType table, const char *field, const Json &value)
{
    database::LocalQuery query;
    if (field) {
        query.filters.emplace_back(QString::fromLatin1(field), value);
    }
    query.limit = std::numeric_limits<int>::max();
    return db.store().queryNow(table, query);
}

// Examinations downloaded by an earlier version carry the row kind "exam", which the examination reads of this
// version do not ask for: they become rows of the catalogue's kind under the catalogue's id.
QCoro::Task<> upgradeExaminationRows(std::shared_ptr<database::LocalDatabase> db)
{
    const platform::CatalogueEntry &examinations = platform::RecordCatalogue::standard().at(QStringLiteral("examinations"));
    for (Json row : upgradeRowsOf(*db, LocalEntityType::result, "kind", Json("exam"))) {
        const QString oldId = upgradeText(row, "id");
        QString documentId = upgradeText(row, "entityId");
        if (documentId.isEmpty()) {
            documentId = EntityJsonCodec::asString(row.value("payload", Json::object()).value("id", Json()));
        }
        if (documentId.isEmpty()) {
            continue;
        }
        const QString newId = examinations.localRowId(upgradeText(row, "schoolId"), documentId);
        row["id"] = newId.toStdString();
        row["kind"] = examinations.rowKind.toStdString();
        row["entityId"] = documentId.toStdString();
        co_await db->putNormalized(LocalEntityType::result, std::move(row));
        if (oldId != newId) {
            co_await db->hardDelete(LocalEntityType::result, oldId);
        }
    }
}

// Settings rows of an earlier version's settings reader that stand beside the download's row of the same
// setting go; a setting only such a row holds stays until the setting's document row replaces it.
QCoro::Task<> upgradeSettingsRows(std::shared_ptr<database::LocalDatabase> db)
{
    const std::vector<Json> rows = upgradeRowsOf(*db, LocalEntityType::settings, nullptr, Json());
    QSet<QString> documented;
    const auto keyOf = [](const Json &row) {
        return upgradeText(row, "schoolId") + QChar(0x1f) + upgradeText(row, "category") + QChar(0x1f)
            + upgradeText(row, "key");
    };
    for (const Json &row : rows) {
        if (!LocalStoreUpgrades::isKeyNamedSettingsRow(row) && !upgradeText(row, "key").isEmpty()) {
            documented.insert(keyOf(row));
        }
    }
    for (const Json &row : rows) {
        if (LocalStoreUpgrades::isKeyNamedSettingsRow(row) && documented.contains(keyOf(row))) {
            co_await db->hardDelete(LocalEntityType::settings, upgradeText(row, "id"));
        }
    }
}

// An earlier version kept no deletion marks: rows of documents deleted on the back end before this version stay
// on a desk that downloads by time. Each collection that desk has downloaded gets a look at its marks dated long
// ago, as if the desk had been away longer than marks are kept: its next pass reads the collection whole and lets
// go of the clean rows the back end no longer holds (the rows of changes not uploaded yet stay).
QCoro::Task<> upgradeDeletionMarkLooks(std::shared_ptr<database::LocalDatabase> db)
{
    QSet<QString> looked;
    std::vector<sync::SyncCheckpoint> downloaded;
    for (const Json &row : upgradeRowsOf(*db, LocalEntityType::syncMeta, nullptr, Json())) {
        if (!upgradeText(row, "id").startsWith(QStringLiteral("checkpoint_"))) {
            continue;
        }
        const sync::SyncCheckpoint checkpoint = sync::SyncCheckpoint::fromMap(row);
        if (checkpoint.collection.isEmpty() || checkpoint.schoolId.isEmpty()) {
            continue;
        }
        if (platform::documentpath::isDeletionMarksCollection(checkpoint.collection)) {
            looked.insert(checkpoint.id());
        } else {
            downloaded.push_back(checkpoint);
        }
    }
    for (const sync::SyncCheckpoint &checkpoint : downloaded) {
        sync::SyncCheckpoint marks = sync::SyncCheckpoint::fresh(
            platform::documentpath::deletionMarksOf(checkpoint.collection), checkpoint.schoolId);
        if (looked.contains(marks.id())) {
            continue;
        }
        marks = marks.copyWith(true);
        marks.updatedAt = database::DateTimeValue {Timestamp::fromMicros(0), true};
        co_await db->put(LocalEntityType::syncMeta, marks.toMap());
    }
}

// Marks an earlier release stored more than once (each save of a grid made new ones) become one row per
// examination, subject and student, under the id made of them, as the back end folds them: the newest copy is
// kept. A mark with a change not uploaded yet is left as it is (its reads take the newest copy).
QCoro::Task<> upgradeStudentMarkRows(std::shared_ptr<database::LocalDatabase> db)
{
    const platform::CatalogueEntry &marks = platform::RecordCatalogue::standard().at(QStringLiteral("student_marks"));
    struct Copy
    {
        Json row;
        QString id;
        Json payload;
    };
    std::map<QString, std::vector<Copy>> byKey;
    std::set<QString> unsent;
    for (Json &row : upgradeRowsOf(*db, LocalEntityType::result, "kind", json::fromQString(marks.rowKind))) {
        const Json payload = row.value("payload", Json::object());
        QString school = upgradeText(payload, "schoolId");
        if (school.isEmpty()) {
            school = upgradeText(row, "schoolId");
        }
        const QString exam = upgradeText(payload, "examId");
        const QString student = upgradeText(payload, "studentId");
        const QString subject = upgradeText(payload, "subject");
        QString id = upgradeText(payload, "id");
        if (id.isEmpty() && upgradeText(row, "id").startsWith(marks.idPrefix)) {
            id = upgradeText(row, "id").mid(marks.idPrefix.size());
        }
        if (school.isEmpty() || exam.isEmpty() || student.isEmpty() || subject.trimmed().isEmpty() || id.isEmpty()) {
            continue;
        }
        const QString key = platform::studentMarkId(school, exam, student, subject);
        if (row.value("dirty", false) == true) {
            unsent.insert(key);
        }
        byKey[key].push_back(Copy {std::move(row), id, payload});
    }
    for (auto &[naturalId, copies] : byKey) {
        if (unsent.contains(naturalId) || (copies.size() == 1 && copies.front().id == naturalId)) {
            continue;
        }
        size_t kept = 0;
        for (size_t i = 1; i < copies.size(); ++i) {
            if (platform::studentMarkKeptOver(copies[i].id, copies[i].payload, copies[kept].id, copies[kept].payload,
                                              naturalId)) {
                kept = i;
            }
        }
        const QString school = upgradeText(copies[kept].payload, "schoolId").isEmpty()
            ? upgradeText(copies[kept].row, "schoolId")
            : upgradeText(copies[kept].payload, "schoolId");
        const QString rowId = marks.localRowId(school, naturalId);
        Json row = copies[kept].row;
        row["id"] = rowId.toStdString();
        if (row.contains("entityId")) {
            row["entityId"] = naturalId.toStdString();
        }
        if (row.contains("payload") && row["payload"].is_object()) {
            row["payload"]["id"] = naturalId.toStdString();
        }
        co_await db->putNormalized(LocalEntityType::result, std::move(row));
        for (const Copy &copy : copies) {
            const QString stale = upgradeText(copy.row, "id");
            if (stale != rowId) {
                co_await db->hardDelete(LocalEntityType::result, stale);
            }
        }
    }
}

struct UpgradeStep
{
    QString name;
    std::function<QCoro::Task<>(std::shared_ptr<database::LocalDatabase>)> make;
};

const std::vector<UpgradeStep> &upgradeSteps()
{
    static const std::vector<UpgradeStep> steps {
        {QStringLiteral("examination_row_kind"), upgradeExaminationRows},
        {QStringLiteral("settings_document_row_ids"), upgradeSettingsRows},
        {QStringLiteral("deletion_mark_looks"), upgradeDeletionMarkLooks},
        {QStringLiteral("student_mark_ids"), upgradeStudentMarkRows},
        // Mark ids whose every part is encoded ("_" included): the rows an earlier release keyed move there.
        {QStringLiteral("student_mark_encoded_ids"), upgradeStudentMarkRows},
    };
    return steps;
}

} // namespace

QStringList LocalStoreUpgrades::steps()
{
    QStringList names;
    for (const UpgradeStep &step : upgradeSteps()) {
        names << step.name;
    }
    return names;
}

bool LocalStoreUpgrades::isKeyNamedSettingsRow(const Json &row)
{
    const QString school = upgradeText(row, "schoolId");
    const QString key = upgradeText(row, "key");
    if (school.isEmpty() || key.isEmpty()) {
        return false;
    }
    const platform::CatalogueEntry &settings = platform::RecordCatalogue::standard().at(QStringLiteral("settings"));
    if (upgradeText(row, "id") != settings.localRowId(school, key)) {
        return false;
    }
    // A row stored from a setting's document carries the document's id in its payload.
    const auto payload = row.find("payload");
    return payload == row.end() || !payload->is_object() || !payload->contains("id");
}

QCoro::Task<QStringList> LocalStoreUpgrades::run(std::shared_ptr<database::LocalDatabase> db)
{
    QStringList made;
    if (!db) {
        co_return made;
    }
    const auto recorded = db->store().rowNow(LocalEntityType::syncMeta, kUpgradesRowId);
    QStringList applied;
    if (recorded) {
        for (const Json &name : recorded->value("applied", Json::array())) {
            if (name.is_string()) {
                applied << QString::fromStdString(name.get<std::string>());
            }
        }
    }
    for (const UpgradeStep &step : upgradeSteps()) {
        if (applied.contains(step.name)) {
            continue;
        }
        try {
            co_await step.make(db);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[LocalStore] upgrade ") + step.name + QStringLiteral(" failed: ")
                    + QString::fromUtf8(error.what());
            continue;
        }
        applied << step.name;
        made << step.name;
    }
    if (!made.isEmpty()) {
        Json names = Json::array();
        for (const QString &name : applied) {
            names.push_back(name.toStdString());
        }
        Json marker = Json::object();
        marker["id"] = kUpgradesRowId.toStdString();
        marker["kind"] = "local_store_upgrades";
        marker["applied"] = std::move(names);
        co_await db->putNormalized(LocalEntityType::syncMeta, std::move(marker));
    }
    co_return made;
}

} // namespace veltra::hybrid
