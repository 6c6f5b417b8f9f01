#pragma once

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace veltra::tools {

// A loopback stand-in for an OpenID Connect provider, for tests of the browser sign-in flow. It serves
//   GET  /authorize  checks the client, the loopback redirect and the S256 code challenge, then redirects
//                    back with a one-time code and the state (or with error=access_denied when told to deny);
//   POST /token      exchanges the code when the PKCE verifier matches its challenge, answering an id token
//                    that names the configured account, carries the nonce of the authorization request and
//                    is signed (RS256) with the provider's key;
//   GET  /certs      publishes that key as a JSON Web Key Set.
// It listens on 127.0.0.1 on a port the system picks, on a thread of its own.
class OpenIdDouble
{
public:
    struct Account
    {
        std::string subject = "google-subject-1";
        std::string email = "user@example.com";
        bool emailVerified = true;
        std::string name = "Test User";
        std::string picture;
    };

    // What is wrong with the id tokens it hands out, for tests of their checks.
    enum class TokenFault {
        none,
        // Signed with a key that /certs does not publish.
        foreignKey,
        // Carries another nonce than the authorization request's.
        wrongNonce,
    };

    explicit OpenIdDouble(std::string clientId);
    ~OpenIdDouble();
    OpenIdDouble(const OpenIdDouble &) = delete;
    OpenIdDouble &operator=(const OpenIdDouble &) = delete;

    // Starts listening; false when no port could be bound.
    bool start();
    void stop();

    QString issuer() const;
    QString authorizeUrl() const;
    QString tokenUrl() const;
    QString certsUrl() const;

    void setAccount(Account account);
    // The next authorization is declined by the user.
    void setDeny(bool deny) { m_deny = deny; }
    void setTokenFault(TokenFault fault) { m_fault = fault; }
    // Token requests answered so far, and how many carried a verifier that matched.
    int tokenRequests() const { return m_tokenRequests; }
    int verifiedExchanges() const { return m_verifiedExchanges; }
    // The nonce of the last authorization request.
    std::string lastNonce() const;

private:
    struct Grant
    {
        std::string challenge;
        std::string redirectUri;
        std::string nonce;
    };
    struct SigningKey;

    std::string idToken(const Account &account, const std::string &nonce) const;

    std::string m_clientId;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<SigningKey> m_key;
    std::unique_ptr<SigningKey> m_foreignKey;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    Account m_account;
    std::string m_lastNonce;
    std::map<std::string, Grant> m_grants;
    std::atomic<bool> m_deny {false};
    std::atomic<TokenFault> m_fault {TokenFault::none};
    std::atomic<int> m_tokenRequests {0};
    std::atomic<int> m_verifiedExchanges {0};
};

} // namespace veltra::tools
