#include "payment_gateway_double/payment_gateway_double.h"

#include "loopback/loopback_server.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <cctype>

namespace veltra::tools {

namespace {

bool gatewayDoubleSameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string gatewayDoubleDefault(const httplib::Request &request, int serial, bool paid)
{
    const std::string &path = request.path;
    const std::string n = std::to_string(serial);
    if (request.method == "POST" && path == "/v1/orders") {
        return R"({"id":"order_)" + n + R"(","entity":"order","status":"created"})";
    }
    if (request.method == "POST" && path == "/v1/payment_intents") {
        return R"({"id":"pi_)" + n + R"(","client_secret":"pi_)" + n + R"(_secret_x","status":"requires_payment_method"})";
    }
    if (request.method == "GET" && path.rfind("/v1/orders/", 0) == 0) {
        return paid ? R"({"count":1,"items":[{"id":"pay_1","status":"captured"}]})" : R"({"count":0,"items":[]})";
    }
    if (request.method == "GET" && path.rfind("/v1/payment_intents/", 0) == 0) {
        const std::string id = path.substr(std::string("/v1/payment_intents/").size());
        return R"({"id":")" + id + R"(","status":")" + (paid ? "succeeded" : "requires_payment_method") + R"("})";
    }
    if (path == "/v1/refunds") {
        return R"({"id":"re_)" + n + R"(","status":"succeeded"})";
    }
    return R"({"id":"rfnd_)" + n + R"(","status":"processed"})";
}

} // namespace

std::string PaymentGatewayDouble::Request::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (gatewayDoubleSameName(key, name)) {
            return value;
        }
    }
    return {};
}

PaymentGatewayDouble::PaymentGatewayDouble()
    : m_server(std::make_unique<httplib::Server>())
{
    const auto handle = [this](const httplib::Request &request, httplib::Response &response) {
        Answer answer;
        {
            std::lock_guard lock(m_mutex);
            Request recorded {request.method, request.path, {}, request.body};
            for (const auto &[key, value] : request.headers) {
                recorded.headers.emplace_back(key, value);
            }
            m_requests.push_back(std::move(recorded));
            if (!m_answers.empty()) {
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            } else {
                answer.body = gatewayDoubleDefault(request, ++m_serial, m_paid);
            }
        }
        if (answer.delay.count() > 0) {
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, answer.delay, [this] { return m_stopping; });
        }
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    };
    m_server->Post(".*", handle);
    m_server->Get(".*", handle);
}

PaymentGatewayDouble::~PaymentGatewayDouble()
{
    stop();
}

bool PaymentGatewayDouble::start()
{
    m_port = startLoopbackServer(*m_server, m_thread);
    return m_port > 0;
}

void PaymentGatewayDouble::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    stopLoopbackServer(*m_server, m_thread);
}

QString PaymentGatewayDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void PaymentGatewayDouble::enqueue(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

void PaymentGatewayDouble::setPaid(bool paid)
{
    std::lock_guard lock(m_mutex);
    m_paid = paid;
}

std::vector<PaymentGatewayDouble::Request> PaymentGatewayDouble::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QByteArray PaymentGatewayDouble::razorpaySignature(const QByteArray &body, const QByteArray &secret)
{
    return QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

QByteArray PaymentGatewayDouble::stripeSignature(const QByteArray &body, const QByteArray &secret, qint64 timestamp)
{
    const QByteArray stamp = QByteArray::number(timestamp);
    return "t=" + stamp + ",v1=" + QMessageAuthenticationCode::hash(stamp + '.' + body, secret, QCryptographicHash::Sha256).toHex();
}

} // namespace veltra::tools
