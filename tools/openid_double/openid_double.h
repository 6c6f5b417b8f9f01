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
//                    that names the configured account.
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

    void setAccount(Account account);
    // The next authorization is declined by the user.
    void setDeny(bool deny) { m_deny = deny; }
    // Token requests answered so far, and how many carried a verifier that matched.
    int tokenRequests() const { return m_tokenRequests; }
    int verifiedExchanges() const { return m_verifiedExchanges; }

private:
    struct Grant
    {
        std::string challenge;
        std::string redirectUri;
    };

    std::string idToken(const Account &account) const;

    std::string m_clientId;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    Account m_account;
    std::map<std::string, Grant> m_grants;
    std::atomic<bool> m_deny {false};
    std::atomic<int> m_tokenRequests {0};
    std::atomic<int> m_verifiedExchanges {0};
};

} // namespace veltra::tools
