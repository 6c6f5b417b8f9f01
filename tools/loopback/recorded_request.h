#pragma once

// A request a loopback double recorded: the method, the path, the headers as sent and the body.

#include <string>
#include <utility>
#include <vector>

namespace veltra::tools {

struct RecordedRequest
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header (names compared without case); empty when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
};

} // namespace veltra::tools
