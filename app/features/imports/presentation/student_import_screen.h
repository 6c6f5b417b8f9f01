#pragma once

#include "core/desktop/import/enterprise_import_engine.h"
#include "veltra/foundation/json.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class ScreenFrame;
}
namespace veltra::desktop {
struct ImportModuleDefinition;
}

namespace veltra::imports {

// Loads the records of one import module from a spreadsheet: reads the chosen file, finds its header row,
// maps the columns to the module's fields, previews what the engine would import, lets the user correct the
// mapping and, on confirmation, imports, uploads and checks every stage, then shows the summary.
class StudentImportScreen : public QWidget
{
    Q_OBJECT
public:
    StudentImportScreen(providers::ProviderContainer &container, QString moduleId,
                        std::function<void(const QString &location)> go, QWidget *parent = nullptr);
    ~StudentImportScreen() override;

    const QString &moduleId() const { return m_moduleId; }
    presentation::ScreenFrame *frame() const { return m_frame; }
    bool isBusy() const { return m_busy; }
    bool isImporting() const { return m_importing; }
    const std::shared_ptr<const desktop::ImportPreviewReport> &preview() const { return m_preview; }
    const QString &error() const { return m_error; }
    const std::vector<Json> &headers() const { return m_headers; }
    const std::vector<std::vector<Json>> &rows() const { return m_rows; }
    const std::map<int, QString> &mapping() const { return m_mapping; }
    QString lastMessage() const { return m_lastMessage; }
    // The summary shown after a confirmed import, or null.
    QWidget *summary() const { return m_summary; }

    bool canImport() const;
    bool hasErrors() const;
    QStringList mappedFields() const;
    QStringList unmappedHeaders() const;

    void selectFile();
    void downloadSample();
    // Sets the field of a column ("" skips it) and computes the preview again.
    void remap(int column, const QString &fieldKey);
    void confirm();

private:
    QCoro::Task<> pickAndRead();
    QCoro::Task<> computePreview();
    QCoro::Task<> runImport();
    QCoro::Task<std::shared_ptr<desktop::EnterpriseImportEngine>> engine();
    void setError(const QString &error);
    void showMessage(const QString &text, bool error = false);
    void setStep(const QString &step, int done = 0, int total = 0);
    void refresh();
    void rebuildMapping();
    void rebuildInvalidRows();

    providers::ProviderContainer &m_container;
    QString m_moduleId;
    std::function<void(const QString &)> m_go;
    std::shared_ptr<const desktop::ImportModuleDefinition> m_def;
    std::shared_ptr<desktop::EnterpriseImportEngine> m_engine;

    bool m_busy = false;
    bool m_importing = false;
    // Shared and never changed once built, so that a worker thread may copy it while the screen goes on.
    std::shared_ptr<const desktop::ImportPreviewReport> m_preview;
    QString m_error;
    QString m_fileName;
    QString m_sourceBase64;
    std::vector<Json> m_headers;
    std::vector<std::vector<Json>> m_rows;
    // The spreadsheet's own number of each of m_rows.
    std::vector<int> m_rowNumbers;
    std::map<int, QString> m_mapping;
    QString m_lastMessage;

    QStackedWidget *m_pages = nullptr;
    presentation::ScreenFrame *m_frame = nullptr;
    QWidget *m_summary = nullptr;
    QLabel *m_errorBanner = nullptr;
    QWidget *m_progressBox = nullptr;
    QLabel *m_stepLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_sampleButton = nullptr;
    QPushButton *m_selectButton = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_previewBox = nullptr;
    QLabel *m_fileLabel = nullptr;
    QWidget *m_chips = nullptr;
    QLabel *m_mappedLine = nullptr;
    QLabel *m_blockedWarning = nullptr;
    QWidget *m_mappingList = nullptr;
    QVBoxLayout *m_mappingLayout = nullptr;
    QLabel *m_invalidHeading = nullptr;
    QListWidget *m_invalidList = nullptr;
    QLabel *m_readyLine = nullptr;
    QPushButton *m_confirmButton = nullptr;
};

// The import screens of the other modules: the same screen for the module "teacher", "staff" or "parent".
class TeacherImportScreen : public StudentImportScreen
{
    Q_OBJECT
public:
    TeacherImportScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                        QWidget *parent = nullptr);
};
class StaffImportScreen : public StudentImportScreen
{
    Q_OBJECT
public:
    StaffImportScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                      QWidget *parent = nullptr);
};
class ParentImportScreen : public StudentImportScreen
{
    Q_OBJECT
public:
    ParentImportScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                       QWidget *parent = nullptr);
};

} // namespace veltra::imports
