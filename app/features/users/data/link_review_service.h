#pragma once

#include "veltra/foundation/failure.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::platform {
class DocumentStore;
} // namespace veltra::platform

namespace veltra::users {

// A link the first start after an upgrade left to the school's administrators: an account joined to a record
// (a family's parent record, a teacher's or staff member's record, an HR employee) although the address its
// identity proved is not the record's. The office keeps it or undoes it.
struct LinkReview
{
    QString id;
    // "parents", "teachers", "staff" or "hr_employees".
    QString collection;
    QString recordId;
    QString recordName;
    QString accountName;
    // The address the account's identity proved; empty when it proved none.
    QString provedEmail;
    // The family's children by name.
    QStringList children;

    // "Family", "Teacher", "Staff" or "HR employee".
    QString kindLabel() const;
};

// The links of one school waiting for its administrators, and the two decisions, each one step on the back end
// (a transaction holding the record to the account the review names).
class LinkReviewService
{
public:
    LinkReviewService(std::shared_ptr<platform::DocumentStore> documents, QString schoolId);

    // The school's links to review, by record name.
    QCoro::Task<Result<std::vector<LinkReview>>> pending();
    // The link stays; the review goes.
    QCoro::Task<Result<void>> keep(QString reviewId);
    // The record no longer names the account, nor the account's profile the record (when it still does); the
    // review goes. A record that names another account by now is left as it is.
    QCoro::Task<Result<void>> undo(QString reviewId);

private:
    QCoro::Task<Result<void>> decide(QString reviewId, bool undo);

    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
};

} // namespace veltra::users
