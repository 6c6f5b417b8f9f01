// One transfer certificate PDF, and the ID cards of a class of 60 to a PDF, on generated records.
#include "bench_main.h"
#include "features/certificates/data/certificate_pdf.h"
#include "features/certificates/domain/certificate_form.h"
#include "features/id_cards/presentation/id_card_screens.h"
#include "features/structure/domain/structure_records.h"

#include "veltra/platform/printing.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace veltra;

// Only the id, the admission number and the first name depend on the index. The other fields are
// fixed, so the cards of a class differ in little more than those texts and the layout work stays
// even from card to card.
students::Student benchCertStudent(int i)
{
    students::Student s;
    s.id = QStringLiteral("student-%1").arg(i, 6, 10, QLatin1Char('0'));
    s.schoolId = QStringLiteral("s1");
    s.admissionNumber = QStringLiteral("ADM-%1").arg(i);
    s.firstName = QStringLiteral("Pupil%1").arg(i);
    s.lastName = QStringLiteral("Rao");
    s.fatherName = QStringLiteral("Ravi Rao");
    s.motherName = QStringLiteral("Meera Rao");
    s.classId = QStringLiteral("10");
    s.sectionId = QStringLiteral("A");
    s.address = QStringLiteral("12 Lane");
    s.city = QStringLiteral("Pune");
    s.mobile = QStringLiteral("9876543210");
    return s;
}

void BM_TransferCertificatePdf(benchmark::State &state)
{
    certificates::CertificateRequest request;
    request.type = certificates::CertificateType::transfer;
    request.reasonLeaving = QStringLiteral("Relocation");
    for (auto _ : state) {
        // Building the document and rendering it both lie inside the loop, so the figure covers
        // the whole way from the request to the PDF.
        const auto doc = certificates::buildCertificateDocument(request, benchCertStudent(1), std::nullopt,
                                                                QStringLiteral("Clerk"), QDateTime::currentDateTime());
        benchmark::DoNotOptimize(certificates::renderCertificatePdf(doc));
    }
}

void BM_ClassIdCardsPdf(benchmark::State &state)
{
    QList<id_cards::IdCardData> cards;
    // range(0) is the 60 given with Arg() at the registration. The card data is gathered before
    // the timed loop and reused, so turning students into cards is not measured.
    for (int i = 0; i < state.range(0); ++i) {
        cards << id_cards::studentIdCardData(benchCertStudent(i));
    }
    QTemporaryDir dir;
    platform::QtPrinting printing;
    for (auto _ : state) {
        // Each iteration writes to the same path in the temporary folder, so files do not pile up.
        // The print document is laid out anew each time and counts towards the result, as does
        // writing to disk.
        const auto saved = printing.savePdf(dir.filePath(QStringLiteral("cards.pdf")), id_cards::idCardPrintDocument(cards, true));
        if (!saved) {
            state.SkipWithError("the PDF could not be written");
        }
    }
}

BENCHMARK(BM_TransferCertificatePdf)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClassIdCardsPdf)->Arg(60)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

VELTRA_SCREENS_BENCHMARK_MAIN()
