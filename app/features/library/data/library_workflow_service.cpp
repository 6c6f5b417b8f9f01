/*
 * Runs each desk operation as a coroutine in a fixed order: load what the check needs, let the
 * engine accept or refuse, write through the repository, and only then do the side work. A step
 * that fails ends the operation with its failure, so a refused or unwritten change leaves no fine,
 * notice or audit entry behind. The engine decides and computes while the repository stores, and
 * this code holds no state beyond its collaborators. The operations read those again after their
 * awaits, so the service must outlive a running operation.
 */
#include "features/library/data/library_workflow_service.h"

#include "features/accounting/domain/ledger_posting.h"
#include "features/library/domain/library_notice_publisher.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/safe_date.h"

#include <QDebug>

namespace veltra::library {

namespace {

// The publisher is taken by value, so the coroutine keeps it alive when it runs on after its
// caller has answered. Exceptions end here as a warning, which also lets the reminder loop go on
// to the next loan.
QCoro::Task<> workflowPublish(std::shared_ptr<LibraryNoticePublisher> publisher, LibraryNotice notice)
{
    try {
        co_await publisher->publish(std::move(notice));
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryWorkflow] notice failed: ") + QString::fromUtf8(error.what());
    }
}

// Holds its own reference to the ledger for the same reason as the notice coroutine, but catches
// nothing: an exception from the posting goes to whoever runs the task.
QCoro::Task<> workflowPostFine(std::shared_ptr<accounting::LedgerPosting> ledger, QString schoolId, QString loanId,
                               Money fine)
{
    co_await ledger->postLibraryFine(schoolId, loanId, fine, QStringLiteral("Library fine ") + loanId);
}

} // namespace

LibraryWorkflowService::LibraryWorkflowService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

QString LibraryWorkflowService::newId() const
{
    return m_c.uuid ? m_c.uuid() : IdGenerator::instance().uuidV4();
}

QCoro::Task<> LibraryWorkflowService::log(QString action, QString details)
{
    // The actor is asked for at the time of logging. With nobody signed in the entry is dropped
    // rather than written without a user.
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    if (!actor || !m_c.audit) {
        co_return;
    }
    // A copy in the coroutine's frame, so the function being run stays alive until its entry is
    // written.
    const auto audit = m_c.audit;
    try {
        co_await audit(std::move(action), std::move(details));
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryWorkflow] audit failed: ") + QString::fromUtf8(error.what());
    }
}

// Issues one copy in the order book, member's loans, engine check, store. The returned loan is the
// one built here and handed to the repository, not one read back.
QCoro::Task<Result<BookTransaction>> LibraryWorkflowService::issueValidated(QString bookId, QString memberId,
                                                                            QString memberType, QString schoolId)
{
    const auto repository = m_c.repository;
    auto book = co_await repository->getBookById(bookId);
    if (!book) {
        co_return fail(book.error());
    }
    // A book of another school gets the same answer as a missing one, so the caller cannot tell
    // the two apart.
    if (!*book || (*book)->schoolId != schoolId) {
        co_return fail(ServerFailure(kLibraryBookNotFound));
    }
    std::vector<BookTransaction> memberLoans;
    // A blank member id skips the lookup; the engine then gets an empty loan list together with
    // that id and decides on it.
    if (!memberId.trimmed().isEmpty()) {
        auto loans = co_await repository->getMemberLoans(schoolId, memberId);
        if (!loans) {
            co_return fail(loans.error());
        }
        memberLoans = std::move(*loans);
    }
    if (const auto refusal = m_c.engine.validateIssue(memberLoans, memberId, **book)) {
        co_return fail(ServerFailure(*refusal));
    }
    const auto actor = m_c.actor ? m_c.actor() : std::nullopt;
    const QDateTime now = m_c.engine.now();
    BookTransaction loan;
    loan.id = newId();
    loan.schoolId = schoolId;
    loan.bookId = (*book)->id;
    loan.bookTitle = (*book)->title;
    loan.memberId = memberId;
    loan.memberType = memberType;
    loan.issueDate = now;
    loan.dueDate = m_c.engine.defaultDueDate(now);
    // A loan made with nobody signed in is still stored, under the name "system".
    loan.issuedBy = actor ? actor->userId : QStringLiteral("system");
    loan.status = kLoanIssued;
    loan.lateDays = 0;
    loan.fineAmount = Money();
    // A new loan owes nothing: the fine is zero and its status is the paid one until a return
    // computes another.
    loan.fineStatus = kFinePaid;
    loan.createdAt = now;
    loan.updatedAt = now;
    // The repository gets the cap along with the ids of the open loans the check above was based
    // on. Closed loans, and loans whose member id differs from the requested one, are left out of
    // that list.
    LibraryIssueLimits limits;
    limits.maxOpenLoans = LibraryEngine::kMaxActiveLoans;
    for (const BookTransaction &open : memberLoans) {
        if (open.memberId == memberId && libraryLoanIsOpen(open)) {
            limits.knownOpenLoanIds << open.id;
        }
    }
    auto issued = co_await repository->issueBook(loan, limits);
    if (!issued) {
        co_return fail(issued.error());
    }
    co_await log(QStringLiteral("library.issue"),
                 loan.id + QStringLiteral(" book=") + loan.bookId + QStringLiteral(" member=") + loan.memberId);
    co_return loan;
}

// Closes a loan. The fine and status are computed before the write, and everything after it reads
// `returned`, since the `loan` passed in still holds the old values.
QCoro::Task<Result<BookTransaction>> LibraryWorkflowService::returnValidated(BookTransaction loan)
{
    if (const auto refusal = m_c.engine.validateReturn(loan)) {
        co_return fail(ServerFailure(*refusal));
    }
    const BookTransaction returned = m_c.engine.applyReturn(loan, m_c.engine.now());
    const auto repository = m_c.repository;
    auto written = co_await repository->returnBook(returned);
    if (!written) {
        co_return fail(written.error());
    }
    // Comes after the committed return, so a failed write posts no fine. A zero fine posts
    // nothing, though the notice below is still published.
    if (returned.fineAmount.isPositive() && m_c.ledger) {
        fireAndForget(workflowPostFine(m_c.ledger, returned.schoolId, returned.id, returned.fineAmount),
                      QStringLiteral("LibraryFinePosting"));
    }
    if (m_c.notices) {
        LibraryNotice notice;
        notice.id = newId();
        notice.schoolId = returned.schoolId;
        notice.title = QStringLiteral("Book returned");
        notice.content = returned.bookTitle + QStringLiteral(" returned. Fine: ₹") + LibraryEngine::rupeesText(returned.fineAmount)
            + QStringLiteral(" (") + returned.fineStatus + QStringLiteral(").");
        notice.date = m_c.engine.now();
        notice.priority = returned.fineAmount.isPositive() ? QStringLiteral("High") : QStringLiteral("Normal");
        fireAndForget(workflowPublish(m_c.notices, std::move(notice)), QStringLiteral("LibraryNotice"));
    }
    co_await log(QStringLiteral("library.return"), returned.id + QStringLiteral(" fine=") + returned.fineAmount.text()
                     + QStringLiteral(" status=") + returned.status);
    co_return returned;
}

// Extends a loan after checking how often it was renewed before. The stored count goes to the
// engine as it is, and the repository gets the number this renewal makes: with 1 earlier renewal
// the engine judges 1 and the write carries 2.
QCoro::Task<Result<BookTransaction>> LibraryWorkflowService::renew(BookTransaction loan)
{
    const auto repository = m_c.repository;
    auto count = co_await repository->countRenewals(loan.schoolId, loan.id);
    if (!count) {
        co_return fail(count.error());
    }
    if (const auto refusal = m_c.engine.validateRenew(loan, *count)) {
        co_return fail(ServerFailure(*refusal));
    }
    const BookTransaction renewed = m_c.engine.applyRenew(loan);
    auto written = co_await repository->renewLoan(renewed, *count + 1);
    if (!written) {
        co_return fail(written.error());
    }
    co_await log(QStringLiteral("library.renew"),
                 renewed.id + QStringLiteral(" due=") + renewed.dueDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    co_return renewed;
}

// Records a request for a book without asking the engine and without changing the book's copy
// count.
QCoro::Task<Result<LibraryReservation>> LibraryWorkflowService::reserve(QString bookId, QString memberId,
                                                                        QString memberType, QString schoolId)
{
    const auto repository = m_c.repository;
    auto book = co_await repository->getBookById(bookId);
    if (!book) {
        co_return fail(book.error());
    }
    if (!*book || (*book)->schoolId != schoolId) {
        co_return fail(ServerFailure(kLibraryBookNotFound));
    }
    LibraryReservation reservation;
    reservation.id = newId();
    reservation.schoolId = schoolId;
    reservation.bookId = (*book)->id;
    reservation.memberId = memberId;
    reservation.memberType = memberType;
    reservation.requestedAt = m_c.engine.now();
    // The status is fixed from the copies free at this moment: 1 available gives "ready", 0 gives
    // "waiting".
    reservation.status = (*book)->availableCopies >= 1 ? QStringLiteral("ready") : QStringLiteral("waiting");
    auto written = co_await repository->saveReservation(reservation);
    if (!written) {
        co_return fail(written.error());
    }
    co_await log(QStringLiteral("library.reserve"), reservation.id + QStringLiteral(" book=") + reservation.bookId);
    co_return reservation;
}

// Loads the school's whole book list and filters it in memory, so a search sees what `getBooks`
// answers.
QCoro::Task<Result<std::vector<Book>>> LibraryWorkflowService::search(QString query, QString schoolId)
{
    const auto repository = m_c.repository;
    auto books = co_await repository->getBooks(schoolId);
    if (!books) {
        co_return fail(books.error());
    }
    co_return m_c.engine.searchBooks(*books, query);
}

QCoro::Task<Result<QMap<QString, qint64>>> LibraryWorkflowService::inventory(QString schoolId)
{
    const auto repository = m_c.repository;
    auto books = co_await repository->getBooks(schoolId);
    if (!books) {
        co_return fail(books.error());
    }
    // An exception from the summary becomes a failure here, so the caller handles one kind of
    // error for both loading and counting.
    try {
        co_return m_c.engine.inventorySummary(*books);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Picks the overdue loans from all of the school's loans and publishes in the engine's order. With
// 120 overdue loans the first 50 get a notice and the rest get none in this run.
QCoro::Task<Result<int>> LibraryWorkflowService::sendOverdueReminders(QString schoolId, QMap<QString, QString> memberNames)
{
    const auto repository = m_c.repository;
    auto loans = co_await repository->getTransactions(schoolId);
    if (!loans) {
        co_return fail(loans.error());
    }
    const std::vector<BookTransaction> late = m_c.engine.overdue(*loans);
    int sent = 0;
    // Without a publisher the loop is skipped, the answer is 0, and the audit entry below still
    // records count=0.
    if (const auto notices = m_c.notices) {
        for (const BookTransaction &loan : late) {
            if (sent >= kReminderCap) {
                break;
            }
            LibraryNotice notice;
            notice.id = newId();
            notice.schoolId = schoolId;
            notice.title = QStringLiteral("Library book overdue");
            // A missing or blank name falls back to the member's kind: " Teacher " reads "a
            // teacher", and a blank kind reads "a member".
            QString member = memberNames.value(loan.memberId).trimmed();
            if (member.isEmpty()) {
                member = loan.memberType.trimmed().isEmpty() ? QStringLiteral("a member")
                                                             : QStringLiteral("a ") + loan.memberType.trimmed().toLower();
            }
            // The due time is turned into local time before its date is taken, since near midnight
            // the date can differ between time zones.
            notice.content = loan.bookTitle + QStringLiteral(" issued to ") + member + QStringLiteral(" was due ")
                + SafeDate::shownDate(loan.dueDate.toLocalTime().date()) + QStringLiteral(". Please return.");
            notice.date = m_c.engine.now();
            notice.priority = QStringLiteral("High");
            // Awaited, so the notices go out one at a time. A publisher's exception is logged
            // inside, and that loan still counts towards the cap.
            co_await workflowPublish(notices, std::move(notice));
            ++sent;
        }
    }
    co_await log(QStringLiteral("library.overdue.reminders"), QStringLiteral("count=") + QString::number(sent));
    co_return sent;
}

} // namespace veltra::library
