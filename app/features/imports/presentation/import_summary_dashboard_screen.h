#pragma once

#include "core/desktop/import/enterprise_import_engine.h"
#include "core/desktop/import/import_history_record.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class ScreenFrame;
}

namespace veltra::imports {

// The summary of one import batch: its counts and the downloads of its reports and source file. Opened
// right after an import (no history record) and from the import history (with it).
class ImportSummaryDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    ImportSummaryDashboardScreen(providers::ProviderContainer &container, desktop::ImportDashboardReport report,
                                 std::optional<desktop::ImportHistoryRecord> record,
                                 std::function<void(const QString &location)> go, QWidget *parent = nullptr);

    presentation::ScreenFrame *frame() const { return m_frame; }
    // The last message shown.
    QString lastMessage() const { return m_lastMessage; }
    // A "Back" action in the title row, for a summary shown over another screen.
    void setBackAction(std::function<void()> onBack);

    void downloadPdf();
    void downloadOriginal();
    void downloadFailed();
    void downloadDuplicates();

private:
    void showMessage(const QString &text, bool error);
    void saveDownload(const QString &fileName, std::function<QByteArray()> build, const QString &doneText);

    providers::ProviderContainer &m_container;
    desktop::ImportDashboardReport m_report;
    std::optional<desktop::ImportHistoryRecord> m_record;
    std::function<void(const QString &)> m_go;
    presentation::ScreenFrame *m_frame = nullptr;
    QString m_lastMessage;
};

} // namespace veltra::imports
