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
inline hr::HrActorContext hrActor(auth::UserRole role, const QString &school = QStringLiteral("s1"),
                                  const QString &uid = QStringLiteral("u-actor"))
{
    hr::HrActorContext actor;
    actor.uid = uid;
    actor.role = auth::UserRoleX::storedText(role);
    actor.schoolId = school;
    actor.permissions = auth::UserRolePermissions::defaultPermissions(role);
    return actor;
}

// A fresh embedded back end behind a fault decorator, file storage in a temporary folder, the audit logger,
// an actor the test chooses (an HR manager of school "s1" to begin with), a clock at 10 March 2026 09:15
// local time and sequential ids.
class HrBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto opened = platform::EmbeddedBackend::open(folder.filePath(QStringLiteral("cloud.sqlite")));
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        embedded->setPollInterval(10);
        cloud = std::make_shared<platform::FaultyDocumentStore>(embedded);
        storage = std::make_shared<platform::EmbeddedFileStorage>(folder.filePath(QStringLiteral("storage")));
        clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(9, 15), Qt::LocalTime));
        Clock::setInstance(clock);
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        currentActor = hrActor(auth::UserRole::hrManager);
        repo = repository(cloud);
    }
    void TearDown() override
    {
        repo.reset();
        Clock::setInstance(nullptr);
        IdGenerator::setInstance(nullptr);
    }

    std::shared_ptr<hr::HrRepositoryImpl> repository(std::shared_ptr<platform::DocumentStore> documents)
    {
        hr::HrRepositoryCollaborators c;
        c.documents = documents;
        c.storage = storage;
        c.auditLogger = std::make_shared<enterprise::AuditLogger>(documents);
        c.actor = [this] { return currentActor; };
        return std::make_shared<hr::HrRepositoryImpl>(std::move(c));
    }

    template<typename T> T wait(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    void wait(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }

    void putDoc(const QString &path, Json data)
    {
        auto written = QCoro::waitFor(embedded->set(path, std::move(data)));
        ASSERT_TRUE(written.has_value()) << written.error().toString().toStdString();
    }
    std::optional<Json> doc(const QString &path)
    {
        auto read = QCoro::waitFor(embedded->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }
    std::vector<platform::DocumentSnapshot> docs(const char *collection)
    {
        auto snapshot = QCoro::waitFor(embedded->runQuery(platform::Query(QString::fromLatin1(collection))));
        EXPECT_TRUE(snapshot.has_value());
        return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
    }
    // The audit actions written so far, in id order.
    QStringList auditActions()
    {
        QStringList actions;
        for (const auto &entry : docs("audit_logs")) {
            actions << QString::fromStdString(entry.data.value("action", std::string()));
        }
        return actions;
    }

    static hr::HrEmployee employee(const QString &code, const QString &first, const QString &school = QStringLiteral("s1"))
    {
        hr::HrEmployee e;
        e.schoolId = school;
        e.employeeCode = code;
        e.firstName = first;
        e.lastName = QStringLiteral("Nair");
        e.department = QStringLiteral("Science");
        e.designation = QStringLiteral("TGT");
        e.joiningDate = QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::LocalTime);
        return e;
    }
    // An employee stored as the repository writes it, without the repository's checks.
    void putEmployee(const QString &id, const QString &school = QStringLiteral("s1"), const QString &userId = {})
    {
        hr::HrEmployee e = employee(QStringLiteral("E-") + id, QStringLiteral("Emp ") + id, school);
        if (!userId.isEmpty()) {
            e.userId = userId;
        }
        putDoc(QStringLiteral("hr_employees/") + id, e.toFirestore());
    }

    QTemporaryDir folder;
    std::shared_ptr<platform::EmbeddedDocumentStore> embedded;
    std::shared_ptr<platform::FaultyDocumentStore> cloud;
    std::shared_ptr<platform::EmbeddedFileStorage> storage;
    std::shared_ptr<FakeClock> clock;
    std::optional<hr::HrActorContext> currentActor;
    std::shared_ptr<hr::HrRepositoryImpl> repo;
};

} // namespace veltra::test
