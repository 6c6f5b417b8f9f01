#pragma once

// The main function of the benchmark programs: Google Benchmark's, inside a Qt application object.
//     VELTRA_BENCHMARK_MAIN()            a QCoreApplication;
//     VELTRA_SCREENS_BENCHMARK_MAIN()    a QApplication on the offscreen platform, for benchmarks of screens.
// A program that prepares more first (the time zone, a home folder) calls runBenchmarks from its own main.
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/process_memory.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>

namespace veltra::benchsupport {

// `afterRun`, when given, runs after the benchmarks and before the library shuts down.
// The time zone and the allocator are settled as the program settles them (a benchmark program that set TZ
// keeps its own).
template<typename Application> int runBenchmarks(int argc, char **argv, const std::function<void()> &afterRun = {})
{
    settleLocalTimeZone();
    keepFreedMemoryForReuse();
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (afterRun) {
        afterRun();
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace veltra::benchsupport

#define VELTRA_BENCHMARK_MAIN()                                                                              \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return ::veltra::benchsupport::runBenchmarks<QCoreApplication>(argc, argv);                          \
    }

#define VELTRA_SCREENS_BENCHMARK_MAIN()                                                                      \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                             \
        return ::veltra::benchsupport::runBenchmarks<QApplication>(argc, argv);                              \
    }
