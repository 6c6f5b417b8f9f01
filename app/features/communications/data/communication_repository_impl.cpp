/*
 * Reads and writes notices in the cloud document store, turning stored documents into Notice
 * values and back. Reads go through noticeFromDocument, which rewrites the cloud time stamp as ISO
 * text for NoticeDto; writes go through noticeDocument, which does the reverse. The four
 * operations are coroutines that turn error results and exceptions alike into a ServerFailure.
 * markAsRead adds the reader in a transaction and then answers through getNoticeById, so its
 * caller gets the stored state.
 */
#include "features/communications/data/communication_repository_impl.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace veltra::communications {

namespace {

const QString kNoticeUnavailable = QStringLiteral("unavailable: the cloud back end is not initialised");

// Builds the conditions shared by the ordered query and its unordered fallback. An empty school
// adds no condition and so matches the notices of every school; getNotices therefore has to turn
// away callers without a school before it comes here. An empty type counts as no type.
platform::Query noticeListQuery(const NoticeScope &scope, const std::optional<QString> &type)
{
    platform::Query query(QString::fromLatin1(CommunicationRepositoryImpl::kCollection));
    if (!scope.schoolId.isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), Json(scope.schoolId.toStdString()));
    }
    if (type && !type->isEmpty()) {
        query = query.whereEqualTo(QStringLiteral("type"), Json(type->toStdString()));
    }
    return query;
}

// The notices of a snapshot, newest first: documents written by other tools hold the date as text, which
// the back end orders apart from time stamps.
QList<Notice> noticesOf(const platform::QuerySnapshot &snapshot)
{
    QList<Notice> notices;
    notices.reserve(snapshot.size());
    // A document that does not read as a notice throws out of this loop, so the caller gets the
    // whole list or an error, not a list with rows silently left out.
    for (const auto &document : snapshot.docs) {
        notices.append(CommunicationRepositoryImpl::noticeFromDocument(document));
    }
    std::stable_sort(notices.begin(), notices.end(), [](const Notice &a, const Notice &b) { return a.date > b.date; });
    return notices;
}

// One attempt of a read receipt: the notice must exist (an update fails "not-found" otherwise).
QCoro::Task<platform::PlatformResult<void>> markReadAttempt(platform::Transaction &tx, QString path, std::string reader)
{
    auto snapshot = co_await tx.get(path);
    if (!snapshot) {
        co_return std::unexpected(snapshot.error());
    }
    Json fields = Json::object();
    // The union adds the reader only when the array lacks it, so marking the same notice twice
    // leaves one entry, and readers added by others are kept.
    fields["readReceipts"] = platform::cloud::arrayUnion(Json::array({reader}));
    tx.update(path, std::move(fields));
    co_return platform::PlatformResult<void> {};
}

} // namespace

CommunicationRepositoryImpl::CommunicationRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                                         NoticeScope scope)
    : m_documents(std::move(documents))
    , m_scope(std::move(scope))
{
}

Notice CommunicationRepositoryImpl::noticeFromDocument(const platform::DocumentSnapshot &document)
{
    // Data that is not a map is replaced by an empty one, so it fails as a NoticeFormatError for
    // the missing "title" instead of as a JSON type error on the assignment below.
    Json map = document.data.is_object() ? document.data : Json::object();
    // The document's own id wins over any "id" stored inside it; noticeDocument does not store
    // one.
    map["id"] = document.id.toStdString();
    // Only a time stamp is rewritten. A date already held as text passes through unchanged, and
    // any other kind is rejected by NoticeDto::fromJson, which wants a text.
    if (const auto it = map.find("date"); it != map.end()) {
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            *it = stamp->toDateTime().toString(Qt::ISODateWithMs).toStdString();
        }
    }
    return NoticeDto::fromJson(map).toDomain();
}

Json CommunicationRepositoryImpl::noticeDocument(const Notice &notice, const std::optional<QString> &schoolId)
{
    Json map = NoticeDto::fromDomain(notice).toJson();
    map.erase("id");
    // Replaces the ISO text that toJson wrote, so that the back end orders the date as a time
    // stamp together with the other notices.
    map["date"] = platform::cloud::timestampValue(Timestamp::fromDateTime(notice.date));
    // Without a school the key is left out, and such a notice does not match a list query that has
    // a school condition.
    if (schoolId && !schoolId->isEmpty()) {
        map["schoolId"] = schoolId->toStdString();
    }
    map["updatedAt"] = platform::cloud::serverTimestamp();
    return map;
}

QCoro::Task<Result<QList<Notice>>> CommunicationRepositoryImpl::getNotices(CommunicationQueryParams params)
{
    const auto documents = m_documents;
    const NoticeScope scope = m_scope;
    if (!documents) {
        co_return fail(ServerFailure(kNoticeUnavailable));
    }
    // Answers an empty list, not a failure. Going on would run a query with no school condition
    // and return the notices of every school.
    if (scope.schoolId.isEmpty() && !scope.allSchools) {
        co_return QList<Notice> {};
    }
    // The type is a condition of the query, so older notices of that type are found past the newest 200.
    const platform::Query base = noticeListQuery(scope, params.type);
    QString firstError;
    try {
        const platform::Query ordered = base.orderBy(QStringLiteral("date"), true).limit(kListLimit);
        auto snapshot = co_await documents->runQuery(ordered);
        if (snapshot) {
            co_return noticesOf(*snapshot);
        }
        firstError = snapshot.error().toString();
    } catch (...) {
        firstError = detail::describeException(std::current_exception());
    }
    // The ordered query may need an index the back end lacks: read unordered and sort here.
    try {
        // C++ does not allow co_await inside a catch handler, so the first attempt only falls
        // through, and this second query runs after its try block. A failure here is final and is
        // the one the caller sees.
        auto snapshot = co_await documents->runQuery(base.limit(kListLimit));
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        co_return noticesOf(*snapshot);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<Notice>> CommunicationRepositoryImpl::getNoticeById(QString id)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kNoticeUnavailable));
    }
    try {
        auto snapshot = co_await documents->get(QString::fromLatin1(kCollection) + QLatin1Char('/') + id);
        if (!snapshot) {
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        // A missing document and one whose data is not a map give the same answer. A map with a
        // bad field gets past this check, throws in noticeFromDocument and ends in the catch below
        // with its own message.
        if (!snapshot->exists || !snapshot->data.is_object()) {
            co_return fail(ServerFailure(QStringLiteral("Notice not found")));
        }
        co_return noticeFromDocument(*snapshot);
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<Notice>> CommunicationRepositoryImpl::createNotice(Notice notice, std::optional<QString> schoolId)
{
    const auto documents = m_documents;
    if (!documents) {
        co_return fail(ServerFailure(kNoticeUnavailable));
    }
    try {
        const Json document = noticeDocument(notice, schoolId);
        auto added = co_await documents->add(QString::fromLatin1(kCollection), document);
        if (!added) {
            co_return fail(ServerFailure(added.error().toString()));
        }
        // The answer is the caller's notice with only the id replaced; it is not read back from
        // the store.
        Notice created = notice;
        created.id = platform::documentpath::documentId(*added);
        co_return created;
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
}

QCoro::Task<Result<Notice>> CommunicationRepositoryImpl::markAsRead(QString id)
{
    const auto documents = m_documents;
    const QString uid = m_scope.uid;
    if (!documents) {
        co_return fail(ServerFailure(kNoticeUnavailable));
    }
    try {
        // Read and changed in one transaction, which holds the change to the version read: the caller's own
        // entry joins the receipts, nothing else of the notice is written.
        const QString path = QString::fromLatin1(kCollection) + QLatin1Char('/') + id;
        const std::string reader = uid.toStdString();
        // The handler captures copies and passes them on without moving them, so it can run again
        // for another attempt. markReadAttempt takes both by value, which keeps them alive in its
        // own frame while it is suspended.
        platform::TransactionHandler handler = [path, reader](platform::Transaction &tx) {
            return markReadAttempt(tx, path, reader);
        };
        auto updated = co_await documents->runTransaction(std::move(handler));
        if (!updated) {
            co_return fail(ServerFailure(updated.error().toString()));
        }
    } catch (...) {
        co_return fail(ServerFailure(detail::describeException(std::current_exception())));
    }
    // This read happens after the transaction, so the answer can also hold changes others made in
    // between. getNoticeById uses m_documents again, so the repository must still exist at this
    // point.
    co_return co_await getNoticeById(id);
}

} // namespace veltra::communications
