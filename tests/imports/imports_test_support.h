/*
 * Assembles one test desktop around a shared platform double and the offline bootstrap built on
 * its services. SetUp resets the process-wide singletons before anything else is created, and
 * TearDown takes the parts down from the container inwards. A test prepares files, documents or
 * connectivity, then asks container() for providers that point at the same bootstrap, cloud,
 * dialogs and preferences. What the code under test writes can then be read back directly through
 * localRows, cloudDoc and queueItems, without passing through the providers.
 */
#pragma once

#include "core/database/local_database.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/desktop_services.h"
#include "core/providers/provider_container.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_queue_store.h"
#include "core/theme/appearance_controller.h"
#include "core/session/auth_providers.h"
#include "features/imports/presentation/import_providers.h"
#include "features/parents/presentation/parent_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/students/presentation/student_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "support/confirm_answer.h"
#include "support/test_env.h"
#include "sync/hybrid_fixture.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltra::test {

// One desktop of school "s1" signed in as "u1": the embedded back end, a memory local store and the
// local-first layer (offline until a test goes online), scripted file dialogs and a downloads folder.
class ImportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop::EntityExtrasStore::instance().clear();
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
        platform = std::make_unique<HybridPlatform>();
        // Set before the bootstrap is built, so that ensureInitialized already runs without a
        // connection.
        platform->setOnline(false);
        bootstrap = std::make_unique<hybrid::HybridOfflineBootstrap>(platform->services());
        run(bootstrap->ensureInitialized());
        // Composes the path only; the folder is not created here.
        downloads = files.filePath(QStringLiteral("downloads"));
    }
    void TearDown() override
    {
        // The container goes first because its overrides hold raw pointers to the bootstrap. The
        // sync manager is disposed while the bootstrap still exists, and the platform goes last
        // because the bootstrap was built from its services.
        containerHolder.reset();
        run(bootstrap->syncManager()->dispose());
        bootstrap.reset();
        platform.reset();
        IdGenerator::setInstance(nullptr);
        desktop::EntityExtrasStore::instance().clear();
    }

    // Flips the platform's flag, then waits until the connectivity service reports the same state;
    // without the wait a test could still act on the old one. A timeout records a fatal failure
    // but returns only from this helper, so the calling test carries on.
    void setOnline(bool online)
    {
        platform->setOnline(online);
        ASSERT_TRUE(waitUntil([&] { return bootstrap->connectivity()->isOnline() == online; }));
    }

    // Each call builds a new container and destroys the previous one, so a reference from an
    // earlier call is dangling after the next. The bootstrap, cloud, dialogs and preferences stay
    // the same, so a second call with another school works on the same stored data.
    providers::ProviderContainer &container(QString school = QStringLiteral("s1"))
    {
        std::vector<providers::Override> overrides;
        const auto cloud = std::static_pointer_cast<platform::DocumentStore>(platform->cloud);
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(cloud));
        overrides.push_back(imports::importCloudProvider.overrideWithValue(cloud));
        overrides.push_back(imports::importSessionProvider.overrideWithValue(imports::ImportSession {QStringLiteral("u1"), school}));
        overrides.push_back(imports::importOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(presentation::fileDialogsProvider.overrideWithValue(
            std::static_pointer_cast<platform::FileDialogs>(dialogs)));
        overrides.push_back(imports::importDownloadsFolderProvider.overrideWithValue(downloads));
        overrides.push_back(students::studentSchoolIdProvider.overrideWithValue(std::optional<QString>(school)));
        overrides.push_back(students::studentUserIdProvider.overrideWithValue(QStringLiteral("u1")));
        overrides.push_back(students::studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(teachers::teacherSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(teachers::teacherOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(parents::parentSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(staff::staffSchoolIdProvider.overrideWithValue(school));
        // Sign-in and appearance share one preferences object, which also outlives the container.
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        containerHolder = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        return *containerHolder;
    }

    // Writes a file into the test folder and queues it as the next file the user chooses.
    QString chooseFile(const QString &name, const QByteArray &bytes)
    {
        // A name used twice overwrites the first file, so both queued answers would then lead to
        // the second content.
        const QString path = files.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a function
        // that returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closing flushes the bytes to disk before the path is offered to the code under test.
        file.close();
        dialogs->queueAnswer(QStringList {path});
        return path;
    }

    // Answers the next confirmation dialog with its confirm or cancel button and remembers its texts.
    void answerNextConfirmation(bool confirm) { test::answerNextConfirmation(confirm, confirmationTitle); }

    std::vector<Json> localRows(database::LocalEntityType type)
    {
        return bootstrap->localDb()->store().queryNow(type, database::LocalQuery {});
    }
    // Gives nullopt both for a failed read and for a document that does not exist.
    std::optional<Json> cloudDoc(const QString &path)
    {
        auto read = QCoro::waitFor(platform->cloud->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }
    std::vector<sync::SyncQueueItemModel> queueItems() { return QCoro::waitFor(bootstrap->syncQueue()->allItems()); }

    // A file that cannot be opened and an empty file both give an empty array.
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Deletes the folder with its contents when the fixture is destroyed, so chosen files and the
    // downloads path last for one test.
    QTemporaryDir files;
    QString downloads;
    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    std::unique_ptr<providers::ProviderContainer> containerHolder;
    QString confirmationTitle;
};

} // namespace veltra::test
