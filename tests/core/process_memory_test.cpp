// Memory a page of work frees is kept for the next page rather than handed back and faulted in again.
#include "veltra/foundation/process_memory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
TEST(ProcessMemory, ThePagesOfAWorkReuseTheMemoryOfThePageBefore)
{
    veltra::keepFreedMemoryForReuse();
    const auto faults = [] {
        rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        return long(usage.ru_minflt);
    };
    // Three pages on a thread of their own (its own arena), each as a page of a download is read: the
    // answer's text, and a list of documents made of small blocks of a few sizes; all freed before the next.
    std::vector<long> touched;
    std::thread([&] {
        for (int page = 0; page < 3; ++page) {
            const long before = faults();
            {
                const std::vector<char> answer(300 * 1024, '{');
                std::vector<std::unique_ptr<char[]>> documents;
                for (int i = 0; i < 8192; ++i) {
                    documents.emplace_back(new char[size_t(40 + (i % 7) * 24)]);
                    std::memset(documents.back().get(), answer[size_t(i)], 40);
                }
            }
            touched.push_back(faults() - before);
        }
    }).join();
    ASSERT_EQ(touched.size(), 3U);
    if (touched[0] <= 200) {
        GTEST_SKIP() << "the first page came in huge pages (" << touched[0]
                     << " faults): nothing to tell apart";
    }
    // The first page faults its memory in; the next ones find it in place.
    EXPECT_LT(touched[1], touched[0] / 10);
    EXPECT_LT(touched[2], touched[0] / 10);
}
#endif
