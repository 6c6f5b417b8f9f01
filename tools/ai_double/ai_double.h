#pragma once

#include "loopback/stalling_double.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltra::tools {

// A loopback stand-in for the hosted language-model services. It answers the four request shapes:
//   POST /v1beta/models/<model>:generateContent   (Gemini)
//   POST /v1/chat/completions                     (OpenAI and DeepSeek)
//   POST /v1/messages                             (Anthropic)
// with the scripted reply in the shape of the path asked, and records every request (method, path,
// headers, body). Listens on 127.0.0.1 on a port the system picks.
class AiDouble : public StallingDouble
{
public:
    struct Reply
    {
        int status = 200;
        // The answer's text pieces (Gemini parts, Anthropic content blocks; joined for chat completions).
        std::vector<std::string> parts {"Hello"};
        // Token counts reported; a negative count leaves the field out.
        int promptTokens = 7;
        int completionTokens = 3;
        // An empty candidates / choices / content list.
        bool emptyList = false;
        // When set, sent as the whole body instead (errors, malformed JSON).
        std::string rawBody;
        // Holds the answer back this long.
        std::chrono::milliseconds delay {0};
        // When set, sent as the answer's "Location" (with a 3xx status: a redirect to that address).
        std::string location;
    };

    struct Recorded
    {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string body;
    };

    AiDouble();
    ~AiDouble();

    void setReply(Reply reply);
    std::vector<Recorded> requests() const;

private:
    std::string answer(const std::string &path, const Reply &reply) const;

    Reply m_reply;
    std::vector<Recorded> m_requests;
};

} // namespace veltra::tools
