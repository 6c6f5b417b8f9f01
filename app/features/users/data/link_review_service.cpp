/*
 * Lists the link reviews of one school and carries out the office's decision on one of them.
 * pending() queries the review documents by school and turns them into LinkReview values. keep()
 * and undo() both go through decide(), which runs reviewDecide as the body of a transaction. That
 * body reads the review, and for an undo the record and the profile too, before it queues its
 * writes. A refusal comes back in a shared string beside the transaction's own result, which tells
 * a link decided already from an error of the store.
 */
#include "features/users/data/link_review_service.h"

#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/proved_address_repair.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::users {

namespace {

// A missing key, a value that is not text and a document that is not an object all give an empty
// string, so callers can compare the result without checking first.
QString reviewText(const Json &doc, const char *key)
{
    const auto it = doc.is_object() ? doc.find(key) : doc.end();
    return doc.is_object() && it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The field of the account's profile that names a record of this collection. Null for other
// collections, hr_employees among them: an undo then leaves the profile alone.
const char *reviewProfileLink(const QString &collection)
{
    if (collection == QLatin1String("parents")) {
        return "parentRecordId";
    }
    if (collection == QLatin1String("teachers")) {
        return "teacherRecordId";
    }
    if (collection == QLatin1String("staff")) {
        return "staffRecordId";
    }
    return nullptr;
}

// An undo builds a document path from the collection the review names, so other names must not
// pass. hr_employees is tested apart because reviewProfileLink gives null for it.
bool reviewCollectionKnown(const QString &collection)
{
    return reviewProfileLink(collection) || collection == QLatin1String("hr_employees");
}

const QString kReviewGone = QStringLiteral("This link was decided already. Refresh the list.");

// The decision's writes, held to the review and the record as read. Transaction bodies are plain coroutines with
// their own copies.
QCoro::Task<platform::PlatformResult<void>> reviewDecide(platform::Transaction &tx, QString reviewPath, QString schoolId,
                                                         bool undo, std::shared_ptr<QString> refusal)
{
    *refusal = QString();
    // The refusal is emptied before this read, so that if the body runs again, a text from an
    // earlier run does not outlive it.
    const auto review = co_await tx.get(reviewPath);
    if (!review) {
        co_return std::unexpected(review.error());
    }
    // A refusal ends the body without an error and without writes; decide() turns the text into
    // the failure.
    if (!review->exists || reviewText(review->data, "schoolId") != schoolId) {
        *refusal = kReviewGone;
        co_return platform::PlatformResult<void> {};
    }
    if (undo) {
        const QString collection = reviewText(review->data, "collection");
        const QString recordId = reviewText(review->data, "recordId");
        const QString uid = reviewText(review->data, "userId");
        // Both ids become the last part of a path. A slash in one would address another document,
        // and an empty one none.
        if (!reviewCollectionKnown(collection) || recordId.isEmpty() || recordId.contains(QLatin1Char('/'))
            || uid.isEmpty() || uid.contains(QLatin1Char('/'))) {
            *refusal = kReviewGone;
            co_return platform::PlatformResult<void> {};
        }
        const QString recordPath = collection + QLatin1Char('/') + recordId;
        const auto record = co_await tx.get(recordPath);
        if (!record) {
            co_return std::unexpected(record.error());
        }
        const QString profilePath = QStringLiteral("users/") + uid;
        const auto profile = co_await tx.get(profilePath);
        if (!profile) {
            co_return std::unexpected(profile.error());
        }
        // Tested against the record as read in this transaction: if the review names account u1
        // and the record names u2 by now, the record is not written. The merge takes out userId
        // and leaves the other fields.
        if (record->exists && reviewText(record->data, "schoolId") == schoolId && reviewText(record->data, "userId") == uid) {
            tx.set(recordPath, Json {{"userId", platform::cloud::deleteField()}, {"updatedAt", platform::cloud::serverTimestamp()}},
                   platform::SetOptions {.merge = true});
        }
        const char *link = reviewProfileLink(collection);
        // Tested apart from the record: a profile that still names the record loses its link even
        // when the record names another account by now.
        if (link && profile->exists && reviewText(profile->data, "schoolId") == schoolId
            && reviewText(profile->data, link) == recordId) {
            tx.set(profilePath, Json {{link, platform::cloud::deleteField()}, {"updatedAt", platform::cloud::serverTimestamp()}},
                   platform::SetOptions {.merge = true});
        }
    }
    // For a keep this is the whole effect. With the review gone, a second decision on it ends in
    // the refusal above.
    tx.remove(reviewPath);
    co_return platform::PlatformResult<void> {};
}

} // namespace

QString LinkReview::kindLabel() const
{
    if (collection == QLatin1String("parents")) {
        return QStringLiteral("Family");
    }
    if (collection == QLatin1String("teachers")) {
        return QStringLiteral("Teacher");
    }
    if (collection == QLatin1String("staff")) {
        return QStringLiteral("Staff");
    }
    return QStringLiteral("HR employee");
}

LinkReviewService::LinkReviewService(std::shared_ptr<platform::DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(std::move(schoolId))
{
}

QCoro::Task<Result<std::vector<LinkReview>>> LinkReviewService::pending()
{
    // Copies, so that the coroutine does not reach into the service after it has been suspended.
    const auto documents = m_documents;
    const QString school = m_schoolId;
    std::vector<LinkReview> reviews;
    // Without a store or a school the list is empty; this is not a failure.
    if (!documents || school.isEmpty()) {
        co_return reviews;
    }
    auto found = co_await documents->runQuery(platform::Query(QString::fromLatin1(platform::kLinkReviewCollection))
                                                  .whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
    if (!found) {
        co_return fail(ServerFailure(found.error().message.isEmpty() ? found.error().code : found.error().message));
    }
    for (const auto &doc : found->docs) {
        LinkReview review;
        review.id = doc.id;
        review.collection = reviewText(doc.data, "collection");
        review.recordId = reviewText(doc.data, "recordId");
        review.recordName = reviewText(doc.data, "recordName");
        review.accountName = reviewText(doc.data, "accountName");
        review.provedEmail = reviewText(doc.data, "provedEmail");
        if (const auto it = doc.data.find("children"); it != doc.data.end() && it->is_array()) {
            for (const Json &child : *it) {
                // A child that is not an object, or has a blank name, is left out.
                const QString name = reviewText(child, "name").trimmed();
                if (!name.isEmpty()) {
                    review.children << name;
                }
            }
        }
        reviews.push_back(std::move(review));
    }
    // Stable, so records of the same name keep the order the query gave them.
    std::stable_sort(reviews.begin(), reviews.end(), [](const LinkReview &a, const LinkReview &b) {
        return a.recordName.localeAwareCompare(b.recordName) < 0;
    });
    co_return reviews;
}

QCoro::Task<Result<void>> LinkReviewService::keep(QString reviewId)
{
    co_return co_await decide(std::move(reviewId), false);
}

QCoro::Task<Result<void>> LinkReviewService::undo(QString reviewId)
{
    co_return co_await decide(std::move(reviewId), true);
}

QCoro::Task<Result<void>> LinkReviewService::decide(QString reviewId, bool undo)
{
    const auto documents = m_documents;
    const QString school = m_schoolId;
    if (!documents || reviewId.isEmpty() || reviewId.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(kReviewGone));
    }
    const QString path = QString::fromLatin1(platform::kLinkReviewCollection) + QLatin1Char('/') + reviewId;
    auto refusal = std::make_shared<QString>();
    platform::TransactionHandler handler = [path, school, undo, refusal](platform::Transaction &tx) {
        return reviewDecide(tx, path, school, undo, refusal);
    };
    auto done = co_await documents->runTransaction(std::move(handler));
    if (!done) {
        co_return fail(ServerFailure(done.error().message.isEmpty() ? done.error().code : done.error().message));
    }
    // Looked at after the store's error: a refused decision is a transaction that succeeded
    // without writing.
    if (!refusal->isEmpty()) {
        co_return fail(ServerFailure(*refusal));
    }
    co_return Result<void> {};
}

} // namespace veltra::users
