#pragma once

#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Builds a download and saves it into the downloads folder, off the user-interface thread.
namespace veltra::imports {

// Runs `build` (which may throw) and saves its bytes under `fileName` in `folder` (the user's downloads
// when empty) on a worker; answers the saved path, or the failure of either step.
QCoro::Task<Result<QString>> importSaveDownload(QString fileName, std::function<QByteArray()> build, QString folder);

} // namespace veltra::imports
