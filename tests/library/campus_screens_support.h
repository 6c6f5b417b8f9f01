#pragma once

#include "library_test_support.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "features/library/data/library_workflow_service.h"
#include "features/library/presentation/library_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/visitors/presentation/visitor_providers.h"
#include "veltra/platform/printing.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace veltra::test {

// The print dialog of the desk as a test sees it: every job is written as a PDF file (or the dialog is
// cancelled); counts the jobs handed over.
class PdfPrinting : public platform::Printing
{
public:
    explicit PdfPrinting(QString path)
        : m_path(std::move(path))
    {
    }
    bool canPrint() const override { return true; }
    QCoro::Task<platform::PlatformResult<bool>> print(platform::PrintDocument document) override
    {
        if (cancel) {
            co_return false;
        }
        auto saved = savePdf(m_path, document);
        if (!saved) {
            co_return std::unexpected(saved.error());
        }
        ++jobs;
        co_return true;
    }
    platform::PlatformResult<void> savePdf(const QString &path, const platform::PrintDocument &document) override
    {
        return platform::QtPrinting().savePdf(path, document);
    }
    bool cancel = false;
    int jobs = 0;

private:
    QString m_path;
};

// The campus screens of school "s1" over the embedded back end: a signed-in user, the effective school, the
// workflow service with recording doubles and printing into a PDF file.
class CampusScreensTest : public LibraryBackendTest
{
protected:
    void SetUp() override
    {
        LibraryBackendTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        printing = std::make_shared<PdfPrinting>(folder.filePath(QStringLiteral("slip.pdf")));
        std::vector<providers::Override> overrides;
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(library::libraryOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(visitors::visitorsOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        }));
        overrides.push_back(presentation::printingProvider.overrideWithValue(std::static_pointer_cast<platform::Printing>(printing)));
        overrides.push_back(library::libraryWorkflowServiceProvider.overrideWith(
            [this](providers::Ref &) -> std::shared_ptr<library::LibraryWorkflowService> {
                library::LibraryWorkflowService::Collaborators c;
                c.repository = repository;
                c.ledger = ledger;
                c.notices = notices;
                c.actor = [] {
                    return std::optional<library::LibraryActor>(
                        library::LibraryActor {QStringLiteral("librarian"), QStringLiteral("s1"), QStringLiteral("lib1")});
                };
                c.audit = [this](QString action, QString) -> QCoro::Task<> {
                    while (holdAudit) {
                        QTimer timer;
                        timer.setSingleShot(true);
                        timer.start(5);
                        co_await qCoro(timer).waitForTimeout();
                    }
                    audits << action;
                };
                c.engine = library::LibraryEngine(clock);
                return std::make_shared<library::LibraryWorkflowService>(std::move(c));
            }));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        // The user's own school differs from the effective one: the screens follow the effective school.
        auth::AppUser user;
        user.uid = QStringLiteral("u1");
        user.role = auth::UserRole::schoolAdmin;
        user.approved = true;
        user.schoolId = QStringLiteral("s9");
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }
    void TearDown() override
    {
        QApplication::processEvents();
        container.reset();
        LibraryBackendTest::TearDown();
    }

    // Shows the screen offscreen in a window of its own (toasts need one).
    template<typename S> std::unique_ptr<S> show(std::unique_ptr<S> screen)
    {
        screen->resize(1100, 760);
        screen->show();
        return screen;
    }

    // Waits until the list shows `panel` ("rows", "empty", "error", "loading").
    static bool listShows(presentation::ActionList *list, const char *panel)
    {
        return waitUntil([&] { return list->visiblePanel() == QLatin1String(panel); }, 20000);
    }
    // The text of every cell of a list's rows, row by row, cells joined by "|".
    static QStringList rowsOf(const presentation::ActionList *list)
    {
        QStringList rows;
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->model()->columnCount(); ++c) {
                cells << list->model()->index(r, c).data().toString();
            }
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }
    // The row action button `name` of a list, for the row selected first.
    static QPushButton *action(presentation::ActionList *list, const QString &objectName, int row)
    {
        list->selectId(list->idAt(row));
        return list->findChild<QPushButton *>(objectName);
    }
    // The text of the toast shown in the screen's window, or "".
    static QString toastOf(QWidget *screen)
    {
        const auto toasts = screen->window()->findChildren<presentation::Toast *>();
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }

    QTemporaryDir folder;
    std::shared_ptr<PdfPrinting> printing;
    std::shared_ptr<RecordingLedger> ledger = std::make_shared<RecordingLedger>();
    std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();
    std::unique_ptr<providers::ProviderContainer> container;
    // While set, the workflow's audit entries (and so its operations) wait.
    bool holdAudit = false;
    QStringList audits;
};

} // namespace veltra::test
