/*
 * Wires the library together for its screens: it builds the repository, notice, ledger and
 * workflow objects and holds the two notifiers that keep the school's books and loans. A change
 * goes through a notifier method, which settles the school, writes through the repository and
 * reloads the list in one guarded task. The notifiers' builds use `watch`, so a change of school
 * or user rebuilds the lists, while commands use `read` for the value of the moment. After an
 * issue or return the book list is invalidated too, since copies have moved.
 */
#include "features/library/presentation/library_providers.h"

#include "core/session/role_names.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/audit_logger_providers.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "core/session/auth_providers.h"
#include "features/communications/presentation/communication_providers.h"
#include "features/library/data/library_notice_adapter.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/presentation/desk_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/failure_watch.h"

#include <QDebug>

namespace veltra::library {

using providers::Ref;
using providers::valueOrThrow;

namespace {

// With `watch` the calling provider follows later changes of school or user; without it the value
// is read once. A blank effective school falls through to the user's own, so " s1 " gives "s1" and
// "  " gives the user's school. An exception while reading is logged and ends as "", the same
// answer as having no school.
QString librarySchoolOf(const Ref &ref, bool watch)
{
    try {
        const auto school = watch ? ref.watch(auth::effectiveSchoolIdProvider) : ref.read(auth::effectiveSchoolIdProvider);
        if (school && !school->trimmed().isEmpty()) {
            return school->trimmed();
        }
        const auto state = watch ? ref.watch(auth::authProvider) : ref.read(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull(); user && user->schoolId) {
            return user->schoolId->trimmed();
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryProviders] school unreadable: ") + QString::fromUtf8(error.what());
    }
    return {};
}

// The school of a command: throws "Not authenticated" when nobody is signed in.
QString libraryCommandSchool(const Ref &ref)
{
    const auto state = ref.read(auth::authProvider);
    if (!state.userOrNull()) {
        throw std::runtime_error("Not authenticated");
    }
    return librarySchoolOf(ref, false);
}

// The parameters are taken by value so that they live in the coroutine's frame across both waits.
// A failed save throws before the reload; a failed reload throws as well, although the book is
// stored by then.
QCoro::Task<std::vector<Book>> librarySaveAndReload(std::shared_ptr<LibraryRepository> repository, Book book)
{
    // Copied before the book is moved into saveBook, because the reload still needs it.
    const QString school = book.schoolId;
    auto saved = co_await repository->saveBook(std::move(book));
    if (!saved) {
        throw providers::FailureError(saved.error());
    }
    co_return valueOrThrow(co_await repository->getBooks(school));
}

// `issue` picks the transaction: true issues, false returns. A refusal of either is thrown as a
// FailureError before the loans are read again.
QCoro::Task<std::vector<BookTransaction>> libraryCirculateAndReload(std::shared_ptr<LibraryRepository> repository,
                                                                    BookTransaction loan, bool issue)
{
    const QString school = loan.schoolId;
    Result<void> written;
    if (issue) {
        written = co_await repository->issueBook(std::move(loan));
    } else {
        written = co_await repository->returnBook(std::move(loan));
    }
    if (!written) {
        throw providers::FailureError(written.error());
    }
    co_return valueOrThrow(co_await repository->getTransactions(school));
}

} // namespace

const providers::Provider<QString> librarySchoolIdProvider {
    "librarySchoolIdProvider", [](Ref &ref) { return librarySchoolOf(ref, true); }};

const providers::Provider<hybrid::HybridOfflineBootstrap *> libraryOfflineBootstrapProvider {
    "libraryOfflineBootstrapProvider", [](Ref &) { return &hybrid::HybridOfflineBootstrap::instance(); }};

const providers::Provider<std::shared_ptr<LibraryRepository>> libraryRepositoryProvider {
    "libraryRepositoryProvider", [](Ref &ref) -> std::shared_ptr<LibraryRepository> {
        return std::make_shared<LibraryRepositoryImpl>(
            deskCollaborators(ref, ref.watch(libraryOfflineBootstrapProvider), QStringLiteral("LibrarySync")));
    }};

const providers::Provider<std::shared_ptr<LibraryNoticePublisher>> libraryNoticePublisherProvider {
    "libraryNoticePublisherProvider", [](Ref &ref) -> std::shared_ptr<LibraryNoticePublisher> {
        // The notice service follows the signed-in user: read when a notice goes out, not watched.
        const Ref reader = ref;
        return std::make_shared<LibraryNoticeAdapter>(
            [reader] { return reader.read(communications::communicationPlatformServiceProvider); });
    }};

// The deleter does nothing: the shared_ptr only lends out the singleton, which must not be deleted
// with its last holder.
const providers::Provider<std::shared_ptr<accounting::LedgerPosting>> libraryLedgerPostingProvider {
    "libraryLedgerPostingProvider", [](Ref &) -> std::shared_ptr<accounting::LedgerPosting> {
        // The shared service lives for the whole process.
        return std::shared_ptr<accounting::LedgerPosting>(&accounting::AccountingPostingService::instance(),
                                                         [](accounting::LedgerPosting *) {});
    }};

// Gives none both when nobody is signed in and when reading the user throws. The actor's school
// can be "" if neither the session nor the user names one.
std::optional<LibraryActor> libraryActorOf(const Ref &ref)
{
    try {
        const auto state = ref.read(auth::authProvider);
        const auth::AppUser *user = state.userOrNull();
        if (!user) {
            return std::nullopt;
        }
        return LibraryActor {auth::userRoleEnumName(user->role), librarySchoolOf(ref, false), user->uid};
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("[LibraryProviders] user unreadable: ") + QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

const providers::Provider<std::shared_ptr<LibraryWorkflowService>> libraryWorkflowServiceProvider {
    "libraryWorkflowServiceProvider", [](Ref &ref) -> std::shared_ptr<LibraryWorkflowService> {
        LibraryWorkflowService::Collaborators c;
        c.repository = ref.watch(libraryRepositoryProvider);
        c.ledger = ref.watch(libraryLedgerPostingProvider);
        c.notices = ref.watch(libraryNoticePublisherProvider);
        std::shared_ptr<enterprise::AuditLogger> logger;
        // Auditing is optional: when the logger cannot be built, `c.audit` stays unset and the
        // service is still made.
        try {
            logger = ref.watch(enterprise::auditLoggerProvider);
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("[LibraryProviders] no audit logger: ") + QString::fromUtf8(error.what());
        }
        if (logger) {
            // The coroutine reads `logger` from its closure, so the closure kept in the
            // collaborators must outlive a running audit write. A refused entry is noted and
            // logged but not thrown, so it does not undo the operation being audited.
            c.audit = [logger](QString action, QString details) -> QCoro::Task<> {
                const auto written = co_await logger->log(action, QStringLiteral("library"), details);
                if (!written) {
                    const QString unwritten = QStringLiteral("[LibraryWorkflow] audit refused: ") + written.error().toString();
                    platform::noteWatchedFailure(unwritten);
                    qWarning().noquote() << unwritten;
                }
            };
        }
        const Ref reader = ref;
        c.actor = [reader] { return libraryActorOf(reader); };
        return std::make_shared<LibraryWorkflowService>(std::move(c));
    }};

// Signed out gives an empty list rather than an error, and the repository is not asked at all.
QCoro::Task<std::vector<Book>> BooksNotifier::build(Ref ref)
{
    const QString school = ref.watch(librarySchoolIdProvider);
    const auto state = ref.watch(auth::authProvider);
    if (!state.userOrNull()) {
        co_return std::vector<Book> {};
    }
    const auto repository = ref.watch(libraryRepositoryProvider);
    co_return valueOrThrow(co_await repository->getBooks(school));
}

// Replaces whatever school the book carried. The school is settled before the guard starts, so a
// signed-out caller gets the exception directly.
QCoro::Task<void> BooksNotifier::saveBook(Book book)
{
    book.schoolId = libraryCommandSchool(ref());
    const auto repository = ref().read(libraryRepositoryProvider);
    co_await guard(librarySaveAndReload(repository, std::move(book)));
}

QCoro::Task<std::vector<BookTransaction>> TransactionsNotifier::build(Ref ref)
{
    const QString school = ref.watch(librarySchoolIdProvider);
    const auto state = ref.watch(auth::authProvider);
    if (!state.userOrNull()) {
        co_return std::vector<BookTransaction> {};
    }
    const auto repository = ref.watch(libraryRepositoryProvider);
    co_return valueOrThrow(co_await repository->getTransactions(school));
}

QCoro::Task<void> TransactionsNotifier::issueBook(BookTransaction loan)
{
    loan.schoolId = libraryCommandSchool(ref());
    // The Ref is copied before the wait and asked afterwards whether it is still mounted, because
    // the notifier can be disposed while the store works.
    const Ref current = ref();
    const auto repository = current.read(libraryRepositoryProvider);
    co_await guard(libraryCirculateAndReload(repository, std::move(loan), true));
    if (current.mounted()) {
        current.invalidate(booksProvider);
    }
}

// Unlike an issue, a return keeps the school the loan already carries and fills it only when
// empty, so switching schools does not rewrite a stored loan. The command school is read in either
// case, because that call also refuses a signed-out user.
QCoro::Task<void> TransactionsNotifier::returnBook(BookTransaction loan)
{
    const QString school = libraryCommandSchool(ref());
    if (loan.schoolId.isEmpty()) {
        loan.schoolId = school;
    }
    const Ref current = ref();
    const auto repository = current.read(libraryRepositoryProvider);
    co_await guard(libraryCirculateAndReload(repository, std::move(loan), false));
    if (current.mounted()) {
        current.invalidate(booksProvider);
    }
}

const providers::AsyncNotifierProvider<BooksNotifier, std::vector<Book>> booksProvider {
    "booksProvider", [](Ref &) { return std::make_unique<BooksNotifier>(); }};

const providers::AsyncNotifierProvider<TransactionsNotifier, std::vector<BookTransaction>> transactionsProvider {
    "transactionsProvider", [](Ref &) { return std::make_unique<TransactionsNotifier>(); }};

} // namespace veltra::library
