#pragma once

// The record table's view of a desktop over the embedded back end (seam/record_seam.h), signed in as the school's
// administrator: its network switched through the platform, its backups written into the platform's folder.
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "core/sync/sync_manager.h"
#include "hybrid_fixture.h"
#include "seam/record_seam.h"

#include <optional>

namespace veltra::test {

inline seam::Desktop embeddedSeamDesktop(HybridPlatform &platform, hybrid::HybridOfflineBootstrap &desktop)
{
    seam::Desktop d;
    d.bootstrap = &desktop;
    d.cloud = platform.cloud;
    d.setOnline = [&platform, &desktop](bool online) {
        platform.setOnline(online);
        waitUntil([&] { return desktop.connectivity()->isOnline() == online; });
    };
    d.uid = QStringLiteral("u_admin");
    d.backupFolder = platform.folder.path();
    return d;
}

// One desktop of the school S1 on the embedded back end, in the steps a test takes: the school written to the back
// end (or found there, in a back-end file another desktop made), the desktop started through its first sync, and
// the record table's view of it. Its sync is disposed of when it stops, at the latest when it goes.
struct SeamSchoolDesk
{
    // `cloudFile` empty: a back end of its own, in the platform's folder (cloudFile()).
    explicit SeamSchoolDesk(const QString &cloudFile = {})
        : platform(cloudFile)
    {
    }
    SeamSchoolDesk(const SeamSchoolDesk &) = delete;
    SeamSchoolDesk &operator=(const SeamSchoolDesk &) = delete;
    ~SeamSchoolDesk() { stop(); }

    // Writes the school S1 to the back end (by default "Green Valley" of tenant T1); false when it did not take it.
    [[nodiscard]] bool writeSchool(const Json &school = Json {{"name", "Green Valley"}, {"tenantId", "T1"}})
    {
        return run(platform.cloud->set(QStringLiteral("schools/S1"), school)).has_value();
    }

    // Starts the desktop over the platform's services (or `services`, made from them) and waits until its first
    // sync ends; false when it does not.
    [[nodiscard]] bool start(std::optional<hybrid::HybridPlatformServices> services = std::nullopt)
    {
        desktop.emplace(services ? std::move(*services) : platform.services());
        run(desktop->ensureInitialized());
        if (!waitUntil([&] { return !desktop->syncManager()->status().isRunning; })) {
            return false;
        }
        desk = embeddedSeamDesktop(platform, *desktop);
        return true;
    }

    // Disposes of the desktop's sync and lets the desktop go; the platform and its back end stay.
    void stop()
    {
        if (desktop) {
            run(desktop->syncManager()->dispose());
            desk = {};
            desktop.reset();
        }
    }

    // Another desk's save of the record's mobile: a new version of it on the back end; false when the record is not
    // there or the back end did not take it.
    [[nodiscard]] bool mobileSavedElsewhere(const QString &path, const std::string &mobile, const std::string &revision)
    {
        const auto held = run(platform.cloud->get(path));
        if (!held || !held->exists) {
            return false;
        }
        Json elsewhere = held->data;
        elsewhere["mobile"] = mobile;
        elsewhere["syncRevision"] = revision;
        // The other desk's save from the copy it read, held to that copy's version.
        platform::WriteOperation save;
        save.kind = platform::WriteOperation::Kind::Set;
        save.path = path;
        save.data = std::move(elsewhere);
        save.precondition = platform::WritePrecondition {true, QStringLiteral("syncRevision"),
                                                         held->data.value("syncRevision", Json())};
        platform::WriteBatch batch;
        batch.write(std::move(save));
        return run(platform.cloud->commit(std::move(batch))).has_value();
    }

    // The back end's file when the platform made its own, for another desktop's process to open.
    QString cloudFile() const { return platform.folder.filePath(QStringLiteral("cloud.sqlite")); }

    HybridPlatform platform;
    std::optional<hybrid::HybridOfflineBootstrap> desktop;
    seam::Desktop desk;
};

} // namespace veltra::test
