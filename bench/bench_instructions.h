#pragma once

// Instruction counts of measured stretches, for runs under callgrind started with --collect-atstart=no: a
// count that a busy machine does not change. Only the calling thread's instructions are counted. Elsewhere
// (no callgrind headers, or not under callgrind) a no-op.

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

namespace veltra::benchsupport {

// start: zero the counts and begin counting; otherwise stop and write the counts out under name.
inline void countInstructions(bool start, const char *name)
{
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
