/*
 * Runs the save dialog and then writes the document to the chosen path, as coroutines that suspend
 * while the dialog is open. choosePdfPath reduces the dialog's answer to a path, an empty string
 * or an error, and savePdfAs turns these into a save, a silent return or an error toast.
 */
#include "core/presentation/pdf_saving.h"

#include "core/presentation/toast.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"

namespace veltra::presentation {

namespace {

QString failureText(const platform::PlatformError &error)
{
    return error.message.isEmpty() ? error.toString() : error.message;
}

} // namespace

QCoro::Task<platform::PlatformResult<QString>> choosePdfPath(std::shared_ptr<platform::FileDialogs> dialogs,
                                                            platform::FileDialogOptions options)
{
    const auto chosen = co_await dialogs->saveFile(std::move(options));
    if (!chosen) {
        co_return std::unexpected(chosen.error());
    }
    if (chosen->isEmpty()) {
        co_return QString();
    }
    QString path = chosen->front();
    // The check ignores case, so "Report.PDF" stays as it is, while "report" becomes "report.pdf"
    // and "report.txt" becomes "report.txt.pdf".
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".pdf");
    }
    co_return path;
}

QCoro::Task<std::optional<QString>> savePdfAs(QPointer<QWidget> screen, std::shared_ptr<platform::Printing> printer,
                                              std::shared_ptr<platform::FileDialogs> dialogs,
                                              platform::FileDialogOptions options, platform::PrintDocument document)
{
    const auto chosen = co_await choosePdfPath(std::move(dialogs), std::move(options));
    // The screen may have been destroyed while the coroutine was suspended. The QPointer is then
    // null, so this test has to come before any toast.
    if (!screen) {
        co_return std::nullopt;
    }
    if (!chosen) {
        Toast::show(screen, failureText(chosen.error()), ToastKind::error);
        co_return std::nullopt;
    }
    if (chosen->isEmpty()) {
        co_return std::nullopt;
    }
    const QString &path = *chosen;
    if (const auto saved = printer->savePdf(path, document); !saved) {
        Toast::show(screen, failureText(saved.error()), ToastKind::error);
        co_return std::nullopt;
    }
    Toast::show(screen, QStringLiteral("Saved ") + path, ToastKind::success);
    co_return path;
}

} // namespace veltra::presentation
