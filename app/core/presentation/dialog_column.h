#pragma once

#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;

namespace veltra::presentation {

// The kit's small modal dialog: titled `title`, a column with the page's margins (less below) whose head is the
// title in bold (answered in `heading` when asked). The caller adds the rest below it.
QVBoxLayout *dialogColumn(QDialog *dialog, const QString &title, QLabel **heading = nullptr);

} // namespace veltra::presentation
