#pragma once

// Instruction counts of measured stretches, for runs under callgrind started with --collect-atstart=no: a
// count that a busy machine does not change. Only the calling thread's instructions are counted. Elsewhere
// (no callgrind headers, or not under callgrind) a no-op.
//
// For perf, the same stretches: with VELTRA_BENCH_PERF_FIFO naming perf's control fifo, each stretch enables
// perf's counting at its start and disables it at its end, e.g.
//   mkfifo /tmp/ctl; VELTRA_BENCH_PERF_FIFO=/tmp/ctl perf record -D -1 --control fifo:/tmp/ctl <bench> ...

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace veltra::benchsupport {

// start: zero the counts and begin counting; otherwise stop and write the counts out under name.
inline void countInstructions(bool start, const char *name)
{
    if (const char *fifo = std::getenv("VELTRA_BENCH_PERF_FIFO")) {
        if (FILE *f = std::fopen(fifo, "w")) {
            std::fputs(start ? "enable\n" : "disable\n", f);
            std::fclose(f);
        }
    }
#if __has_include(<valgrind/callgrind.h>)
    if (start) {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
    } else {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(name);
    }
#else
    (void)start;
    (void)name;
#endif
}

} // namespace veltra::benchsupport
