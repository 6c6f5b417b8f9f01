/*
 * Raises two glibc malloc thresholds so that more freed memory stays with the process.
 */
#include "veltra/foundation/process_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltra {

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace veltra
