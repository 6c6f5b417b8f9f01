/*
 * Plays the provider side of an authorization-code sign-in with PKCE. The constructor makes two
 * RSA keys and registers the routes; start() then binds a port, and the URLs are worth reading
 * only after that. An authorization stores a grant under a fresh code, and the token route takes
 * that grant out, checks the verifier against it and has idToken() build and sign the answer.
 * Handlers run on the HTTP server's threads while a test calls the setters, so grants, account and
 * nonce are shared under m_mutex, and the switches and counters are atomics.
 */
#include "openid_double.h"

#include "loopback/loopback_server.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <chrono>

namespace veltra::tools {

namespace {

// Base64 with '-' and '_' for '+' and '/' and no '=' padding, the form that JWTs, JWKs and S256
// challenges use. The bytes 01 00 01 give "AQAB".
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Keeps a query the redirect address already has: ".../cb" becomes ".../cb?code=x", but
// ".../cb?a=1" becomes ".../cb?a=1&code=x". The query must already be percent-encoded.
std::string withQuery(const std::string &uri, const std::string &query)
{
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

// Without this a state such as "a&b=c" would split into two parameters; it is sent as "a%26b%3Dc".
std::string encoded(const std::string &value)
{
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// Reads one number of the key as big-endian bytes without leading zeros, as a JWK needs it. A
// 2048-bit modulus gives 256 bytes; a failed read gives an empty array.
QByteArray bignumParameter(EVP_PKEY *key, const char *name)
{
    // Must start as null: OpenSSL then allocates the number itself, and the caller has to free it.
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
        return {};
    }
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    return bytes;
}

} // namespace

// An RSA key of the provider (2048 bits) and its key id.
struct OpenIdDouble::SigningKey
{
    explicit SigningKey(std::string keyId)
        : kid(std::move(keyId))
        , key(EVP_RSA_gen(2048))
    {
    }
    ~SigningKey() { EVP_PKEY_free(key); }
    // The destructor frees the raw key pointer, so a copy would free the same key twice.
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // Signs with SHA-256 and RSA's default PKCS#1 v1.5 padding, which is what "RS256" in the token
    // header promises.
    QByteArray sign(const QByteArray &input) const
    {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        size_t length = 0;
        QByteArray signature;
        // The first EVP_DigestSign has no output buffer and only reports the size needed, 256
        // bytes for a 2048-bit key. The second call, below, writes the signature and sets length
        // to the bytes used.
        if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
            && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(input.constData()),
                              size_t(input.size()))
                == 1) {
            signature.resize(qsizetype(length));
            if (EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                               reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()))
                != 1) {
                signature.clear();
            }
            signature.resize(qsizetype(length));
        }
        EVP_MD_CTX_free(context);
        return signature;
    }

    // Exposes only the modulus and the exponent, which is enough to verify a signature but not to
    // make one.
    QJsonObject publicJwk() const
    {
        QJsonObject jwk;
        jwk.insert("kty", "RSA");
        jwk.insert("alg", "RS256");
        jwk.insert("use", "sig");
        jwk.insert("kid", QString::fromStdString(kid));
        jwk.insert("n", QString::fromLatin1(base64Url(bignumParameter(key, OSSL_PKEY_PARAM_RSA_N))));
        jwk.insert("e", QString::fromLatin1(base64Url(bignumParameter(key, OSSL_PKEY_PARAM_RSA_E))));
        return jwk;
    }

    std::string kid;
    EVP_PKEY *key = nullptr;
};

OpenIdDouble::OpenIdDouble(std::string clientId)
    : m_clientId(std::move(clientId))
    , m_server(std::make_unique<httplib::Server>())
    , m_key(std::make_unique<SigningKey>("double-key-1"))
    // The same key id as the published key, so that only the signature tells them apart.
    , m_foreignKey(std::make_unique<SigningKey>("double-key-1"))
{
    m_server->Get("/authorize", [this](const httplib::Request &request, httplib::Response &response) {
        const std::string redirectUri = request.get_param_value("redirect_uri");
        const bool loopback = redirectUri.rfind("http://127.0.0.1:", 0) == 0;
        if (request.get_param_value("client_id") != m_clientId || !loopback
            || request.get_param_value("response_type") != "code"
            || request.get_param_value("code_challenge_method") != "S256"
            || request.get_param_value("code_challenge").empty()) {
            response.status = 400;
            response.set_content("bad authorization request", "text/plain");
            return;
        }
        const std::string state = request.get_param_value("state");
        // Denial comes after the checks and before a grant is stored, so a denied request leaves
        // no code behind and does not change m_lastNonce.
        if (m_deny) {
            response.set_redirect(withQuery(redirectUri, "error=access_denied&state=" + encoded(state)));
            return;
        }
        const std::string code = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        {
            std::lock_guard lock(m_mutex);
            m_lastNonce = request.get_param_value("nonce");
            // The challenge, redirect address and nonce are kept with the code because the token
            // request has to match the first two, and the id token must repeat the third.
            m_grants[code] = Grant {request.get_param_value("code_challenge"), redirectUri, m_lastNonce};
        }
        response.set_redirect(withQuery(redirectUri, "code=" + encoded(code) + "&state=" + encoded(state)));
    });

    m_server->Post("/token", [this](const httplib::Request &request, httplib::Response &response) {
        // Counted before any check, so refused requests count too.
        ++m_tokenRequests;
        const auto refuse = [&response](const char *error) {
            response.status = 400;
            response.set_content(std::string(R"({"error":")") + error + "\"}", "application/json");
        };
        if (request.get_param_value("grant_type") != "authorization_code"
            || request.get_param_value("client_id") != m_clientId) {
            refuse("invalid_client");
            return;
        }
        Grant grant;
        Account account;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_grants.find(request.get_param_value("code"));
            if (it == m_grants.end()) {
                refuse("invalid_grant");
                return;
            }
            // Copied before the erase, which destroys the stored grant. Since the code is gone
            // before the verifier is checked, a wrong verifier also uses it up, and a second try
            // gets invalid_grant.
            grant = it->second;
            m_grants.erase(it); // one use only
            // The account is taken at the exchange, not at the authorization, so setAccount()
            // still affects codes already handed out.
            account = m_account;
        }
        const QByteArray verifier = QByteArray::fromStdString(request.get_param_value("code_verifier"));
        // Repeats the client's S256 step: the 32-byte SHA-256 of the verifier becomes 43 base64url
        // characters, compared with the stored challenge as text.
        const std::string challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256))
                                          .toStdString();
        // 43 characters is the shortest verifier PKCE allows, so a shorter one is refused even
        // when its hash matches.
        if (verifier.size() < 43 || challenge != grant.challenge
            || request.get_param_value("redirect_uri") != grant.redirectUri) {
            refuse("invalid_grant");
            return;
        }
        ++m_verifiedExchanges;
        QJsonObject answer;
        answer.insert("access_token", QUuid::createUuid().toString(QUuid::WithoutBraces));
        answer.insert("token_type", "Bearer");
        answer.insert("expires_in", 3600);
        // Called after the lock is released; idToken() works on the copied account and nonce and
        // needs no lock.
        answer.insert("id_token", QString::fromStdString(idToken(account, grant.nonce)));
        response.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });

    m_server->Get("/certs", [this](const httplib::Request &, httplib::Response &response) {
        QJsonObject keySet;
        // Only m_key is listed, so a token signed with m_foreignKey finds its key id here but
        // fails the signature check.
        keySet.insert("keys", QJsonArray {m_key->publicJwk()});
        response.set_content(QJsonDocument(keySet).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
}

OpenIdDouble::~OpenIdDouble()
{
    // The handlers use this object's members, so the server has to stop before they are destroyed.
    stop();
}

bool OpenIdDouble::start()
{
    m_port = startLoopbackServer(*m_server, m_thread);
    return m_port > 0;
}

void OpenIdDouble::stop()
{
    stopLoopbackServer(*m_server, m_thread);
}

// The port is 0 until start() succeeds. The three endpoint URLs and the "iss" claim are built from
// this, so they agree with each other.
QString OpenIdDouble::issuer() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString OpenIdDouble::authorizeUrl() const
{
    return issuer() + QStringLiteral("/authorize");
}

QString OpenIdDouble::tokenUrl() const
{
    return issuer() + QStringLiteral("/token");
}

QString OpenIdDouble::certsUrl() const
{
    return issuer() + QStringLiteral("/certs");
}

std::string OpenIdDouble::lastNonce() const
{
    std::lock_guard lock(m_mutex);
    return m_lastNonce;
}

void OpenIdDouble::setAccount(Account account)
{
    std::lock_guard lock(m_mutex);
    m_account = std::move(account);
}

std::string OpenIdDouble::idToken(const Account &account, const std::string &nonce) const
{
    // Read once, so that the nonce and the signing key follow the same fault even if
    // setTokenFault() runs meanwhile.
    const TokenFault fault = m_fault;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims;
    claims.insert("iss", issuer());
    claims.insert("aud", QString::fromStdString(m_clientId));
    claims.insert("sub", QString::fromStdString(account.subject));
    claims.insert("email", QString::fromStdString(account.email));
    claims.insert("email_verified", account.emailVerified);
    claims.insert("name", QString::fromStdString(account.name));
    if (!account.picture.empty()) {
        claims.insert("picture", QString::fromStdString(account.picture));
    }
    claims.insert("iat", now);
    claims.insert("exp", now + 3600);
    // A request without a nonce gets no nonce claim, even under wrongNonce. With that fault "abc"
    // is sent as "abc-other".
    if (!nonce.empty()) {
        claims.insert("nonce", QString::fromStdString(fault == TokenFault::wrongNonce ? nonce + "-other" : nonce));
    }
    const SigningKey &signer = fault == TokenFault::foreignKey ? *m_foreignKey : *m_key;
    QJsonObject header;
    header.insert("alg", "RS256");
    header.insert("typ", "JWT");
    header.insert("kid", QString::fromStdString(signer.kid));
    // The signature covers the two encoded parts joined by a dot, and this same text is sent, so
    // the verifier hashes identical bytes.
    const QByteArray input = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return (input + '.' + base64Url(signer.sign(input))).toStdString();
}

} // namespace veltra::tools
