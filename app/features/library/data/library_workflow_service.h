#pragma once

#include "features/library/domain/library_engine.h"
#include "features/library/domain/library_repository.h"

#include <QMap>

#include <functional>
#include <memory>
#include <optional>

namespace veltra::accounting {
class LedgerPosting;
}

namespace veltra::library {

class LibraryNoticePublisher;

// Who works the desk: the role's declared identifier ("librarian", "schoolAdmin"), the school and the user.
struct LibraryActor
{
    QString role;
    QString schoolId;
    QString userId;
};

// The validated circulation of the library workflow screen: the engine's checks, the repository's
// transactions, audit entries (awaited), notices and fine postings (started, not awaited). Every operation
// answers a ServerFailure with the refusal or error text, or its value; audit, notice and posting failures
// never fail the operation.
class LibraryWorkflowService
{
public:
    // The most overdue reminders one run sends.
    static constexpr int kReminderCap = 50;

    struct Collaborators
    {
        std::shared_ptr<LibraryRepository> repository;
        // None: fines are not posted.
        std::shared_ptr<accounting::LedgerPosting> ledger;
        // None: no notices are published.
        std::shared_ptr<LibraryNoticePublisher> notices;
        // Writes one audit entry of module "library" (action, details); none: nothing is audited.
        std::function<QCoro::Task<>(QString action, QString details)> audit;
        // The signed-in user, read afresh by every operation; none when nobody is signed in.
        std::function<std::optional<LibraryActor>()> actor;
        // New version-4 UUIDs (the process's generator when none).
        std::function<QString()> uuid;
        LibraryEngine engine;
    };

    explicit LibraryWorkflowService(Collaborators collaborators);

    const LibraryEngine &engine() const { return m_c.engine; }

    QCoro::Task<Result<BookTransaction>> issueValidated(QString bookId, QString memberId, QString memberType,
                                                        QString schoolId);
    QCoro::Task<Result<BookTransaction>> returnValidated(BookTransaction loan);
    QCoro::Task<Result<BookTransaction>> renew(BookTransaction loan);
    QCoro::Task<Result<LibraryReservation>> reserve(QString bookId, QString memberId, QString memberType,
                                                    QString schoolId);
    QCoro::Task<Result<std::vector<Book>>> search(QString query, QString schoolId);
    QCoro::Task<Result<QMap<QString, qint64>>> inventory(QString schoolId);
    // Publishes one notice per overdue loan of the school, at most 50, one after the other; answers how many.
    // A notice names the member by `memberNames` (member id to name), else by the member's kind, never by id.
    QCoro::Task<Result<int>> sendOverdueReminders(QString schoolId, QMap<QString, QString> memberNames = {});

private:
    QString newId() const;
    QCoro::Task<> log(QString action, QString details);

    Collaborators m_c;
};

} // namespace veltra::library
