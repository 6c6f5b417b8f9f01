#pragma once

// A Google sign-in against the OpenID provider double: the settings that name the double's endpoints, and a
// browser that plays the system browser.
#include "openid_double/openid_double.h"
#include "veltra/platform/google_sign_in.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <chrono>
#include <functional>

namespace veltra::test {

// The sign-in's settings for `clientId` with `provider`'s endpoints and issuer, and ten seconds to finish.
inline platform::GoogleSignInSettings providerSettings(const tools::OpenIdDouble &provider, const char *clientId)
{
    platform::GoogleSignInSettings settings;
    settings.clientId = QString::fromLatin1(clientId);
    settings.authorizationEndpoint = QUrl(provider.authorizeUrl());
    settings.tokenEndpoint = QUrl(provider.tokenUrl());
    settings.certsEndpoint = QUrl(provider.certsUrl());
    settings.issuers = QStringList {provider.issuer()};
    settings.timeout = std::chrono::seconds(10);
    return settings;
}

// Follows the authorization URL (through `rewrite`) and its redirect back to the loopback address, counting the
// pages it opened.
class BrowserDouble
{
public:
    std::function<QUrl(QUrl)> rewrite = [](QUrl url) { return url; };
    int opened = 0;

    platform::GoogleSignIn::BrowserOpener opener()
    {
        return [this](const QUrl &url) {
            ++opened;
            QNetworkRequest request(rewrite(url));
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply *reply = m_network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        };
    }

private:
    QNetworkAccessManager m_network;
};

} // namespace veltra::test
