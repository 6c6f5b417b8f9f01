#pragma once

#include "loopback/recorded_request.h"
#include "loopback/stalling_double.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltra::tools {

// A loopback stand-in for the notification relay server. It records every request (method, path, headers,
// body) and answers each with the next scripted answer, or with 200 {"id":"relay-<n>"} when none is left.
// It listens on 127.0.0.1 on a port the system picks, on threads of its own.
class RelayDouble : public StallingDouble
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        // Holds the answer back this long (a stall past the client's time limit).
        std::chrono::milliseconds delay {0};

        static Answer json(int status, std::string body) { return Answer {status, std::move(body)}; }
        static Answer text(int status, std::string body) { return Answer {status, std::move(body), "text/plain"}; }
        static Answer stall(std::chrono::milliseconds delay)
        {
            return Answer {200, R"({"id":"late"})", "application/json", delay};
        }
    };

    using Request = RecordedRequest;

    RelayDouble();
    ~RelayDouble();

    void enqueue(Answer answer);
    // The body of the answer to the n-th request (1-based) when no scripted answer is left.
    void setDefaultBody(std::function<std::string(std::size_t)> body);
    std::vector<Request> requests() const;
    std::size_t requestCount() const;

private:
    std::deque<Answer> m_answers;
    std::function<std::string(std::size_t)> m_defaultBody;
    std::vector<Request> m_requests;
};

// A loopback stand-in for the WhatsApp Cloud API: records the requests like the relay double and answers each
// with {"messaging_product":"whatsapp","messages":[{"id":"wamid.<n>"}]} unless an answer was scripted.
class WhatsAppCloudDouble : public RelayDouble
{
public:
    WhatsAppCloudDouble();
};

} // namespace veltra::tools
