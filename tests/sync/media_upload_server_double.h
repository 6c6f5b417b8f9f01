#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

namespace veltra::test {

// A loopback stand-in for the upload server: answers POST /api/upload on 127.0.0.1 with a chosen status
// and body, and records what the last request carried.
class MediaUploadServerDouble
{
public:
    struct Received
    {
        QByteArray uploadKey;
        QByteArray apiKey;
        QByteArray accept;
        QString folder;
        QString fileName;
        QString contentType;
        qint64 fileSize = 0;
    };

    MediaUploadServerDouble();
    ~MediaUploadServerDouble();

    int port() const { return m_port; }
    QString baseUrl() const;

    void respond(int status, QByteArray body, QByteArray contentType = "application/json");
    // Holds each answer back this long before sending anything.
    void setDelay(std::chrono::milliseconds delay);

    int requestCount() const;
    std::optional<Received> lastRequest() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType;
    std::chrono::milliseconds m_delay {0};
    int m_requests = 0;
    std::optional<Received> m_last;
};

} // namespace veltra::test
