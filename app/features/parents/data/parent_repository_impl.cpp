/*
 * Stores parents through a shared school record collection and translates between its JSON
 * documents and the domain type. Reads pass a callback that turns each document into a Parent, and
 * writes go through ParentDto. A failure from the collection is returned as the result's error.
 * The document's id is kept out of the body, so it is removed before writing and supplied again on
 * reading.
 */
#include "features/parents/data/parent_repository_impl.h"

#include "core/sync/field_change.h"
#include "features/parents/data/parent_dto.h"

#include <nlohmann/json.hpp>

namespace veltra::parents {

using people::SchoolRecordCollection;

ParentRepositoryImpl::ParentRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_records(std::move(documents), std::move(schoolId),
                {QString::fromLatin1(kParentsCollection), kParentNotFound, kParentNoSchool, kParentCreateNoSchool,
                 ServerFailure(kParentChangeNoSchool), std::nullopt, QString(),
                 QStringLiteral("[ParentRepository] skipping malformed parent doc ")})
{
}

// ParentDto requires an "id" that the stored body does not carry, so the document's id is passed
// along. A document of the wrong shape makes this throw.
Parent ParentRepositoryImpl::parentFromDocument(const QString &id, const Json &data)
{
    return ParentDto::fromJson(SchoolRecordCollection::withLocalDates(id, data, {"createdAt", "updatedAt"})).toDomain();
}

// Collects the listed parents first and applies the query to them in memory, so the parameters do
// not reduce what is read from the store.
QCoro::Task<Result<std::vector<Parent>>> ParentRepositoryImpl::getParents(ParentQueryParams params)
{
    std::vector<Parent> parents;
    const auto listed = co_await m_records.list(
        [&parents](const QString &id, const Json &data) { parents.push_back(parentFromDocument(id, data)); });
    if (!listed) {
        co_return fail(listed.error());
    }
    co_return parentQueryPage(std::move(parents), params);
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::getParentById(QString id)
{
    std::optional<Parent> parent;
    const auto read = co_await m_records.get(
        id, [&parent](const QString &docId, const Json &data) { parent = parentFromDocument(docId, data); });
    if (!read) {
        co_return fail(read.error());
    }
    // Relies on a successful get having run the callback, which is what fills the optional.
    co_return *parent;
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::createParent(Parent parent)
{
    if (m_records.schoolId().isEmpty()) {
        co_return fail(ServerFailure(kParentCreateNoSchool));
    }
    Json doc = ParentDto::fromDomain(parent).toJson();
    doc.erase("id");
    // The DTO has no school key, so it is added to the document by hand.
    doc["schoolId"] = m_records.schoolId().toStdString();
    const auto added = co_await m_records.add(std::move(doc));
    if (!added) {
        co_return fail(added.error());
    }
    // Returns the given parent with the id the store assigned; an id the caller had set is
    // replaced, and the document is not read again.
    Parent stored = parent;
    stored.id = *added;
    co_return stored;
}

namespace {

// The opened and the edited parent both pass through this conversion, so a field that is equal in
// both gives equal JSON.
Json parentDocumentOf(const Parent &parent)
{
    Json doc = ParentDto::fromDomain(parent).toJson();
    doc.erase("id");
    return doc;
}

} // namespace

// Hands over the opened version, if there is one, together with the edited one. The result is
// built from the document the write reports, not from the edited parent, so it can differ from
// what was passed in.
QCoro::Task<Result<Parent>> ParentRepositoryImpl::writeChange(std::optional<Parent> opened, Parent edited)
{
    const QString id = edited.id;
    std::optional<Json> before;
    if (opened) {
        before = parentDocumentOf(*opened);
    }
    const auto written = co_await m_records.writeChange(id, std::move(before), parentDocumentOf(edited), QStringLiteral("parent"));
    if (!written) {
        co_return fail(written.error());
    }
    co_return parentFromDocument(id, written->document);
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::updateParent(Parent parent)
{
    // Without an opened version there is no earlier state to compare with.
    return writeChange(std::nullopt, std::move(parent));
}

QCoro::Task<Result<Parent>> ParentRepositoryImpl::updateParentFrom(Parent opened, Parent edited)
{
    return writeChange(std::move(opened), std::move(edited));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::restoreParent(QString id)
{
    // A bulk restore of a single id. Archiving and restoring differ only in the flag given to
    // archivedFields.
    return m_records.write({id}, false, SchoolRecordCollection::archivedFields(false));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::bulkArchive(QStringList ids)
{
    return m_records.write(std::move(ids), false, SchoolRecordCollection::archivedFields(true));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::bulkRestore(QStringList ids)
{
    return m_records.write(std::move(ids), false, SchoolRecordCollection::archivedFields(false));
}

QCoro::Task<Result<void>> ParentRepositoryImpl::bulkDelete(QStringList ids)
{
    // Uses the same write call with its flag set to true and no fields to change.
    return m_records.write(std::move(ids), true, Json::object());
}

} // namespace veltra::parents
