// The sort order of report values, built with the checked standard library (_GLIBCXX_DEBUG), which aborts on
// a comparator that is not a strict weak order. Also checks the order's laws over every triple of a mixed
// sample, and that shuffled inputs sort to the same sequence. Exit status 0 when all hold.
#include "core/reporting/report_values.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using veltra::reporting::compareReportSortKeys;
using veltra::reporting::ReportSortKey;

namespace {

// Turns the three-way result into the "less than" that the sorts take. The law checks in `main`
// call the same function, so they test exactly what the sorts rely on.
bool sortCheckLess(const ReportSortKey &a, const ReportSortKey &b)
{
    return compareReportSortKeys(a, b) < 0;
}

QString sortCheckText(const ReportSortKey &key)
{
    // Rank 0 prints as absent and rank 1 as its number; other ranks print the lowered text, so a
    // message may show a key in other case than the sample.
    return key.rank == 0 ? QStringLiteral("<absent>") : key.rank == 1 ? QString::number(key.number) : key.lowered;
}

} // namespace

int main()
{
    std::vector<ReportSortKey> keys {ReportSortKey::absent()};
    for (const char *text : {"10", "1a", "9", "2.5", "b", "B2", "-3", "1e3", "  4 ", "x10", "0.5", "10", "apple",
             "Banana", "", " ", "9a", "09", "1.0", "1", "-", "+1", "Z", "a"}) {
        keys.push_back(ReportSortKey::fromText(QString::fromUtf8(text)));
    }
    // Absent stands at both ends and "10" is listed twice, so the sample holds keys that tie.
    keys.push_back(ReportSortKey::absent());

    int failures = 0;
    const size_t n = keys.size();
    for (size_t i = 0; i < n; ++i) {
        if (sortCheckLess(keys[i], keys[i])) {
            std::printf("not irreflexive: %s\n", qPrintable(sortCheckText(keys[i])));
            ++failures;
        }
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = 0; k < n; ++k) {
                const bool ij = sortCheckLess(keys[i], keys[j]);
                const bool jk = sortCheckLess(keys[j], keys[k]);
                const bool ik = sortCheckLess(keys[i], keys[k]);
                if (ij && jk && !ik) {
                    std::printf("not transitive: %s < %s < %s\n", qPrintable(sortCheckText(keys[i])),
                        qPrintable(sortCheckText(keys[j])), qPrintable(sortCheckText(keys[k])));
                    ++failures;
                }
                const auto equivalent = [&](size_t a, size_t b) {
                    return !sortCheckLess(keys[a], keys[b]) && !sortCheckLess(keys[b], keys[a]);
                };
                // A strict weak order also needs ties to carry over. If a text tied with both 9
                // and 10 while 9 < 10, the sorted sequence would depend on the input order.
                if (equivalent(i, j) && equivalent(j, k) && !equivalent(i, k)) {
                    std::printf("incomparability not transitive\n");
                    ++failures;
                }
            }
        }
    }

    std::vector<ReportSortKey> reference = keys;
    std::stable_sort(reference.begin(), reference.end(), sortCheckLess);
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<ReportSortKey> shuffled = keys;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end(), sortCheckLess);
        for (size_t i = 0; i < n; ++i) {
            // Compared by order and not by identity, since `std::sort` may swap keys that tie,
            // such as the two "10". The first difference ends the round, which counts as one
            // failure.
            if (compareReportSortKeys(shuffled[i], reference[i]) != 0) {
                std::printf("round %d differs at %zu\n", round, i);
                ++failures;
                break;
            }
        }
    }
    std::printf("%s\n", failures == 0 ? "sort order holds" : "sort order broken");
    return failures == 0 ? 0 : 1;
}
