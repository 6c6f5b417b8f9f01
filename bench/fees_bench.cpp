// The fee desk on generated data over the embedded back end: raising the ledgers of a class of 5,000
// students, one collection with its receipt PDF, and 200 collections one after the other (each with its
// receipt number, ledger update and journal entry).
#include "features/accounting/data/accounting_posting_service.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/data/fee_repository_impl.h"
#include "features/fees/presentation/fee_receipt_document.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/printing.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

using namespace veltra;
using namespace veltra::fees;

namespace {

QTemporaryDir &feesBenchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

std::shared_ptr<platform::EmbeddedDocumentStore> feesBenchStore()
{
    const QString path = QDir(feesBenchFolder().path())
                             .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".sqlite"));
    auto opened = platform::EmbeddedBackend::open(path);
    if (!opened) {
        throw std::runtime_error("no back end");
    }
    return std::make_shared<platform::EmbeddedDocumentStore>(*opened);
}

FeeStructure feesBenchStructure()
{
    FeeStructure s;
    s.id = QStringLiteral("fs1");
    s.schoolId = QStringLiteral("s1");
    s.academicYear = QStringLiteral("2025-2026");
    s.classId = QStringLiteral("c1");
    s.tuitionFee = Money::fromRupees(24000);
    s.examinationFee = Money::fromRupees(1500);
    return s;
}

void feesBenchStudents(platform::DocumentStore &store, int count)
{
    for (int start = 0; start < count; start += 500) {
        platform::WriteBatch batch;
        for (int i = start; i < std::min(count, start + 500); ++i) {
            batch.set(QStringLiteral("students/st%1").arg(i),
                      Json {{"schoolId", "s1"}, {"classId", "c1"}, {"firstName", "Student"}, {"lastName", std::to_string(i)},
                            {"admissionNumber", "ADM-" + std::to_string(i)}, {"active", true}});
        }
        QCoro::waitFor(store.commit(std::move(batch)));
    }
}

FeeCollectionService feesBenchService(std::shared_ptr<platform::DocumentStore> store)
{
    FeeCollectionService::Collaborators c;
    c.documents = store;
    auto posting = std::make_shared<accounting::AccountingPostingService>(accounting::AccountingPostingService::Collaborators {
        [store] { return store; }, {}});
    c.ledger = posting;
    c.actor = [] { return std::optional<FeeActor>(FeeActor {QStringLiteral("acc"), QStringLiteral("accountant"), QStringLiteral("s1"), true, true, true}); };
    return FeeCollectionService(std::move(c));
}

void BM_FeesRaiseLedgers(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto store = feesBenchStore();
        feesBenchStudents(*store, int(state.range(0)));
        FeeRepositoryImpl repo({store, nullptr, {}});
        state.ResumeTiming();
        const auto raised = QCoro::waitFor(repo.raiseLedgers(feesBenchStructure()));
        if (!raised || *raised != state.range(0)) {
            state.SkipWithError("not every ledger was raised");
        }
    }
}
BENCHMARK(BM_FeesRaiseLedgers)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<FeeLedger> feesBenchLedgers(const std::shared_ptr<platform::EmbeddedDocumentStore> &store, int count)
{
    feesBenchStudents(*store, count);
    FeeRepositoryImpl repo({store, nullptr, {}});
    QCoro::waitFor(repo.raiseLedgers(feesBenchStructure()));
    return repo.lastRaised();
}

void BM_FeesCollectionWithReceiptPdf(benchmark::State &state)
{
    auto store = feesBenchStore();
    const auto ledgers = feesBenchLedgers(store, 200);
    auto desk = feesBenchService(store);
    FeeReceiptBuilder builder(store);
    platform::QtPrinting printing;
    const QString pdf = QDir(feesBenchFolder().path()).filePath(QStringLiteral("receipt.pdf"));
    size_t i = 0;
    for (auto _ : state) {
        const auto paid = QCoro::waitFor(desk.collectPayment(ledgers[i++ % ledgers.size()], Money::fromRupees(500),
                                                            QStringLiteral("Cash"), QString()));
        if (!paid) {
            state.SkipWithError("collection failed");
            break;
        }
        const auto data = QCoro::waitFor(builder.build(*paid, QStringLiteral("Desk")));
        if (!printing.savePdf(pdf, feeReceiptDocument(data))) {
            state.SkipWithError("no PDF");
        }
    }
}
BENCHMARK(BM_FeesCollectionWithReceiptPdf)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_Fees200SequentialCollections(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto store = feesBenchStore();
        const auto ledgers = feesBenchLedgers(store, 200);
        auto desk = feesBenchService(store);
        state.ResumeTiming();
        for (const FeeLedger &ledger : ledgers) {
            if (!QCoro::waitFor(desk.collectPayment(ledger, Money::fromRupees(250.5), QStringLiteral("UPI"), QString()))) {
                state.SkipWithError("collection failed");
                break;
            }
        }
    }
}
BENCHMARK(BM_Fees200SequentialCollections)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
