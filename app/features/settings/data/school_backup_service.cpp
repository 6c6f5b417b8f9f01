#include "features/settings/data/school_backup_service.h"

#include "core/session/app_user.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/private_files.h"
#include "veltra/foundation/atomic_file.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"

#include <QDir>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <stdexcept>

namespace veltra::settings {

namespace {

constexpr const char *kTimestampTag = "__timestamp";

std::optional<Failure> refusal(const std::optional<auth::AppUser> &user)
{
    if (!user || !user->schoolId || user->schoolId->isEmpty()) {
        return ServerFailure(kNotAuthenticated);
    }
    if (!user->hasPermission(auth::AppPermission::settingsManage)) {
        return ServerFailure(kBackupNotAllowed);
    }
    return std::nullopt;
}

bool validId(const QString &id)
{
    return !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..");
}

} // namespace

const QStringList &SchoolBackupService::collections()
{
    static const QStringList names = platform::RecordCatalogue::standard().schoolBackup();
    return names;
}

SchoolBackupService::SchoolBackupService(std::shared_ptr<platform::DocumentStore> documents, QString folder,
                                         std::function<qint64()> nowMillis)
    : m_documents(std::move(documents))
    , m_folder(std::move(folder))
    , m_nowMillis(std::move(nowMillis))
{
}

Json SchoolBackupService::encodeValue(const Json &stored)
{
    if (const auto stamp = platform::cloud::asTimestamp(stored)) {
        Json tagged = Json::object();
        tagged[kTimestampTag] = stamp->toIsoUtc().toStdString();
        return tagged;
    }
    if (stored.is_array()) {
        Json out = Json::array();
        for (const Json &element : stored) {
            out.push_back(encodeValue(element));
        }
        return out;
    }
    if (stored.is_object()) {
        Json out = Json::object();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            out[it.key()] = encodeValue(it.value());
        }
        return out;
    }
    return stored;
}

std::optional<Json> SchoolBackupService::decodeValue(const Json &backedUp)
{
    if (backedUp.is_object() && backedUp.size() == 1 && backedUp.contains(kTimestampTag)) {
        const Json &text = backedUp[kTimestampTag];
        if (!text.is_string()) {
            return std::nullopt;
        }
        const auto stamp = Timestamp::parseIso(QString::fromStdString(text.get<std::string>()));
        if (!stamp) {
            return std::nullopt;
        }
        return platform::cloud::timestampValue(*stamp);
    }
    if (platform::cloud::isTransform(backedUp)) {
        return std::nullopt;
    }
    if (backedUp.is_array()) {
        Json out = Json::array();
        for (const Json &element : backedUp) {
            auto decoded = decodeValue(element);
            if (!decoded) {
                return std::nullopt;
            }
            out.push_back(std::move(*decoded));
        }
        return out;
    }
    if (backedUp.is_object()) {
        Json out = Json::object();
        for (auto it = backedUp.begin(); it != backedUp.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded) {
                return std::nullopt;
            }
            out[it.key()] = std::move(*decoded);
        }
        return out;
    }
    return backedUp;
}

QByteArray SchoolBackupService::encodeFile(const Json &backup)
{
    const std::string text = json::dumpText(backup);
    return QByteArray(text.data(), qsizetype(text.size()));
}

RestorePlan SchoolBackupService::parseFile(const QByteArray &bytes, const QString &schoolId)
{
    const auto parsed = json::parseText(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed) {
        throw std::runtime_error("The file is not valid JSON.");
    }
    if (!parsed->is_object()) {
        throw std::runtime_error("The file is not a school backup: its top level is not an object.");
    }
    const Json &root = *parsed;
    const std::string school = schoolId.toStdString();
    RestorePlan plan;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const Json &value = it.value();
        if (!value.is_array()) {
            throw std::runtime_error("The value of \"" + it.key() + "\" is not a list.");
        }
        if (!collections().contains(key)) {
            plan.skipped += qsizetype(value.size());
            continue;
        }
        for (const Json &element : value) {
            const Json *data = element.is_object() && element.contains("data") ? &element["data"] : nullptr;
            const Json *id = element.is_object() && element.contains("id") ? &element["id"] : nullptr;
            const bool idOk = !id || id->is_null() || (id->is_string() && validId(QString::fromStdString(id->get<std::string>())));
            if (!data || !data->is_object() || !idOk || !data->contains("schoolId")
                || (*data)["schoolId"] != Json(school)) {
                ++plan.skipped;
                continue;
            }
            auto decoded = decodeValue(*data);
            if (!decoded) {
                ++plan.skipped;
                continue;
            }
            RestoreEntry entry;
            entry.collection = key;
            entry.id = id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
            entry.data = std::move(*decoded);
            plan.entries.push_back(std::move(entry));
        }
    }
    return plan;
}

QCoro::Task<Result<QString>> SchoolBackupService::backup(std::optional<auth::AppUser> user, Status status)
{
    co_return co_await writeBackup(std::move(user), std::move(status), QString());
}

QCoro::Task<Result<QString>> SchoolBackupService::writeBackup(std::optional<auth::AppUser> user, Status status,
                                                             QString nameSuffix)
{
    auto documents = m_documents;
    const QString folder = m_folder;
    const qint64 now = m_nowMillis();
    if (status) {
        status(QStringLiteral("Starting backup..."));
    }
    if (const auto refused = refusal(user)) {
        co_return fail(*refused);
    }
    const QString school = *user->schoolId;
    auto backup = std::make_shared<Json>(Json::object());
    for (const QString &collection : collections()) {
        if (status) {
            status(QStringLiteral("Backing up ") + collection + QStringLiteral("..."));
        }
        const auto found = co_await documents->runQuery(
            platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
        // A refused collection fails the backup: a file without it would look complete.
        if (!found) {
            co_return fail(ServerFailure(QStringLiteral("Backup of ") + collection + QStringLiteral(" failed: ")
                                         + found.error().toString()));
        }
        Json list = Json::array();
        for (const platform::DocumentSnapshot &doc : found->docs) {
            Json entry = Json::object();
            entry["id"] = doc.id.toStdString();
            entry["data"] = doc.data;
            list.push_back(std::move(entry));
        }
        (*backup)[collection.toStdString()] = std::move(list);
    }
    const QString path = QDir(folder).filePath(QStringLiteral("school_backup_%1%2.json").arg(now).arg(nameSuffix));
    // Encoding and writing a large school runs on a worker; the file appears whole or not at all.
    auto encoding = QtConcurrent::run([backup, path]() -> QString {
        QByteArray bytes;
        try {
            bytes = encodeFile(encodeValue(*backup));
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        privatefiles::ensurePrivateFolder(QFileInfo(path).absolutePath());
        const auto written = writeFileAtomically(path, bytes);
        if (!written) {
            return written.error().message();
        }
        privatefiles::makePrivate(path);
        return {};
    });
    const QString error = co_await encoding;
    if (!error.isEmpty()) {
        co_return fail(ServerFailure(error));
    }
    co_return path;
}

QCoro::Task<Result<RestorePlan>> SchoolBackupService::planRestore(std::optional<auth::AppUser> user, QByteArray bytes)
{
    if (const auto refused = refusal(user)) {
        co_return fail(*refused);
    }
    const QString school = *user->schoolId;
    auto parsing = QtConcurrent::run([bytes, school]() -> std::pair<std::optional<RestorePlan>, QString> {
        try {
            return {parseFile(bytes, school), QString()};
        } catch (const std::exception &e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    auto parsed = co_await parsing;
    if (!parsed.first) {
        co_return fail(ServerFailure(parsed.second));
    }
    co_return std::move(*parsed.first);
}

QCoro::Task<Result<RestoreOutcome>> SchoolBackupService::restore(std::optional<auth::AppUser> user, RestorePlan plan,
                                                                 Status status)
{
    auto documents = m_documents;
    if (status) {
        status(QStringLiteral("Starting restore..."));
    }
    if (const auto refused = refusal(user)) {
        co_return fail(*refused);
    }
    const QString school = *user->schoolId;
    RestoreOutcome outcome;
    outcome.skipped = plan.skipped;
    // The school as it is now, kept first: a restore that turns out wrong can be undone from it.
    const auto safety = co_await writeBackup(user, status, QStringLiteral("_before_restore"));
    if (!safety) {
        co_return fail(ServerFailure(QStringLiteral("Restore not started: the pre-restore backup failed: ")
                                     + safety.error().message()));
    }
    outcome.preRestoreBackup = *safety;
    // The ids the school already holds may be merged into; any other existing id belongs elsewhere.
    QHash<QString, QSet<QString>> own;
    for (const QString &collection : collections()) {
        const auto found = co_await documents->runQuery(
            platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
        if (!found) {
            co_return fail(ServerFailure(found.error().toString()));
        }
        QSet<QString> &ids = own[collection];
        for (const auto &doc : found->docs) {
            ids.insert(doc.id);
        }
    }
    // Copies on the shelf follow from the loans open now, not from the backup's figure.
    QHash<QString, int> openLoans;
    const auto loans = co_await documents->runQuery(platform::Query(QStringLiteral("library_transactions"))
                                                        .whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
    if (!loans) {
        co_return fail(ServerFailure(loans.error().toString()));
    }
    for (const auto &loan : loans->docs) {
        if (loan.data.value("status", std::string()) != "Returned") {
            ++openLoans[QString::fromStdString(loan.data.value("bookId", std::string()))];
        }
    }
    const platform::RecordCatalogue &catalogue = platform::RecordCatalogue::standard();
    const qsizetype total = qsizetype(plan.entries.size());
    const auto failed = [&outcome, total](const QString &error) {
        return ServerFailure(QStringLiteral("Restored %1 of %2 records before the error; the pre-restore backup is %3. %4")
                                 .arg(outcome.restored)
                                 .arg(total)
                                 .arg(outcome.preRestoreBackup, error));
    };
    platform::WriteBatch batch;
    QString current;
    for (RestoreEntry &entry : plan.entries) {
        if (entry.collection != current) {
            current = entry.collection;
            if (status) {
                status(QStringLiteral("Restoring ") + current + QStringLiteral("..."));
            }
        }
        QString path;
        if (entry.id.isEmpty()) {
            path = documents->newDocumentPath(entry.collection);
        } else {
            path = platform::documentpath::child(entry.collection, entry.id);
            if (!own.value(entry.collection).contains(entry.id)) {
                const auto stored = co_await documents->get(path);
                if (!stored) {
                    if (!stored.error().is("permission-denied")) {
                        co_return fail(failed(stored.error().toString()));
                    }
                    ++outcome.skipped;
                    continue;
                }
                if (stored->exists) {
                    ++outcome.skipped;
                    continue;
                }
            }
        }
        const platform::CatalogueEntry &described = catalogue.at(entry.collection);
        for (const QString &field : described.fieldsOf(platform::FieldForm::derived)) {
            entry.data.erase(field.toStdString());
        }
        if (entry.collection == QLatin1String("library_books")) {
            const QString bookId = entry.id.isEmpty() ? platform::documentpath::documentId(path) : entry.id;
            if (const auto quantity = entry.data.find("quantity"); quantity != entry.data.end() && quantity->is_number()) {
                entry.data["availableCopies"] = std::max(0, quantity->get<int>() - openLoans.value(bookId));
            }
        }
        batch.set(path, std::move(entry.data), platform::SetOptions {true});
        if (batch.size() >= kRestoreBatchSize) {
            const auto committed = co_await documents->commit(std::move(batch));
            if (!committed) {
                co_return fail(failed(committed.error().toString()));
            }
            outcome.restored += kRestoreBatchSize;
            batch = platform::WriteBatch();
        }
    }
    if (!batch.empty()) {
        const qsizetype pending = batch.size();
        const auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            co_return fail(failed(committed.error().toString()));
        }
        outcome.restored += pending;
    }
    co_return outcome;
}

} // namespace veltra::settings
