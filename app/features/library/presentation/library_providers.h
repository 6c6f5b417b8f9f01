#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/library/data/library_workflow_service.h"
#include "features/library/domain/library_notice_publisher.h"
#include "features/library/domain/library_records.h"
#include "features/library/domain/library_repository.h"

#include <memory>
#include <vector>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}
namespace veltra::accounting {
class LedgerPosting;
}

namespace veltra::library {

// The school of the library: the effective school, else the signed-in user's own, else "".
extern const providers::Provider<QString> librarySchoolIdProvider;
// The local-first layer the repository runs on (the process-wide one unless overridden).
extern const providers::Provider<hybrid::HybridOfflineBootstrap *> libraryOfflineBootstrapProvider;
// The library repository over the cloud documents, with the local tables once the local-first layer runs.
extern const providers::Provider<std::shared_ptr<LibraryRepository>> libraryRepositoryProvider;
// Where the library's notices are published: the school's notice board through the notice service.
extern const providers::Provider<std::shared_ptr<LibraryNoticePublisher>> libraryNoticePublisherProvider;
// The general ledger's posting service.
extern const providers::Provider<std::shared_ptr<accounting::LedgerPosting>> libraryLedgerPostingProvider;
// The signed-in user as the library's actor, read when asked (none when nobody is signed in).
std::optional<LibraryActor> libraryActorOf(const providers::Ref &ref);
// The validated circulation; lives for the whole run and reads the acting user afresh at each operation.
extern const providers::Provider<std::shared_ptr<LibraryWorkflowService>> libraryWorkflowServiceProvider;

// The books of the current school; `saveBook` stores the book under the school and reloads.
class BooksNotifier : public providers::AsyncNotifier<std::vector<Book>>
{
public:
    QCoro::Task<std::vector<Book>> build(providers::Ref ref) override;
    // Throws "Not authenticated" (the state unchanged) when nobody is signed in.
    QCoro::Task<void> saveBook(Book book);
};
extern const providers::AsyncNotifierProvider<BooksNotifier, std::vector<Book>> booksProvider;

// The loans of the current school; the plain issue and return of the quick desk (no circulation rules, but
// the same transactions: no loan without a copy).
class TransactionsNotifier : public providers::AsyncNotifier<std::vector<BookTransaction>>
{
public:
    QCoro::Task<std::vector<BookTransaction>> build(providers::Ref ref) override;
    QCoro::Task<void> issueBook(BookTransaction loan);
    QCoro::Task<void> returnBook(BookTransaction loan);
};
extern const providers::AsyncNotifierProvider<TransactionsNotifier, std::vector<BookTransaction>> transactionsProvider;

} // namespace veltra::library
