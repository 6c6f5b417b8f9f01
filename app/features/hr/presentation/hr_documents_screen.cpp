/*
 * Shows the HR document register as a list and runs the actions on it: adding an entry with or
 * without a file, opening an attached file outside the application, and marking an entry verified.
 * The constructor checks the actor's permissions and listens to hrDocumentsProvider; data states
 * go to showDocuments, which keeps m_documents in row order so that the row actions can look a
 * document up by its index. Writes go through the repository, and the list is brought up to date
 * by invalidating the provider rather than by editing rows in place.
 */
#include "features/hr/presentation/hr_documents_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/theme/app_theme.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/hr_periphery.h"
#include "features/hr/presentation/hr_periphery_support.h"
#include "features/hr/presentation/hr_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/url_launcher.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace veltra::hr {

using presentation::Toast;
using presentation::ToastKind;

namespace {

// The chosen word is stored as the document's category as it stands, for uploads and metadata-only
// entries alike, so renaming one here leaves earlier entries under the old word.
const QStringList &documentsCategories()
{
    static const QStringList categories = {
        QStringLiteral("offer"),    QStringLiteral("appointment"), QStringLiteral("experience"),
        QStringLiteral("relieving"), QStringLiteral("salary_cert"), QStringLiteral("character"),
        QStringLiteral("identity"),  QStringLiteral("contract"),    QStringLiteral("admission"),
        QStringLiteral("joining")};
    return categories;
}

// The file the dialog picked: its name and bytes (none when it came back without them).
struct DocumentsPicked
{
    // Base name without the directory; it labels the pick button and goes along as the upload's
    // file name.
    QString name;
    // Empty when the file could not be opened or has no content; the dialog then takes the
    // metadata-only path.
    QByteArray bytes;
};

} // namespace

// Builds the list and its actions first and subscribes last, and only for an actor who may view
// documents. The actor is read once, and the view and manage checks below work on that value.
HrDocumentsScreen::HrDocumentsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("hrDocumentsScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("HR Documents"));
    m_add = frame->addAction(QStringLiteral("Add"), [this] { openDocumentDialog(); },
                             presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd,
                             QKeySequence(QStringLiteral("Ctrl+N")));
    m_add->setObjectName(QStringLiteral("documentsAdd"));
    const auto actor = hrPeripheryActor(m_container);
    hrPeripheryGate(m_add, actor, auth::AppPermission::hrDocumentsManage);
    // Colours the mark in the first column. Only the tick that showDocuments writes for a verified
    // entry gets an accent, so the character compared here must stay equal to the one written
    // there.
    const auto verifiedAccent = [](const QVariant &mark) -> std::optional<theme::Accent> {
        if (mark.toString() == QStringLiteral("✔")) {
            return theme::Accent::forest;
        }
        return std::nullopt;
    };
    // The order of the columns must match the cells of the rows built in showDocuments; the first
    // one has no heading and holds the verified mark.
    m_list = new HrRowList({{QString(), Qt::AlignCenter, {}, verifiedAccent},
                            {QStringLiteral("Title")},
                            {QStringLiteral("Category")},
                            {QStringLiteral("Owner")},
                            {QStringLiteral("Status")},
                            {QStringLiteral("File")}},
                           QStringLiteral("No documents"),
                           QStringLiteral("Upload or register offer, appointment, relieving letters, etc."));
    m_list->setObjectName(QStringLiteral("documentsList"));
    m_list->list()->setColumnWidth(0, 44);
    // The first function decides whether a row offers the action, the second runs it. Both index
    // m_documents by row, which holds because showDocuments fills the rows from the same sequence.
    // The second dereferences the url on the strength of the first one's check.
    m_list->addRowAction(QStringLiteral("Open"), QStringLiteral("documentOpen"),
                         [this](int row) { return m_documents[std::size_t(row)].url
                                                  && !m_documents[std::size_t(row)].url->isEmpty(); },
                         [this](int row) {
                             const HrDocument &document = m_documents[std::size_t(row)];
                             openDocument(*document.url, document.storagePath.value_or(QString()));
                         });
    // A missing actor counts as one without the permission.
    const bool canManage = actor && actor->can(auth::AppPermission::hrDocumentsManage);
    // Offered for entries not yet verified. The last argument is empty for an actor who may manage
    // documents and otherwise carries the reason for the refusal.
    m_list->addRowAction(QStringLiteral("Verify"), QStringLiteral("documentVerify"),
                         [this](int row) { return !m_documents[std::size_t(row)].verified; },
                         [this](int row) { verifyDocument(m_documents[std::size_t(row)].id); },
                         canManage ? QString() : hrPeripheryDeniedReason(auth::AppPermission::hrDocumentsManage));
    frame->setBody(m_list);
    frame->setRefreshAction([this] { m_container.invalidate(hrDocumentsProvider); });
    connect(m_list, &HrRowList::retryRequested, this, [this] { m_container.invalidate(hrDocumentsProvider); });

    // Returning before the subscriptions means this screen listens to neither documents nor
    // employees for such an actor; the list shows the reason instead.
    if (!actor || !actor->can(auth::AppPermission::hrDocumentsView)) {
        m_list->setError(hrPeripheryDeniedReason(auth::AppPermission::hrDocumentsView));
        return;
    }
    // The employees are read when the dialog opens: keep them loaded meanwhile.
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrEmployeesProvider, this, [](const auto &) {}));
    QPointer<HrDocumentsScreen> self(this);
    // The order of the checks matters: an error without data replaces the list, loading is shown
    // only while there is no value at all, and a reload that still carries the previous value
    // keeps its rows on screen. The value is dereferenced only after hasValue has held.
    m_subscriptions.push_back(hrPeripheryListen(m_container, hrDocumentsProvider, this, [self](const auto &state) {
        if (state.hasError() && !state.isData()) {
            self->m_list->setError(state.error()->message());
        } else if (!state.hasValue()) {
            self->m_list->setLoading();
        } else {
            self->showDocuments(*state.valueOrPrevious());
        }
    }));
}

// Defaulted here and not in the header because m_documents is a vector of HrDocument, which the
// header only forward-declares; destroying it needs the full type.
HrDocumentsScreen::~HrDocumentsScreen() = default;

// Replaces the whole list from one read. Row r of the list must stay entry r of m_documents, so
// any sorting or filtering added here has to apply to both.
void HrDocumentsScreen::showDocuments(const std::vector<HrDocument> &documents)
{
    m_documents = documents;
    QList<QVariantList> rows;
    QStringList ids;
    for (const HrDocument &document : documents) {
        // The same test as the Open action's, so "file attached" stands on just the rows where
        // Open is offered.
        const bool hasFile = document.url && !document.url->isEmpty();
        // For example, an unverified entry owned by employee E7 without an address gives ○, its
        // title, its category, employee/E7, Unverified and —.
        rows.push_back({document.verified ? QStringLiteral("✔") : QStringLiteral("○"), document.title, document.category,
                        document.ownerType + QLatin1Char('/') + document.ownerId,
                        document.verified ? QStringLiteral("Verified") : QStringLiteral("Unverified"),
                        hasFile ? QStringLiteral("file attached") : QStringLiteral("—")});
        ids << document.id;
    }
    m_list->setRows(std::move(rows), std::move(ids));
}

// Settles in turn whether the address is the storage's own, whether it may be opened at all, and
// which address the launcher gets. The launcher runs only once the current address has been
// answered.
void HrDocumentsScreen::openDocument(const QString &address, const QString &storagePath)
{
    const QUrl url(address);
    const auto storage = m_container.read(hrFileStorageProvider);
    // Without a storage no address counts as its own, and the check below then judges it on that
    // footing.
    const bool ownStorage = storage && storage->isOwnDownloadUrl(url);
    if (!hrDocumentAddressOpenable(url, ownStorage)) {
        Toast::show(this, QStringLiteral("This document's address cannot be opened: only web addresses and "
                                         "the school's file storage are opened."),
                    ToastKind::error);
        return;
    }
    const auto launcher = m_container.read(presentation::urlLauncherProvider);
    QPointer<HrDocumentsScreen> self(this);
    // The storage path goes along only with an address of the storage's own; for any other address
    // an empty path is passed, so the entry's path is not used there.
    fireAndForget(platform::currentDownloadUrl(storage, address, ownStorage ? storagePath : QString()),
                  QStringLiteral("HrDocuments"), this, [self, launcher](const platform::PlatformResult<QString> &current) {
                      // The answer comes later, and the screen may have been closed meanwhile.
                      if (!self) {
                          return;
                      }
                      // Both branches must give one type, so a failed lookup of the address is
                      // wrapped as a failed opening with the same error, and the single check
                      // below reports either.
                      const auto opened = current ? launcher->openUrl(QUrl(*current))
                                                  : platform::PlatformResult<void>(std::unexpected(current.error()));
                      if (!opened) {
                          Toast::show(self, QStringLiteral("Could not open the document: ") + opened.error().toString(),
                                      ToastKind::error);
                      }
                  });
}

void HrDocumentsScreen::verifyDocument(const QString &documentId)
{
    const auto actor = hrPeripheryActor(m_container);
    const QString verifier = actor ? actor->uid : QStringLiteral("admin");
    QPointer<HrDocumentsScreen> self(this);
    fireAndForget(m_container.read(hrRepositoryProvider)->verifyDocument(documentId, verifier),
                  QStringLiteral("HrDocuments"), this, [self](const Result<void> &done) {
                      if (!done) {
                          Toast::show(self, done.error().message(), ToastKind::error);
                      }
                      // Runs after a failure too, so the list is read again whichever way the
                      // write ended.
                      self->m_container.invalidate(hrDocumentsProvider);
                  });
}

// Builds the dialog and returns without waiting for it; saving happens in the handler of its
// accepted signal. That handler uploads when a file with bytes was picked and otherwise saves an
// entry alone.
void HrDocumentsScreen::openDocumentDialog()
{
    // The employees as loaded now; "general" owns the document when there are none.
    const auto employeesState = m_container.read(hrEmployeesProvider);
    // A previous list serves while the employees are reloading; with no list at all the vector is
    // empty and the employee picker is left out.
    const std::vector<HrEmployee> employees = employeesState.valueOrPrevious().value_or(std::vector<HrEmployee> {});

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("documentDialog"));
    dialog->setWindowTitle(QStringLiteral("Employee document"));
    // The deletion on closing is deferred to the event loop, so the accepted handler can still
    // read the fields.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    auto *form = new QFormLayout;
    auto *title = new QLineEdit(QStringLiteral("Offer Letter"));
    title->setObjectName(QStringLiteral("documentTitle"));
    auto *category = new QComboBox;
    category->setObjectName(QStringLiteral("documentCategory"));
    category->addItems(documentsCategories());
    form->addRow(QStringLiteral("Title"), title);
    form->addRow(QStringLiteral("Category"), category);
    // Stays null when there are no employees; the accepted handler tests it to choose the owner.
    QComboBox *employee = nullptr;
    if (!employees.empty()) {
        employee = new QComboBox;
        employee->setObjectName(QStringLiteral("documentEmployee"));
        for (const HrEmployee &e : employees) {
            // The name is what the user sees; the id is the item's data and becomes the document's
            // owner.
            employee->addItem(e.fullName(), e.id);
        }
        form->addRow(QStringLiteral("Employee"), employee);
    }
    // Filled by the pick handler and read by the accepted handler, both of which run after this
    // function has returned, hence the shared pointer. The optional inside stays empty until a
    // file is picked.
    auto picked = std::make_shared<std::optional<DocumentsPicked>>();
    auto *pick = new QPushButton(QStringLiteral("Pick file (optional metadata-only)"));
    pick->setObjectName(QStringLiteral("documentPick"));
    form->addRow(pick);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("confirm"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    QPointer<HrDocumentsScreen> self(this);
    connect(pick, &QPushButton::clicked, dialog, [self, pick, picked] {
        platform::FileDialogOptions options;
        options.title = QStringLiteral("Pick a document");
        options.nameFilters = {QStringLiteral("Documents (*.pdf *.png *.jpg *.jpeg *.doc *.docx)")};
        auto dialogs = self->m_container.read(presentation::fileDialogsProvider);
        fireAndForget(dialogs->openFiles(options, false), QStringLiteral("HrDocuments"), pick,
                      [pick, picked](const platform::PlatformResult<QStringList> &paths) {
                          // An error or an empty answer leaves an earlier pick in place, because
                          // the shared value is not touched.
                          if (!paths || paths->isEmpty()) {
                              return;
                          }
                          QFile file(paths->first());
                          DocumentsPicked chosen;
                          chosen.name = QFileInfo(file).fileName();
                          // The bytes are read now and not on Save, so a later change to the file
                          // on disk does not reach the upload.
                          if (file.open(QIODevice::ReadOnly)) {
                              chosen.bytes = file.readAll();
                          }
                          pick->setText(chosen.name);
                          *picked = std::move(chosen);
                      });
    });
    connect(dialog, &QDialog::accepted, this, [self, title, category, employee, picked] {
        const QString school = hrPeripherySchool(self->m_container);
        const auto actor = hrPeripheryActor(self->m_container);
        const QString owner = employee ? employee->currentData().toString() : QStringLiteral("general");
        auto repo = self->m_container.read(hrRepositoryProvider);
        // Two cases fall through to the metadata-only entry below: nothing was picked, or the pick
        // has no bytes.
        if (*picked && !(*picked)->bytes.isEmpty()) {
            HrDocumentUpload upload;
            upload.bytes = (*picked)->bytes;
            upload.category = category->currentText();
            upload.employeeId = owner;
            upload.fileName = (*picked)->name;
            upload.schoolId = school;
            upload.title = title->text().trimmed();
            upload.uploadedBy = actor ? actor->uid : QString();
            fireAndForget(repo->uploadEmployeeDocument(upload), QStringLiteral("HrDocuments"), self.data(),
                          [self](const Result<QString> &done) {
                              if (!done) {
                                  Toast::show(self, done.error().message(), ToastKind::error);
                                  return;
                              }
                              self->m_container.invalidate(hrDocumentsProvider);
                              Toast::show(self, QStringLiteral("Document uploaded and linked"), ToastKind::success);
                          });
            // Without this return a second, metadata-only entry would be saved for the same paper.
            return;
        }
        HrDocument document;
        document.schoolId = school;
        document.title = title->text().trimmed();
        document.category = category->currentText();
        document.ownerType = QStringLiteral("employee");
        document.ownerId = owner;
        // Records that no file stands behind the entry. No url is set either, so its row shows —
        // under File and does not offer Open.
        document.meta = Json {{"storage", "metadata_only"}};
        document.createdAt = Clock::instance().now();
        fireAndForget(repo->saveDocument(document), QStringLiteral("HrDocuments"), self.data(),
                      [self](const Result<QString> &done) {
                          if (!done) {
                              Toast::show(self, done.error().message(), ToastKind::error);
                          }
                          self->m_container.invalidate(hrDocumentsProvider);
                      });
    });
    // Shows the dialog as a modal window and returns at once, which is why the handlers above
    // capture what they need by value.
    dialog->open();
}

} // namespace veltra::hr
