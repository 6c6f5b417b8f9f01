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
#include "workbook_fuzz_corpus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const std::vector<QByteArray> seeds = veltra::fuzz::workbookSeeds();
    if (argc == 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        int n = 0;
        for (const QByteArray &seed : seeds) {
            QFile out(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("seed_%1").arg(n++)));
            if (out.open(QIODevice::WriteOnly)) {
                out.write(seed);
            }
        }
        std::printf("wrote %d seeds\n", n);
        return 0;
    }
    const qint64 seconds = argc >= 2 ? QByteArray(argv[1]).toLongLong() : 60;
    QRandomGenerator random(argc >= 3 ? quint32(QByteArray(argv[2]).toUInt()) : 20261214u);
    QElapsedTimer clock;
    clock.start();
    qint64 runs = 0;
    while (clock.elapsed() < seconds * 1000) {
        for (const QByteArray &seed : seeds) {
            fuzzOne(seed);
            fuzzOne(veltra::fuzz::mutate(seed, seeds, random));
            runs += 2;
        }
    }
    std::printf("workbook_reader_fuzz_driver: %lld inputs in %lld s, no crash\n", static_cast<long long>(runs),
                static_cast<long long>(clock.elapsed() / 1000));
    return 0;
}
#endif
