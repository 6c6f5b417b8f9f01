#pragma once

// The record table's view of a desktop over the embedded back end (seam/record_seam.h), signed in as the school's
// administrator: its network switched through the platform, its backups written into the platform's folder.
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "hybrid_fixture.h"
#include "seam/record_seam.h"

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

} // namespace veltra::test
