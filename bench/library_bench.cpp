// The library of a school with 10,000 titles and 50,000 loans on the embedded back end: a validated issue and
// a validated return (each reads the book and the member's loans by query, then runs its transaction), a
// catalogue search over the device's copy of the books, and an overdue reminder run over every loan.
#include "bench_cloud.h"
#include "bench_main.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_workflow_service.h"
#include "features/library/domain/library_notice_publisher.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::library;

namespace {

// Stamped on each seeded book and loan and passed to the workflow calls below, so a query for this
// school sees the whole seed.
const QString kLibraryBenchSchool = QStringLiteral("s1");
constexpr int kLibraryBenchBooks = 10000;
// Gives each title five loans and, with 20,000 member numbers, each member two or three.
constexpr int kLibraryBenchLoans = 50000;

// A fixed moment makes the seed the same on every run; the loans' issue times count forward from
// it.
QDateTime libraryBenchStart()
{
    return QDateTime(QDate(2026, 1, 5), QTime(10, 0));
}

// Apart from the constants, the fields follow from i, so a record can be worked out by hand: book
// 14 is b00014, "Title 14 of Physics" because 14 divides by 7, in Humanities because it does not
// divide by 3. Physics, the word that the search benchmark looks for, stands in 1,429 of the
// 10,000 titles.
Book libraryBenchBook(int i)
{
    Book book;
    book.id = QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0'));
    book.schoolId = kLibraryBenchSchool;
    book.title = QStringLiteral("Title %1 of %2").arg(i).arg(i % 7 == 0 ? QStringLiteral("Physics") : QStringLiteral("History"));
    book.accessionNumber = QStringLiteral("ACC-%1").arg(i);
    book.isbn = QStringLiteral("978-81-%1").arg(i, 6, 10, QLatin1Char('0'));
    book.category = i % 3 == 0 ? QStringLiteral("Science") : QStringLiteral("Humanities");
    book.author = QStringLiteral("Author %1").arg(i % 500);
    book.language = QStringLiteral("English");
    book.purchaseDate = libraryBenchStart();
    book.price = Money::fromPaise(25000);
    book.quantity = 20;
    // Five copies are out, which matches the five open loans of a book whose number divides by 5,
    // such as b00005.
    book.availableCopies = 15;
    book.createdAt = libraryBenchStart();
    book.updatedAt = libraryBenchStart();
    return book;
}

// Loan i belongs to book i % 10000 and member i % 20000, so loan 20001 is for b00001 and M1. A
// loan is open when i divides by 5, and both divisors are multiples of 5, so M5 has its three
// loans open (5, 20005 and 40005) while M1 has none.
BookTransaction libraryBenchLoan(int i)
{
    BookTransaction loan;
    loan.id = QStringLiteral("L%1").arg(i, 6, 10, QLatin1Char('0'));
    loan.schoolId = kLibraryBenchSchool;
    loan.bookId = QStringLiteral("b%1").arg(i % kLibraryBenchBooks, 5, 10, QLatin1Char('0'));
    loan.bookTitle = QStringLiteral("Title %1").arg(i % kLibraryBenchBooks);
    loan.memberId = QStringLiteral("M%1").arg(i % 20000);
    loan.memberType = QStringLiteral("Student");
    // One loan a minute spreads the 50,000 issues over almost 35 days.
    loan.issueDate = libraryBenchStart().addSecs(qint64(i) * 60);
    loan.dueDate = loan.issueDate.addDays(14);
    loan.issuedBy = QStringLiteral("lib1");
    // Most loans are back; one in five is still out.
    if (i % 5 != 0) {
        loan.status = kLoanReturned;
        loan.returnDate = loan.dueDate;
    }
    loan.createdAt = loan.issueDate;
    loan.updatedAt = loan.issueDate;
    return loan;
}

// Discards the notice and finishes at once, so the reminder run is timed without any delivery.
class LibraryBenchNotices : public LibraryNoticePublisher
{
public:
    QCoro::Task<> publish(LibraryNotice) override { co_return; }
};

// One world serves the four benchmarks, so what the issue and return runs write is still there for
// the runs after them.
struct LibraryBenchWorld
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<database::LocalDatabase> localDb;
    // The connectivity service is built on this same object, which is how libraryBenchSetOnline()
    // changes what the service reports.
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
    std::shared_ptr<LibraryRepositoryImpl> repository;
    std::unique_ptr<LibraryWorkflowService> workflow;
    // Counts on across the issue and return benchmarks and is not set back between them.
    int nextMember = 0;
};

// The school's books and loans in a fresh back end, the device's copy of both read once.
LibraryBenchWorld &libraryBenchWorld()
{
    // Built on the first call, which the benchmarks make before their timing loops, so the seeding
    // is not measured. The world is never deleted, so nothing in it is torn down at program exit,
    // when the application object may already be gone.
    static LibraryBenchWorld *world = [] {
        auto *w = new LibraryBenchWorld;
        w->cloud = benchsupport::openSeedStore(QDir(w->folder.path()).filePath(QStringLiteral("library.sqlite")));
        for (int start = 0; start < kLibraryBenchBooks; start += 500) {
            platform::WriteBatch batch;
            // The 10,000 books make 20 full batches; std::min keeps the last batch inside the
            // count if the total stops being a multiple of 500.
            for (int i = start; i < std::min(kLibraryBenchBooks, start + 500); ++i) {
                const Book book = libraryBenchBook(i);
                batch.set(QStringLiteral("library_books/") + book.id, bookToJson(book));
            }
            QCoro::waitFor(w->cloud->commit(batch));
        }
        for (int start = 0; start < kLibraryBenchLoans; start += 500) {
            platform::WriteBatch batch;
            for (int i = start; i < std::min(kLibraryBenchLoans, start + 500); ++i) {
                const BookTransaction loan = libraryBenchLoan(i);
                batch.set(QStringLiteral("library_transactions/") + loan.id, loanToJson(loan));
            }
            QCoro::waitFor(w->cloud->commit(batch));
        }
        w->localDb = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(w->localDb->initialize());
        w->connectivity = std::make_shared<hybrid::HybridConnectivityService>(w->network);
        QCoro::waitFor(w->connectivity->start());
        RecordMirrorCollaborators c;
        c.documents = w->cloud;
        c.localDb = w->localDb;
        c.connectivity = w->connectivity;
        w->repository = std::make_shared<LibraryRepositoryImpl>(c);
        // Both reads come after the last seeding commit, as an earlier read would miss records.
        // The search and reminder runs go offline and depend on this copy.
        QCoro::waitFor(w->repository->refreshBooks(kLibraryBenchSchool));
        QCoro::waitFor(w->repository->getTransactions(kLibraryBenchSchool));
        LibraryWorkflowService::Collaborators services;
        services.repository = w->repository;
        services.notices = std::make_shared<LibraryBenchNotices>();
        services.engine = LibraryEngine();
        w->workflow = std::make_unique<LibraryWorkflowService>(std::move(services));
        return w;
    }();
    return *world;
}

void libraryBenchSetOnline(LibraryBenchWorld &world, bool online)
{
    world.network->setResults({online ? platform::ConnectivityResult::Wifi : platform::ConnectivityResult::None});
    // The service takes up the new result while events are processed, so the queue is run until
    // isOnline() agrees. There is no time limit: the function returns only in the state asked for.
    while (world.connectivity->isOnline() != online) {
        QCoreApplication::processEvents();
    }
}

void BM_LibraryIssue(benchmark::State &state)
{
    auto &world = libraryBenchWorld();
    libraryBenchSetOnline(world, true);
    for (auto _ : state) {
        // The counter moves on between the two names: at 4 the member is M4 and the book b00005.
        const QString member = QStringLiteral("M%1").arg(world.nextMember++ % 20000);
        const QString book = QStringLiteral("b%1").arg(world.nextMember % kLibraryBenchBooks, 5, 10, QLatin1Char('0'));
        auto loan = QCoro::waitFor(world.workflow->issueValidated(book, member, QStringLiteral("Student"), kLibraryBenchSchool));
        // A member at the limit is refused, as a desk would be: that is a full issue attempt too.
        benchmark::DoNotOptimize(loan);
    }
}
// A round can add a loan to the shared world, so the fixed count bounds how far it grows.
BENCHMARK(BM_LibraryIssue)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_LibraryReturn(benchmark::State &state)
{
    auto &world = libraryBenchWorld();
    libraryBenchSetOnline(world, true);
    for (auto _ : state) {
        // The loan to be returned is issued with the clock stopped, so the time is that of the
        // return alone.
        state.PauseTiming();
        // Seeded members begin with M, so an R member starts without loans. Each round can use the
        // same book because the return comes before the next issue.
        const QString member = QStringLiteral("R%1").arg(world.nextMember++);
        auto loan = QCoro::waitFor(world.workflow->issueValidated(QStringLiteral("b00001"), member, QStringLiteral("Student"),
                                                                  kLibraryBenchSchool));
        if (!loan) {
            state.SkipWithError(loan.error().message().toStdString().c_str());
            break;
        }
        state.ResumeTiming();
        auto returned = QCoro::waitFor(world.workflow->returnValidated(*loan));
        benchmark::DoNotOptimize(returned);
    }
}
BENCHMARK(BM_LibraryReturn)->Unit(benchmark::kMillisecond)->Iterations(100);

// Offline, so that the search reads the device's copy without a refresh behind it.
void BM_LibrarySearch(benchmark::State &state)
{
    auto &world = libraryBenchWorld();
    libraryBenchSetOnline(world, false);
    for (auto _ : state) {
        auto found = QCoro::waitFor(world.workflow->search(QStringLiteral("physics"), kLibraryBenchSchool));
        // The titles say "Physics" and the query "physics", so the search must ignore case to
        // pass. Without this check an empty search would be timed as a fast one.
        if (!found || found->empty()) {
            state.SkipWithError("the search found nothing");
            break;
        }
    }
}
BENCHMARK(BM_LibrarySearch)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LibraryReminders(benchmark::State &state)
{
    auto &world = libraryBenchWorld();
    libraryBenchSetOnline(world, false);
    for (auto _ : state) {
        auto sent = QCoro::waitFor(world.workflow->sendOverdueReminders(kLibraryBenchSchool));
        // The seed leaves 10,000 loans open, yet the run has to report exactly 50. A change to the
        // seed or to the number of notices in one run therefore needs a new figure here.
        if (!sent || *sent != 50) {
            state.SkipWithError("the reminders did not send 50 notices");
            break;
        }
    }
}
BENCHMARK(BM_LibraryReminders)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

// Stands outside the unnamed namespace, since a main function defined inside it would not be the
// program's entry point.
VELTRA_SCREENS_BENCHMARK_MAIN()
