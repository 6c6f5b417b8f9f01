#pragma once

// The embedded back end with the operator's account, as the operator's benches start from it.

#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::benchsupport {

struct OperatorBackend
{
    QTemporaryDir folder;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    QString operatorUid;

    QString databasePath() const { return folder.filePath(QStringLiteral("cloud.sqlite")); }

    // Opens the back end and writes the operator's account and its superadmin profile.
    bool openWithOperator()
    {
        auto backend = platform::EmbeddedBackend::open(databasePath());
        if (!backend) {
            return false;
        }
        raw = std::make_shared<platform::EmbeddedDocumentStore>(*backend);
        platform::IdentityAdmin admin(databasePath());
        auto made = admin.createAccount(QStringLiteral("operator@veltra.in"), QStringLiteral("operator-pass-1"));
        if (!made) {
            return false;
        }
        operatorUid = made->user.uid;
        const Json profile {{"role", "superadmin"}, {"email", "operator@veltra.in"}};
        return bool(QCoro::waitFor(raw->set(QStringLiteral("users/") + operatorUid, profile)));
    }

    // Signs the operator in on an identity service of its own installation.
    bool signInOperator(const QString &installationId)
    {
        platform::EmbeddedIdentityOptions options;
        options.databasePath = databasePath();
        options.persistSession = false;
        options.installationId = installationId;
        identity = std::make_shared<platform::EmbeddedIdentityService>(options);
        return bool(QCoro::waitFor(identity->signInWithEmailAndPassword(QStringLiteral("operator@veltra.in"),
                                                                        QStringLiteral("operator-pass-1"))));
    }
};

} // namespace veltra::benchsupport
