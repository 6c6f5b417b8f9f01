#include "payment_gateway_double/payment_gateway_double.h"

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
        holdBack(answer.delay);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    };
    server().Post(".*", handle);
    server().Get(".*", handle);
}

PaymentGatewayDouble::~PaymentGatewayDouble()
{
    stop();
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
