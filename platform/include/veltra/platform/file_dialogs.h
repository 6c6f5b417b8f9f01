#pragma once

#include "veltra/platform/platform_error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>

namespace veltra::platform {

struct FileDialogOptions
{
    QString title;
    QString directory; // the folder the dialog starts in
    QStringList nameFilters; // such as "Spreadsheets (*.xlsx *.csv)"
    QString suggestedName; // the file name a save dialog proposes
};

// The desktop's file dialogs. Each answers the chosen paths; an empty list means the user cancelled.
// "unavailable" when no dialog can be shown.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    // Existing files to open; more than one only when `multiple` is true.
    virtual QCoro::Task<PlatformResult<QStringList>> openFiles(FileDialogOptions options, bool multiple) = 0;
    // One path to save to (the file need not exist).
    virtual QCoro::Task<PlatformResult<QStringList>> saveFile(FileDialogOptions options) = 0;
    // One existing folder.
    virtual QCoro::Task<PlatformResult<QStringList>> pickDirectory(FileDialogOptions options) = 0;
};

// Dialogs of QFileDialog, shown window-modal over the active window: the desktop's own dialogs where the
// platform has them, unless `nativeDialogs` is false.
class QtFileDialogs : public FileDialogs
{
public:
    explicit QtFileDialogs(bool nativeDialogs = true)
        : m_nativeDialogs(nativeDialogs)
    {
    }

    QCoro::Task<PlatformResult<QStringList>> openFiles(FileDialogOptions options, bool multiple) override;
    QCoro::Task<PlatformResult<QStringList>> saveFile(FileDialogOptions options) override;
    QCoro::Task<PlatformResult<QStringList>> pickDirectory(FileDialogOptions options) override;

private:
    bool m_nativeDialogs;
};

// Dialogs that answer what a test queued, in order, and remember what they were asked. With nothing
// queued they answer a cancellation.
class ScriptedFileDialogs : public FileDialogs
{
public:
    enum class Kind { Open, Save, Directory };
    struct Request
    {
        Kind kind;
        FileDialogOptions options;
        bool multiple = false;
    };

    void queueAnswer(PlatformResult<QStringList> answer) { m_answers.push_back(std::move(answer)); }
    const QList<Request> &requests() const { return m_requests; }

    QCoro::Task<PlatformResult<QStringList>> openFiles(FileDialogOptions options, bool multiple) override;
    QCoro::Task<PlatformResult<QStringList>> saveFile(FileDialogOptions options) override;
    QCoro::Task<PlatformResult<QStringList>> pickDirectory(FileDialogOptions options) override;

private:
    PlatformResult<QStringList> answer(Request request);

    std::deque<PlatformResult<QStringList>> m_answers;
    QList<Request> m_requests;
};

} // namespace veltra::platform
