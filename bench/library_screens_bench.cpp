// The books list of a school with 10,000 titles as the librarian feels it: the screen opened until its first
// page is shown (the provider's load from the device's copy of the catalogue included), and a search typed
// into it until the filtered rows are shown. Aims: first page under 200 ms, a search under 100 ms.
#include "bench_cloud.h"
#include "bench_main.h"
#include "bench_support.h"
#include "core/database/local_database.h"
#include "core/database/local_database_memory.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/providers/provider_container.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/session/auth_providers.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/presentation/library_providers.h"
#include "features/library/presentation/library_screens.h"
#include "veltra/platform/connectivity.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::library;

namespace {

// The books, the signed-in user and the effective school share this id; if one of them differed,
// the screen would ask for a school without books.
const QString kBooksBenchSchool = QStringLiteral("s1");
// Also the row count that the screen benchmarks wait for, so the seed and the test for a finished
// load change together.
constexpr int kBooksBenchTitles = 10000;

// The number i fixes the searchable text: book 42 is "Title 42 of Physics" by "Author 42" with
// ISBN 978-81-000042. The padding of the ISBN and the 500 authors decide how many rows each query
// of the search benchmark can match.
Book booksBenchBook(int i)
{
    const QDateTime bought(QDate(2025, 6, 1), QTime(9, 0));
    Book book;
    book.id = QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0'));
    book.schoolId = kBooksBenchSchool;
    book.title = QStringLiteral("Title %1 of %2").arg(i).arg(i % 7 == 0 ? QStringLiteral("Physics") : QStringLiteral("History"));
    book.accessionNumber = QStringLiteral("ACC-%1").arg(i);
    book.isbn = QStringLiteral("978-81-%1").arg(i, 6, 10, QLatin1Char('0'));
    book.category = QStringLiteral("General");
    book.author = QStringLiteral("Author %1").arg(i % 500);
    book.language = QStringLiteral("English");
    book.purchaseDate = bought;
    book.price = Money::fromPaise(25000);
    book.quantity = 4;
    book.availableCopies = 3;
    book.createdAt = bought;
    book.updatedAt = bought;
    return book;
}

// Waits up to a minute by default. The benchmarks take false as a load that did not finish and
// stop with an error.
bool booksBenchWait(const std::function<bool()> &done, int timeoutMs = 60000)
{
    return benchsupport::waitUntil(done, timeoutMs);
}

// Built once and shared by the three benchmarks, while the provider container is made anew for
// each screen. The repository is held by its interface, the type handed to the provider override.
struct BooksBenchWorld
{
    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> cloud;
    std::shared_ptr<database::LocalDatabase> localDb;
    std::shared_ptr<platform::FakeConnectivity> network = std::make_shared<platform::FakeConnectivity>();
    std::shared_ptr<hybrid::HybridConnectivityService> connectivity;
    std::shared_ptr<LibraryRepository> repository;
};

// The catalogue in a fresh back end and in the device's copy; the device is offline afterwards, so that the
// list reads the device's copy as a school without a connection would.
BooksBenchWorld &booksBenchWorld()
{
    // The lambda runs on the first call, and the world is then kept until the process ends. Each
    // benchmark gets here before its timing loop, so neither the seeding nor the first refresh is
    // timed.
    static BooksBenchWorld *world = [] {
        auto *w = new BooksBenchWorld;
        w->cloud = benchsupport::openSeedStore(QDir(w->folder.path()).filePath(QStringLiteral("books.sqlite")));
        for (int start = 0; start < kBooksBenchTitles; start += 500) {
            platform::WriteBatch batch;
            for (int i = start; i < std::min(kBooksBenchTitles, start + 500); ++i) {
                const Book book = booksBenchBook(i);
                batch.set(QStringLiteral("library_books/") + book.id, bookToJson(book));
            }
            QCoro::waitFor(w->cloud->commit(batch));
        }
        w->localDb = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseMemory>());
        QCoro::waitFor(w->localDb->initialize());
        w->connectivity = std::make_shared<hybrid::HybridConnectivityService>(w->network);
        QCoro::waitFor(w->connectivity->start());
        // The refresh below has to reach the back end, so the device goes online first. The wait
        // matters because the service follows the network with a delay.
        w->network->setResults({platform::ConnectivityResult::Wifi});
        booksBenchWait([w] { return w->connectivity->isOnline(); });
        RecordMirrorCollaborators c;
        c.documents = w->cloud;
        c.localDb = w->localDb;
        c.connectivity = w->connectivity;
        // The local variable keeps the concrete type for refreshBooks(); the world then stores the
        // same object as a LibraryRepository.
        auto repository = std::make_shared<LibraryRepositoryImpl>(c);
        QCoro::waitFor(repository->refreshBooks(kBooksBenchSchool));
        w->repository = repository;
        w->network->setResults({platform::ConnectivityResult::None});
        // Without this wait the first benchmark could start while the service still reports a
        // connection.
        booksBenchWait([w] { return !w->connectivity->isOnline(); });
        return w;
    }();
    return *world;
}

// Gives each caller a container without earlier provider state, so a new screen has to load its
// list again, while the repository underneath and its local copy stay the same.
std::unique_ptr<providers::ProviderContainer> booksBenchContainer()
{
    auto &world = booksBenchWorld();
    std::vector<providers::Override> overrides;
    overrides.push_back(libraryRepositoryProvider.overrideWithValue(world.repository));
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(kBooksBenchSchool)));
    // The notifier gets null for its three services, so it has nothing to sign in with; the state
    // is put in by hand below.
    overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
        return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
    }));
    auto container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    auth::AppUser user;
    user.uid = QStringLiteral("lib1");
    user.role = auth::UserRole::librarian;
    user.approved = true;
    user.schoolId = kBooksBenchSchool;
    // Set before the container is handed out, so a screen built on it finds an approved librarian
    // of the seeded school from the start.
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    return container;
}

// From the screen's construction to its first page of rows painted.
void BM_BooksListFirstPage(benchmark::State &state)
{
    // Builds the world before the loop, so that the first round does not differ from the others by
    // the seeding.
    booksBenchWorld();
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the screen, which takes it by reference, so the screen is destroyed
        // first.
        auto container = booksBenchContainer();
        state.ResumeTiming();
        LibraryBooksScreen screen(*container, {});
        // A fixed size keeps the number of visible rows, and so the painting work, the same in
        // each round.
        screen.resize(1200, 760);
        screen.show();
        // The model holds the whole catalogue, not one page, so the load is over when it counts
        // 10,000 rows.
        if (!booksBenchWait([&] { return screen.model()->rowCount() == kBooksBenchTitles; })) {
            state.SkipWithError("the list did not load");
            break;
        }
        // repaint() paints before it returns, whereas update() would leave the painting to a later
        // event and out of the time.
        screen.list()->view()->viewport()->repaint();
        state.PauseTiming();
        screen.close();
        state.ResumeTiming();
    }
}
// Wall-clock time is what the librarian waits for; CPU time would leave out the waiting.
BENCHMARK(BM_BooksListFirstPage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The part of the first page that is the repository's read of the device's copy.
void BM_BooksListRead(benchmark::State &state)
{
    auto &world = booksBenchWorld();
    for (auto _ : state) {
        auto books = QCoro::waitFor(world.repository->getBooks(kBooksBenchSchool));
        // A short or failed read would look fast, so the size is checked in each round.
        if (!books || books->size() != size_t(kBooksBenchTitles)) {
            state.SkipWithError("the read did not answer the catalogue");
            break;
        }
    }
}
BENCHMARK(BM_BooksListRead)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// One search applied and the page of its rows painted, alternately a narrow and a broad one.
void BM_BooksListSearch(benchmark::State &state)
{
    // One container and one loaded screen serve all rounds, so the loop times filtering and
    // painting but not the load.
    auto container = booksBenchContainer();
    LibraryBooksScreen screen(*container, {});
    screen.resize(1200, 760);
    screen.show();
    if (!booksBenchWait([&] { return screen.model()->rowCount() == kBooksBenchTitles; })) {
        state.SkipWithError("the list did not load");
        return;
    }
    // With matching on parts of words and without regard to case, "physics" finds 1,429 titles,
    // "978-81-0042" the 100 books 4200 to 4299, and "author 7" 220 books: authors 7 and 70 to 79,
    // with 20 books each.
    const QString queries[] = {QStringLiteral("physics"), QStringLiteral("978-81-0042"), QStringLiteral("author 7"), QString()};
    int n = 0;
    for (auto _ : state) {
        // The 40 rounds go through the four queries ten times, so the reported time is an average
        // over them.
        screen.setFilter(queries[n++ % 4]);
        screen.list()->view()->viewport()->repaint();
    }
}
BENCHMARK(BM_BooksListSearch)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
