#include "features/parents/data/parent_repository_impl.h"

#include "features/parents/data/parent_dto.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::parents {

using platform::DocumentStore;

namespace {

QString parentCloudPath(const QString &id)
{
    return QString::fromLatin1(kParentsCollection) + QLatin1Char('/') + id;
}

bool parentCloudUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

bool parentCloudOfSchool(const platform::DocumentSnapshot &doc, const QString &school)
{
    if (!doc.exists || !doc.data.is_object()) {
        return false;
    }
    const auto stored = doc.data.find("schoolId");
    return stored != doc.data.end() && stored->is_string() && QString::fromStdString(stored->get<std::string>()) == school;
}

// Every document of `paths` must exist and belong to `school`; then the update (or deletion) is buffered for
// each of them.
QCoro::Task<platform::PlatformResult<void>> parentScopedTransaction(platform::Transaction &transaction,
                                                                    QStringList paths, QString school, bool remove,
                                                                    Json fields)
{
    for (const QString &path : paths) {
        const auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!parentCloudOfSchool(*doc, school)) {
            co_return platform::platformError(QStringLiteral("not-found"), kParentNotFound);
        }
    }
    for (const QString &path : paths) {
        if (remove) {
            transaction.remove(path);
        } else {
            transaction.update(path, fields);
        }
    }
    co_return platform::PlatformResult<void> {};
}

Json parentArchivedFields(bool archived)
{
    return Json {{"archived", archived}, {"updatedAt", platform::cloud::serverTimestamp()}};
}

} // namespace

ParentRepositoryImpl::ParentRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

Parent ParentRepositoryImpl::parentFromDocument(const QString &id, const Json &data)
{
    Json map = data.is_object() ? data : Json::object();
    map["id"] = id.toStdString();
    for (const char *key : {"createdAt", "updatedAt"}) {
        const auto it = map.find(key);
        if (it == map.end()) {
            continue;
        }
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            *it = stamp->toLocalIso().toStdString();
        }
    }
    return ParentDto::fromJson(map).toDomain();
}

QCoro::Task<Result<std::vector<Parent>>> ParentRepositoryImpl::getParents(ParentQueryParams params)
{
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return fail(ServerFailure(kParentNoSchool));
    }
    try {
        auto documents = m_documents;
        const auto snapshot = co_await documents->runQuery(
            platform::Query(QString::fromLatin1(kParentsCollection))
                .whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString())));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        std::vector<Parent> parents;
        parents.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            try {
                parents.push_back(parentFromDocument(doc.id, doc.data));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[ParentRepository] skipping malformed parent doc ") + doc.id
                        + QStringLiteral(": ") + QString::fromUtf8(error.what());
            }
        }
        co_return parentQueryPage(std::move(parents), params);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::getParentById(QString id)
{
    if (!parentCloudUsableId(id) || m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kParentNotFound));
    }
    try {
        const auto doc = co_await m_documents->get(parentCloudPath(id));
        if (!doc) {
            co_return fail(ServerFailure(doc.error().toString()));
        }
        // A read by id answers only a parent of this school.
        if (!parentCloudOfSchool(*doc, m_schoolId)) {
            co_return fail(GenericFailure(kParentNotFound));
        }
        co_return parentFromDocument(doc->id, doc->data);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::createParent(Parent parent)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kParentCreateNoSchool));
    }
    try {
        Json doc = ParentDto::fromDomain(parent).toJson();
        doc.erase("id");
        doc["schoolId"] = m_schoolId.toStdString();
        doc["createdAt"] = platform::cloud::serverTimestamp();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const auto added = co_await m_documents->add(QString::fromLatin1(kParentsCollection), std::move(doc));
        if (!added) {
            co_return fail(ServerFailure(added.error().toString()));
        }
        Parent stored = parent;
        stored.id = platform::documentpath::documentId(*added);
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> ParentRepositoryImpl::scopedWrite(QStringList ids, bool remove, Json fields)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kParentChangeNoSchool));
    }
    QStringList paths;
    for (const QString &id : ids) {
        if (!parentCloudUsableId(id)) {
            co_return fail(GenericFailure(kParentNotFound));
        }
        paths << parentCloudPath(id);
    }
    try {
        const QString school = m_schoolId;
        platform::TransactionHandler handler = [paths, school, remove, fields](platform::Transaction &transaction) {
            return parentScopedTransaction(transaction, paths, school, remove, fields);
        };
        const auto committed = co_await m_documents->runTransaction(std::move(handler));
        if (!committed) {
            const auto &error = committed.error();
            if (error.is("not-found") && error.message == kParentNotFound) {
                co_return fail(GenericFailure(kParentNotFound));
            }
            co_return fail(ServerFailure(error.toString()));
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::updateParent(Parent parent)
{
    Json doc = ParentDto::fromDomain(parent).toJson();
    doc.erase("id");
    doc["updatedAt"] = platform::cloud::serverTimestamp();
    const QStringList ids {parent.id};
    const auto written = co_await scopedWrite(ids, false, std::move(doc));
    if (!written) {
        co_return fail(written.error());
    }
    co_return parent;
}

QCoro::Task<Result<void>> ParentRepositoryImpl::restoreParent(QString id)
{
    const QStringList ids {id};
    co_return co_await scopedWrite(ids, false, parentArchivedFields(false));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::bulkArchive(QStringList ids)
{
    co_return co_await scopedWrite(std::move(ids), false, parentArchivedFields(true));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::bulkRestore(QStringList ids)
{
    co_return co_await scopedWrite(std::move(ids), false, parentArchivedFields(false));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::bulkDelete(QStringList ids)
{
    co_return co_await scopedWrite(std::move(ids), true, Json::object());
}

} // namespace veltra::parents
