// Fuzz target of the workbook readers. Built two ways:
// - with clang and libFuzzer (bench/fuzz/build_libfuzzer.sh): LLVMFuzzerTestOneInput is the entry point;
// - as a plain program (target workbook_reader_fuzz_driver, VELTRA_FUZZ_DRIVER defined) that generates a
//   corpus of valid workbooks and CSV files, mutates them (bit flips, truncation, splices, inserted and
//   repeated bytes) and runs every input through the readers, or writes the seeds out for libFuzzer.
// The first byte of an input chooses the reader; the rest is the file.
#include "core/desktop/import/workbook_reader.h"

#include <QByteArray>
#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

veltra::desktop::WorkbookLimits fuzzLimits()
{
    veltra::desktop::WorkbookLimits limits;
    limits.maxXmlBytes = 32 * 1024 * 1024;
    limits.maxRows = 200000;
    limits.maxCells = 2000000;
    return limits;
}

void fuzzOne(const QByteArray &input)
{
    if (input.isEmpty()) {
        return;
    }
    const QByteArray file = input.mid(1);
    using veltra::desktop::WorkbookReader;
    switch (static_cast<unsigned char>(input.at(0)) % 3) {
    case 0:
        WorkbookReader::readXlsx(file, fuzzLimits());
        break;
    case 1:
        WorkbookReader::readCsv(file, fuzzLimits());
        break;
    default:
        WorkbookReader::readXls(file, QDir::tempPath() + QStringLiteral("/veltra_fuzz_xls"), fuzzLimits());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzOne(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

#ifdef VELTRA_FUZZ_DRIVER
#include "fuzz_driver.h"
#include "workbook_fuzz_corpus.h"

int main(int argc, char **argv)
{
    const std::vector<QByteArray> seeds = veltra::fuzz::workbookSeeds();
    return veltra::fuzz::driverMain(argc, argv, "workbook_reader_fuzz_driver", seeds,
                                    [&seeds](const QByteArray &seed, QRandomGenerator &random) {
                                        fuzzOne(seed);
                                        fuzzOne(veltra::fuzz::mutate(seed, seeds, random));
                                        return 2;
                                    });
}
#endif
