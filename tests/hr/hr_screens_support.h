#pragma once

// The HR screens against the embedded back end: a school made with the back-end console (its administrator
// comes with it), four further accounts of that school (HR manager, accountant, receptionist, teacher)
// made as the console's account tool makes them, and a sign-in of any of them through the application's
// own providers, so that the access rules check every read and write.

#include "backend_console/backend_console.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/leave_models.h"
#include "features/hr/domain/payroll_models.h"
#include "core/cloud/cloud_instance_providers.h"
#include "support/test_env.h"
#include "veltra/foundation/json.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextStream>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace veltra::test {

enum class HrRole { schoolAdmin, hrManager, accountant, receptionist, teacher };

const char *hrRoleName(HrRole role);

class HrScreensTest : public ::testing::Test
{
protected:
    HrScreensTest();
    ~HrScreensTest() override;
    void SetUp() override;
    void TearDown() override;

    // Signs the account of `role` in through the application's providers (a fresh container).
    providers::ProviderContainer &signIn(HrRole role);
    // Signs an account in by e-mail and password (a fresh container).
    providers::ProviderContainer &signInEmail(const QString &email, const QString &password);

    // Writes a document with the back end's own hand (no access rules), as an import would.
    void put(const QString &path, const Json &data);
    std::optional<Json> doc(const QString &path);
    std::vector<platform::DocumentSnapshot> docsOfSchool(const char *collection);

    // An employee of the test's school, stored under `id`.
    hr::HrEmployee employee(const QString &id, const QString &first, const QString &last, const QString &department,
                            const QString &designation = QStringLiteral("TGT"));
    void putEmployee(const hr::HrEmployee &e);
    void putBalance(const QString &employeeId, double casual, double medical = 10, double earned = 15);

    // The text of the toast showing over `widget`'s window, empty when none.
    static QString toastText();
    static void clearToasts();
    static bool toastSays(const QString &text, int timeoutMs = 8000);

    // Makes the widget's window the active one and gives it the focus, so that its shortcuts answer keys.
    static void activate(QWidget *widget);

    QString code;
    QString schoolId;
    std::shared_ptr<platform::FaultyDocumentStore> faults;
    // Further overrides of the next sign-in's container.
    std::vector<providers::Override> extraOverrides;
    QString tenantId;
    std::map<HrRole, QString> uids;
    std::map<HrRole, QString> emails;
    std::map<HrRole, QString> passwords;
    std::shared_ptr<platform::DocumentStore> documents;
    std::unique_ptr<providers::ProviderContainer> container;
};

} // namespace veltra::test
