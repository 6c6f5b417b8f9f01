/*
 * Looks up recorded headers by scanning them in stored order, so the first of several with one
 * name answers.
 */
#include "loopback/recorded_request.h"

#include <algorithm>
#include <cctype>

namespace veltra::tools {

namespace {

bool sameHeaderName(const std::string &a, const std::string &b)
{
    // Sizes are compared first because this std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string RecordedRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameHeaderName(key, name)) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(const std::string &name) const
{
    // Tells a header sent with an empty value from an absent one, which header() answers alike.
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &entry) { return sameHeaderName(entry.first, name); });
}

} // namespace veltra::tools
