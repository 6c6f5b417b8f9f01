#pragma once

#include <QString>

namespace veltra::platform {

// Where the embedded back end keeps its files on this machine. Every folder lies under the application
// folder: VELTRA_HOME when set, else the per-user application-data location.
struct BackendFolders
{
    static QString applicationFolder();
    // The shared back-end database: VELTRA_CLOUD_DB when set, else "cloud/cloud.sqlite".
    static QString cloudDatabase();
    // Root of the file store: "cloud/storage".
    static QString storageRoot();
    // JSON-lines files of crash reports, analytics and app attestation: "telemetry".
    static QString telemetryFolder();
    // Per-machine state of the identity and push clients: "identity", "push".
    static QString identityFolder();
    static QString pushFolder();
};

} // namespace veltra::platform
