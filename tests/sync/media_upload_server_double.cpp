/*
 * Runs an httplib server on its own thread, so that client code can be tested over real HTTP. The
 * constructor registers the handler, binds a port, starts the thread and returns once the server
 * accepts connections; the destructor stops the server before joining. Tests set the answer and
 * read the record from their own thread while the handler uses both on a server thread, so that
 * state is guarded by one mutex.
 */
#include "media_upload_server_double.h"

#include <httplib.h>

namespace veltra::test {

MediaUploadServerDouble::MediaUploadServerDouble()
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Post("/api/upload", [this](const httplib::Request &request, httplib::Response &response) {
        Received received;
        received.uploadKey = QByteArray::fromStdString(request.get_header_value("X-ERP-Upload-Key"));
        received.apiKey = QByteArray::fromStdString(request.get_header_value("X-Api-Key"));
        received.accept = QByteArray::fromStdString(request.get_header_value("Accept"));
        // A part that was not sent leaves its fields at their defaults, so a test sees an empty
        // folder or a size of 0.
        if (request.has_file("folder")) {
            received.folder = QString::fromStdString(request.get_file_value("folder").content);
        }
        if (request.has_file("file")) {
            const auto file = request.get_file_value("file");
            received.fileName = QString::fromStdString(file.filename);
            received.contentType = QString::fromStdString(file.content_type);
            received.fileSize = qint64(file.content.size());
        }
        std::chrono::milliseconds delay {0};
        {
            std::lock_guard lock(m_mutex);
            ++m_requests;
            m_last = received;
            response.status = m_status;
            response.set_content(m_body.toStdString(), m_contentType.toStdString());
            // The delay is copied under the lock but slept after its release, so a test can still
            // read the count or change the answer meanwhile. The request is already counted by
            // then, even if the client gives up.
            delay = m_delay;
        }
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
        }
    });
    m_server->set_payload_max_length(64 * 1024 * 1024);
    // The system picks a free port, so several doubles can run side by side.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop() that comes before the accept loop runs would be lost, so wait for the loop.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

MediaUploadServerDouble::~MediaUploadServerDouble()
{
    // stop() makes listen_after_bind() return; joining first would wait forever.
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

QString MediaUploadServerDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void MediaUploadServerDouble::respond(int status, QByteArray body, QByteArray contentType)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
    m_contentType = std::move(contentType);
}

void MediaUploadServerDouble::setDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

int MediaUploadServerDouble::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::optional<MediaUploadServerDouble::Received> MediaUploadServerDouble::lastRequest() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

} // namespace veltra::test
