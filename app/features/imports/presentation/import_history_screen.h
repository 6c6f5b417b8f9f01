#pragma once

#include "core/desktop/import/import_history_record.h"

#include <QWidget>

#include <functional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class ActionList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::imports {

// Every import batch of the school, newest first, with its counts and status; per batch its summary, the
// source file and the reports of failed and duplicate rows, the rollback and the removal of its history.
class ImportHistoryScreen : public QWidget
{
    Q_OBJECT
public:
    ImportHistoryScreen(providers::ProviderContainer &container, std::function<void(const QString &location)> go,
                        QWidget *parent = nullptr);

    presentation::ScreenFrame *frame() const { return m_frame; }
    const std::vector<desktop::ImportHistoryRecord> &records() const { return m_records; }
    bool isLoading() const { return m_loading; }
    QString lastMessage() const { return m_lastMessage; }
    // The batches, one row each; the actions above act on the selected batch.
    presentation::ActionList *list() const { return m_list; }
    // Selects the row of a batch; false when it is not listed.
    bool selectBatch(const QString &batchId);

    void reload();
    void viewSummary(const desktop::ImportHistoryRecord &record);
    void downloadOriginal(const desktop::ImportHistoryRecord &record);
    // Failed rows when `failed`, else duplicate rows.
    void downloadReport(const desktop::ImportHistoryRecord &record, bool failed);
    void rollback(const desktop::ImportHistoryRecord &record);
    void deleteHistory(const desktop::ImportHistoryRecord &record);

private:
    void showRecords();
    void showMessage(const QString &text, bool error);

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_go;
    QStackedWidget *m_pages = nullptr;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::ActionList *m_list = nullptr;
    QWidget *m_summary = nullptr;
    std::vector<desktop::ImportHistoryRecord> m_records;
    bool m_loading = false;
    int m_generation = 0;
    QString m_lastMessage;
};

// "yyyy-MM-dd HH:mm" of a stored ISO-8601 time, "-" when it cannot be read.
QString importHistoryDateText(const QString &iso);

} // namespace veltra::imports
