#pragma once

#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "features/accounting/domain/ledger_posting.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/domain/library_notice_publisher.h"
#include "support/await_task.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace veltra::test {

// The failure's message, or "(succeeded)": a test that expects a refusal fails cleanly on a success.
template<typename T> QString failureText(const Result<T> &result)
{
    return result ? QStringLiteral("(succeeded)") : result.error().message();
}

// 10:00 on 2 March 2026, local time.
inline QDateTime libraryMorning()
{
    return QDateTime(QDate(2026, 3, 2), QTime(10, 0));
}

// A complete title of school `school` with `copies` copies, all on the shelf.
inline library::Book libraryBook(const QString &id, const QString &title, int copies = 2,
                                 const QString &school = QStringLiteral("s1"))
{
    library::Book book;
    book.id = id;
    book.schoolId = school;
    book.title = title;
    book.accessionNumber = QStringLiteral("ACC-") + id;
    book.isbn = QStringLiteral("978-ab-") + id;
    book.category = QStringLiteral("Science");
    book.author = QStringLiteral("R. Narayan");
    book.language = QStringLiteral("English");
    book.rackNumber = QStringLiteral("R1");
    book.purchaseDate = QDateTime(QDate(2025, 6, 1), QTime(9, 0));
    book.price = Money::fromPaise(45050);
    book.quantity = copies;
    book.availableCopies = copies;
    book.createdAt = book.purchaseDate;
    book.updatedAt = book.purchaseDate;
    return book;
}

// An open loan of `book` to `member`, issued at `issued`.
inline library::BookTransaction libraryLoan(const QString &id, const library::Book &book, const QString &member,
                                            const QDateTime &issued = libraryMorning())
{
    library::BookTransaction loan;
    loan.id = id;
    loan.schoolId = book.schoolId;
    loan.bookId = book.id;
    loan.bookTitle = book.title;
    loan.memberId = member;
    loan.memberType = QStringLiteral("Student");
    loan.issueDate = issued;
    loan.dueDate = issued.addDays(14);
    loan.issuedBy = QStringLiteral("lib1");
    loan.createdAt = issued;
    loan.updatedAt = issued;
    return loan;
}

// A double whose calls can be held: while `hold` is set a call waits (five milliseconds at a time) before it
// finishes; `finished` counts the calls that did.
class Holdable
{
public:
    bool hold = false;
    int finished = 0;

protected:
    QCoro::Task<> finishWhenReleased()
    {
        while (hold) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5);
            co_await qCoro(timer).waitForTimeout();
        }
        ++finished;
    }
};

// The posting service as the workflow sees it: records each call; a call completes only once released
// when `hold` is set.
class RecordingLedger : public accounting::LedgerPosting, public Holdable
{
public:
    struct Fine
    {
        QString schoolId;
        QString sourceId;
        Money amount;
        QString narration;
    };
    QCoro::Task<bool> postFeePayment(QString, QString, Money, QString, QString) override { co_return true; }
    QCoro::Task<bool> reverseFeePayment(QString, QString, Money, QString, QString) override { co_return true; }
    QCoro::Task<> postPayroll(QString, QString, int, int, Money) override { co_return; }
    QCoro::Task<> reversePayroll(QString, QString) override { co_return; }
    QCoro::Task<> postLibraryFine(QString schoolId, QString sourceId, Money amount, QString narration) override
    {
        fines.push_back({schoolId, sourceId, amount, narration});
        co_await finishWhenReleased();
    }
    std::vector<Fine> fines;
};

// The notice board as the workflow sees it: records each notice; held like the ledger.
class RecordingNotices : public library::LibraryNoticePublisher, public Holdable
{
public:
    QCoro::Task<> publish(library::LibraryNotice notice) override
    {
        notices.push_back(notice);
        co_await finishWhenReleased();
    }
    std::vector<library::LibraryNotice> notices;
};

// One desktop of school "s1" online: the embedded back end, a memory local store, a switchable network, the
// local-first layer and the library repository over them; the clock stands at libraryMorning().
class LibraryBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock = std::make_shared<FakeClock>(libraryMorning());
        Clock::setInstance(clock);
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        platform = std::make_unique<HybridPlatform>();
        platform->setOnline(false);
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
        awaitTask(bootstrap->ensureInitialized());
        setOnline(true);
        repository = std::make_shared<library::LibraryRepositoryImpl>(collaborators());
    }
    void TearDown() override
    {
        repository.reset();
        awaitTask(bootstrap->syncManager()->dispose());
        bootstrap.reset();
        platform.reset();
        IdGenerator::setInstance(nullptr);
        Clock::setInstance(nullptr);
    }

    library::RecordMirrorCollaborators collaborators()
    {
        library::RecordMirrorCollaborators c;
        c.documents = platform->cloud;
        c.localDb = bootstrap->localDb();
        c.connectivity = bootstrap->connectivity();
        c.queue = bootstrap->syncQueue();
        c.cache = bootstrap->cache();
        return c;
    }

    void setOnline(bool online)
    {
        platform->setOnline(online);
        ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
    }
    void putDoc(const QString &path, Json data)
    {
        // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
        platform::WriteBatch batch;
        batch.replace(path, std::move(data), QStringLiteral("seeding"));
        auto written = QCoro::waitFor(platform->cloud->commit(std::move(batch)));
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
    void putBook(const library::Book &book) { putDoc(QStringLiteral("library_books/") + book.id, library::bookToJson(book)); }
    void putLoan(const library::BookTransaction &loan)
    {
        putDoc(QStringLiteral("library_transactions/") + loan.id, library::loanToJson(loan));
    }
    std::optional<Json> doc(const QString &path)
    {
        auto read = QCoro::waitFor(platform->cloud->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }
    qint64 copiesOf(const QString &bookId) { return doc(QStringLiteral("library_books/") + bookId)->at("availableCopies").get<qint64>(); }
    int countDocs(const QString &collection)
    {
        auto read = QCoro::waitFor(platform->cloud->runQuery(platform::Query(collection)));
        return read ? int(read->docs.size()) : -1;
    }

    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<library::LibraryRepositoryImpl> repository;
};

} // namespace veltra::test
