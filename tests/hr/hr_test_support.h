#pragma once

#include "core/enterprise/audit_logger.h"
#include "features/hr/data/hr_repository_impl.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/file_storage.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::test {

// The actor of a role ("hrManager", "teacher", ...) in a school, with the role's default permissions.
hr::HrActorContext hrActor(auth::UserRole role, const QString &school = QStringLiteral("s1"),
                           const QString &uid = QStringLiteral("u-actor"));

// A fresh embedded back end behind a fault decorator, file storage in a temporary folder, the audit logger,
// an actor the test chooses (an HR manager of school "s1" to begin with), a clock at 10 March 2026 09:15
// local time and sequential ids.
class HrBackendTest : public ::testing::Test
{
protected:
    HrBackendTest();
    ~HrBackendTest() override;
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<hr::HrRepositoryImpl> repository(std::shared_ptr<platform::DocumentStore> documents);
    // The signed-in account of the audit entries: the actor the test acts as.
    enterprise::AuditLogger::SubjectSource auditSubject();

    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    void wait(QCoro::Task<> task);

    void putDoc(const QString &path, Json data);
    std::optional<Json> doc(const QString &path);
    std::vector<platform::DocumentSnapshot> docs(const char *collection);
    // The audit actions written so far, in id order.
    QStringList auditActions();

    static hr::HrEmployee employee(const QString &code, const QString &first, const QString &school = QStringLiteral("s1"));
    // An employee stored as the repository writes it, without the repository's checks.
    void putEmployee(const QString &id, const QString &school = QStringLiteral("s1"), const QString &userId = {});

    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> embedded;
    std::shared_ptr<platform::FaultyDocumentStore> cloud;
    std::shared_ptr<platform::EmbeddedFileStorage> storage;
    std::shared_ptr<FakeClock> clock;
    std::optional<hr::HrActorContext> currentActor;
    std::shared_ptr<hr::HrRepositoryImpl> repo;
};

} // namespace veltra::test
