#pragma once

// "Save as PDF" of a printable page: the save dialog, then the file.

#include "veltra/platform/platform_error.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace veltra::platform {
class FileDialogs;
class Printing;
struct FileDialogOptions;
struct PrintDocument;
} // namespace veltra::platform

namespace veltra::presentation {

// Asks through `dialogs` where to save a PDF: the path chosen, with ".pdf" added when it has none; empty when the
// user cancelled. A dialog that could not be shown is the error.
QCoro::Task<platform::PlatformResult<QString>> choosePdfPath(std::shared_ptr<platform::FileDialogs> dialogs,
                                                            platform::FileDialogOptions options);

// Asks where to save `document` as a PDF and saves it there, saying "Saved <path>" over `screen`; a failure is
// shown there too. Answers the path saved to; none when nothing was saved (cancelled, failed, or the screen
// closed while the dialog was open).
QCoro::Task<std::optional<QString>> savePdfAs(QPointer<QWidget> screen, std::shared_ptr<platform::Printing> printer,
                                              std::shared_ptr<platform::FileDialogs> dialogs,
                                              platform::FileDialogOptions options, platform::PrintDocument document);

} // namespace veltra::presentation
