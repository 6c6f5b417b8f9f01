#pragma once

#include "features/certificates/domain/certificate_form.h"

#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPixmap;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class ScreenFrame;
}
namespace veltra::forms {
class SafeDateField;
}

namespace veltra::certificates {

// Where the certificate screens go: a location (replacing the page or pushed over it) and a push that
// hands the next screen a value.
struct CertificateNavigation
{
    std::function<void(const QString &location)> go;
    std::function<void(const QString &location)> push;
    std::function<void(const QString &location, std::any extra)> pushWithExtra;
};

// The certificate kinds as tiles for staff who may issue them; "My Certificates" for everybody else.
class CertificatesDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    CertificatesDashboardScreen(providers::ProviderContainer &container, CertificateNavigation navigation,
                                QWidget *parent = nullptr);

private:
    CertificateNavigation m_navigation;
};

// What the generator was opened with.
struct CertificateGeneratorOptions
{
    CertificateType type = CertificateType::bonafide;
    bool bulk = false;
    QString studentId;
    QString studentName;
    bool autoArchive = false;
};

// Chooses the person and the particulars of a certificate and opens its preview. A transfer certificate for a
// student who left earlier carries the number stored with that transfer; otherwise one opened from a student's
// row with automatic archiving first hands the student to the student lifecycle.
class CertificateGeneratorScreen : public QWidget
{
    Q_OBJECT
public:
    CertificateGeneratorScreen(providers::ProviderContainer &container, CertificateNavigation navigation,
                               CertificateGeneratorOptions options, QWidget *parent = nullptr);
    ~CertificateGeneratorScreen() override;

    // The "Preview & Print" action; runs until the preview is opened or the hand-off failed.
    void generate();
    bool isBusy() const { return m_busy; }

private:
    void buildUi();
    void rebuildResults();
    void refreshSession();
    void selectStudent(const QString &id, const QString &name);
    void loadStudent(const QString &id, std::function<void()> then = {});
    void updateSelection();
    CertificateRequest buildRequest() const;

    struct State;
    providers::ProviderContainer &m_container;
    CertificateNavigation m_navigation;
    CertificateGeneratorOptions m_options;
    std::unique_ptr<State> m_state;
    bool m_busy = false;
    presentation::ScreenFrame *m_frame = nullptr;
    QLabel *m_sessionLabel = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_results = nullptr;
    QLabel *m_resultsMessage = nullptr;
    QProgressBar *m_listProgress = nullptr;
    QPushButton *m_selectedChip = nullptr;
    QProgressBar *m_studentProgress = nullptr;
    QWidget *m_studentCard = nullptr;
    QVBoxLayout *m_studentCardLayout = nullptr;
    QPlainTextEdit *m_remarks = nullptr;
    forms::SafeDateField *m_leavingDate = nullptr;
    forms::SafeDateField *m_issueDate = nullptr;
    QLineEdit *m_reason = nullptr;
    QLineEdit *m_conduct = nullptr;
    QLineEdit *m_workingDays = nullptr;
    QLineEdit *m_attendance = nullptr;
    QLineEdit *m_result = nullptr;
    QPushButton *m_generate = nullptr;
};

// How long the preview waits for the school's logo before it keeps the school icon.
inline constexpr int kCertificateLogoTimeoutMs = 5000;

// The certificate laid out as a page, with its print, PDF and related actions.
class CertificatePreviewScreen : public QWidget
{
    Q_OBJECT
public:
    CertificatePreviewScreen(providers::ProviderContainer &container, CertificateNavigation navigation,
                             CertificateRequest request, QWidget *parent = nullptr);
    ~CertificatePreviewScreen() override;

    // Reads the student and the school and lays the page out; runs once when the screen opens.
    void load();
    bool isLoading() const { return m_loading; }
    // True while the school's logo is being fetched; the page shows the school icon until it arrives, and
    // keeps it when the fetch fails or takes longer than its time limit.
    bool isFetchingLogo() const { return m_logoPending; }
    const CertificateDocument &document() const { return m_document; }
    void printNow();
    void exportPdf();

private:
    void render();
    void fetchLogo(const QString &address);

    providers::ProviderContainer &m_container;
    CertificateNavigation m_navigation;
    CertificateRequest m_request;
    std::optional<students::Student> m_student;
    std::unique_ptr<structure::School> m_school;
    CertificateDocument m_document;
    bool m_loading = true;
    std::unique_ptr<QPixmap> m_logo;
    bool m_logoPending = false;
    QWidget *m_sheetHolder = nullptr;
    QVBoxLayout *m_sheetLayout = nullptr;
};

// The request of a preview opened with `extra` (a request, a kind, or nothing) and the route's arguments.
CertificateRequest certificateRequestFromNavigation(const std::any &extra,
                                                    const std::function<QString(const QString &)> &argument);

} // namespace veltra::certificates
