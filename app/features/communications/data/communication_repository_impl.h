#pragma once

#include "features/communications/domain/communication_repository.h"

#include <memory>

namespace veltra::platform {
class DocumentStore;
struct DocumentSnapshot;
} // namespace veltra::platform

namespace veltra::communications {

// Whose notices a repository reads: the school (empty for none) and whether the caller reaches every school
// (the operator outside a preview). A caller without a school who does not reach every school reads none.
struct NoticeScope
{
    QString schoolId;
    bool allSchools = false;
    // The signed-in user, for read receipts; empty when nobody is signed in.
    QString uid;
};

class CommunicationRepositoryImpl : public CommunicationRepository
{
public:
    static constexpr const char *kCollection = "notices";
    static constexpr int kListLimit = 200;

    CommunicationRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents, NoticeScope scope);

    QCoro::Task<Result<QList<Notice>>> getNotices(CommunicationQueryParams params) override;
    QCoro::Task<Result<Notice>> getNoticeById(QString id) override;
    QCoro::Task<Result<Notice>> createNotice(Notice notice, std::optional<QString> schoolId) override;
    QCoro::Task<Result<Notice>> markAsRead(QString id) override;

    // The stored form of a notice: the DTO's keys without "id", "date" as a cloud time stamp, "schoolId"
    // when given and not empty, "updatedAt" the server time.
    static Json noticeDocument(const Notice &notice, const std::optional<QString> &schoolId);
    // A stored document read as a notice; throws NoticeFormatError.
    static Notice noticeFromDocument(const platform::DocumentSnapshot &document);

    const NoticeScope &scope() const { return m_scope; }

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    NoticeScope m_scope;
};

} // namespace veltra::communications
