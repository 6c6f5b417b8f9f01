// Report rendering at school scale: the table builder, CSV, XLSX (beside a bare libxlsxwriter loop writing the
// same cells) and PDF. Peak resident memory is printed at the end.
#include "bench_main.h"
#include "core/reporting/excel_report_engine.h"
#include "core/reporting/pdf_report_engine.h"
#include "core/reporting/report_builder.h"
#include "core/reporting/report_registry.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <xlsxwriter.h>

#include <fstream>
#include <string>

using namespace veltra;
using namespace veltra::reporting;

namespace {

// Times a fee report's way from generated rows to finished output. The rows and a cached report
// definition go through ReportBuilder, which one case times alone; the CSV, XLSX and PDF cases
// receive a data set built before their timed loops. Another case writes that same set cell by
// cell with libxlsxwriter, as a yardstick for the XLSX engine. The program runs the cases under an
// offscreen QApplication and then prints the peak memory of the whole process, which includes
// preparing the inputs.
std::vector<Json> benchRows(int n)
{
    std::vector<Json> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        Json row = Json::object();
        row["id"] = std::string("F").append(std::to_string(i));
        row["studentId"] = std::string("STU-").append(std::to_string(100000 + i));
        // Amounts repeat every 997 rows: row 0 has 1000, row 996 has 1000 + 996 * 12.75 = 13699,
        // and row 997 is back at 1000.
        row["amount"] = 1000 + (i % 997) * 12.75;
        // A remainder of 0 means due, so rows 0, 3 and 6 are due and the other two in each three
        // are paid.
        row["status"] = i % 3 ? "paid" : "due";
        row["invoiceNo"] = std::string("INV/2024/").append(std::to_string(i));
        row["currency"] = "INR";
        row["receiptNumber"] = std::string("R-").append(std::to_string(i));
        row["paymentMode"] = i % 2 ? "cash" : "upi";
        rows.push_back(std::move(row));
    }
    return rows;
}

// The definition is built on the first call and kept for the life of the process, so the returned
// reference stays valid and the registry is not filled again inside a timed loop.
const ReportDefinition &benchDefinition()
{
    static const ReportDefinition definition = [] {
        ReportRegistry registry;
        registry.registerDefaults();
        // The definition is copied out here because the registry is gone when the lambda returns.
        // The lookup is dereferenced unchecked, so registerDefaults() has to supply this report
        // id.
        return *registry.lookup(QStringLiteral("fees.collection"));
    }();
    return definition;
}

// Passes the same arguments as BM_Build, so the renderers work on just what that case produces.
// Keep the two calls alike.
ReportDataSet benchSet(int n)
{
    return ReportBuilder().build(benchDefinition(), benchRows(n), {}, nullptr, std::nullopt, false, true);
}

void BM_Build(benchmark::State &state)
{
    const auto rows = benchRows(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReportBuilder().build(benchDefinition(), rows, {}, nullptr, std::nullopt, false, true));
    }
}

void BM_Csv(benchmark::State &state)
{
    const auto set = benchSet(int(state.range(0)));
    for (auto _ : state) {
        // The conversion to UTF-8 is part of the timed expression, so the figure is for bytes
        // ready to be written.
        benchmark::DoNotOptimize(ExcelReportEngine().toCsv(set).toUtf8());
    }
}

void BM_Xlsx(benchmark::State &state)
{
    const auto set = benchSet(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ExcelReportEngine().toXlsx(set, QStringLiteral("Fee Collection"), Json::object()));
    }
}

// The same cells written straight through libxlsxwriter, read back as bytes.
void BM_XlsxBareLoop(benchmark::State &state)
{
    const auto set = benchSet(int(state.range(0)));
    for (auto _ : state) {
        // A new directory for each iteration; making and removing it is part of the measured time.
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bare.xlsx")));
        const QByteArray tmp = QFile::encodeName(dir.path());
        lxw_workbook_options options {};
        // In this mode libxlsxwriter keeps only the current row in memory and flushes it when a
        // later row starts, so cells must be written in row order, as the loops below do.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(tmp.constData());
        lxw_workbook *book = workbook_new_opt(path.constData(), &options);
        lxw_worksheet *sheet = workbook_add_worksheet(book, "Fee Collection");
        for (int c = 0; c < set.headers.size(); ++c) {
            worksheet_write_string(sheet, 0, lxw_col_t(c), set.headers[c].toUtf8().constData(), nullptr);
        }
        // Row 0 holds the headers, so the data starts at row 1.
        lxw_row_t r = 1;
        for (const auto &row : set.rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                // Numbers stay numeric cells; any other value is written as its report text.
                if (row[c].is_number()) {
                    worksheet_write_number(sheet, r, lxw_col_t(c), row[c].get<double>(), nullptr);
                } else {
                    worksheet_write_string(sheet, r, lxw_col_t(c), reportValueText(row[c]).toUtf8().constData(), nullptr);
                }
            }
            ++r;
        }
        // Closing assembles the file and frees the workbook with its sheet, so it must come before
        // the read, and neither pointer may be used after it.
        workbook_close(book);
        QFile file(QFile::decodeName(path));
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}

void BM_Pdf(benchmark::State &state)
{
    const auto set = benchSet(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(PdfReportEngine().render(set, QStringLiteral("Veltra School ERP · feeCollection"),
            QString(), QStringLiteral("Fee Collection")));
    }
}

BENCHMARK(BM_Build)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Csv)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xlsx)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxBareLoop)->Arg(100000)->Unit(benchmark::kMillisecond);
// Ten thousand rows and a single pass, against 100,000 rows in the other cases, so compare the
// times per row.
BENCHMARK(BM_Pdf)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Returns the whole VmHWM line, the kernel's high-water mark of resident memory. Where the status
// file cannot be opened the loop never runs and the fallback text is returned.
std::string benchPeakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM", 0) == 0) {
            return line;
        }
    }
    return "VmHWM unknown";
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the QApplication is constructed, since Qt picks its platform plugin
    // then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int code = veltra::benchsupport::runBenchmarks<QApplication>(argc, argv);
    std::printf("peak memory: %s\n", benchPeakMemory().c_str());
    return code;
}
