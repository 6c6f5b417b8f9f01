/*
 * Runs the caller's builder and the file write as one QtConcurrent job, then hands that job's
 * result back through a coroutine.
 */
#include "features/imports/presentation/import_downloads.h"

#include "core/desktop/import/import_export_generator.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace veltra::imports {

QCoro::Task<Result<QString>> importSaveDownload(QString fileName, std::function<QByteArray()> build, QString folder)
{
    QFuture<Result<QString>> work = QtConcurrent::run([fileName, build = std::move(build), folder]() -> Result<QString> {
        QByteArray bytes;
        // A throw from `build` ends the job here, before the save step, and its text becomes the
        // failure's message.
        try {
            bytes = build();
        } catch (const std::exception &error) {
            return std::unexpected(GenericFailure(QString::fromUtf8(error.what())));
        }
        return desktop::ImportExportGenerator::saveBytesLocally(fileName, bytes, folder);
    });
    co_return co_await work;
}

} // namespace veltra::imports
