/*
 * Shows the dialogs for opening, saving and picking a folder, and offers a scripted counterpart
 * that answers from a queue. The QtFileDialogs methods differ in the file mode and accept mode
 * they hand to runDialog, a coroutine that builds the dialog, waits for its outcome and returns
 * the chosen paths. There an empty list means that nothing was chosen, and an error that no dialog
 * could be shown. Both plugins publish the instance that sharedDialogs hands out.
 */
#include "veltra/platform/file_dialogs.h"

#include "dialog_outcome.h"

#include "veltra/platform/plugin_registry.h"
#include "veltra/platform/plugins.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <memory>
#include <optional>

namespace veltra::platform {

namespace {

// Parameters are taken by value, so the coroutine frame keeps its own copies across the wait and
// needs neither the caller's options nor the QtFileDialogs object that started it.
QCoro::Task<PlatformResult<QStringList>> runDialog(FileDialogOptions options, QFileDialog::FileMode mode,
                                                   QFileDialog::AcceptMode acceptMode, bool nativeDialogs)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        co_return platformError(QStringLiteral("unavailable"),
                                QStringLiteral("File dialogs need a window system"));
    }
    // The dialog can be destroyed while the coroutine waits; the QPointer then turns null, which a
    // plain pointer would not show.
    QPointer<QFileDialog> dialog = new QFileDialog(detail::dialogParent(), options.title, options.directory);
    dialog->setObjectName(QStringLiteral("platformFileDialog"));
    dialog->setFileMode(mode);
    dialog->setAcceptMode(acceptMode);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs);
    if (mode == QFileDialog::Directory) {
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    }
    if (!options.nameFilters.isEmpty()) {
        dialog->setNameFilters(options.nameFilters);
    }
    if (!options.suggestedName.isEmpty()) {
        dialog->selectFile(options.suggestedName);
    }
    // The files as accepted: the outcome arrives through the event loop, and by then the dialog's own selection
    // may have moved on (a folder still loading, a cleared name field), which made a saved file take the
    // folder's name.
    auto accepted = std::make_shared<std::optional<QStringList>>();
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [accepted](const QStringList &files) { *accepted = files; });
    const int outcome = co_await detail::openAndWait(dialog);
    // A dialog that vanished during the wait counts as a cancel. This test has to come before
    // selectedFiles() and deleteLater() below.
    if (!dialog) {
        co_return QStringList();
    }
    QStringList chosen;
    if (outcome == QDialog::Accepted) {
        // value_or evaluates its argument even when the signal delivered a list, so the dialog
        // must still exist here.
        chosen = accepted->value_or(dialog->selectedFiles());
    }
    dialog->deleteLater();
    co_return chosen;
}

// The static holds a weak pointer, so it does not keep the dialogs alive: callers share one
// instance while somebody owns it, and the next call after that makes a new one.
std::shared_ptr<QtFileDialogs> sharedDialogs()
{
    static std::weak_ptr<QtFileDialogs> shared;
    auto dialogs = shared.lock();
    if (!dialogs) {
        dialogs = std::make_shared<QtFileDialogs>();
        shared = dialogs;
    }
    return dialogs;
}

} // namespace

QCoro::Task<PlatformResult<QStringList>> QtFileDialogs::openFiles(FileDialogOptions options, bool multiple)
{
    return runDialog(std::move(options), multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile,
                     QFileDialog::AcceptOpen, m_nativeDialogs);
}

QCoro::Task<PlatformResult<QStringList>> QtFileDialogs::saveFile(FileDialogOptions options)
{
    return runDialog(std::move(options), QFileDialog::AnyFile, QFileDialog::AcceptSave, m_nativeDialogs);
}

QCoro::Task<PlatformResult<QStringList>> QtFileDialogs::pickDirectory(FileDialogOptions options)
{
    return runDialog(std::move(options), QFileDialog::Directory, QFileDialog::AcceptOpen, m_nativeDialogs);
}

// The request is recorded even when no answer is queued. Answers are used up in order, and an
// empty queue behaves like a user who cancels.
PlatformResult<QStringList> ScriptedFileDialogs::answer(Request request)
{
    m_requests.append(std::move(request));
    if (m_answers.empty()) {
        return QStringList();
    }
    auto next = std::move(m_answers.front());
    m_answers.pop_front();
    return next;
}

QCoro::Task<PlatformResult<QStringList>> ScriptedFileDialogs::openFiles(FileDialogOptions options,
                                                                        bool multiple)
{
    co_return answer(Request {Kind::Open, std::move(options), multiple});
}

QCoro::Task<PlatformResult<QStringList>> ScriptedFileDialogs::saveFile(FileDialogOptions options)
{
    co_return answer(Request {Kind::Save, std::move(options), false});
}

QCoro::Task<PlatformResult<QStringList>> ScriptedFileDialogs::pickDirectory(FileDialogOptions options)
{
    co_return answer(Request {Kind::Directory, std::move(options), false});
}

// Both plugins offer the same dialogs: picking files to open or import, and the open and save dialogs.
void FilePickerPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<FileDialogs>(sharedDialogs());
}

void FileSelectorPlugin::registerWithRegistrar(PluginRegistrar &registrar)
{
    registrar.publish<FileDialogs>(sharedDialogs());
}

} // namespace veltra::platform
