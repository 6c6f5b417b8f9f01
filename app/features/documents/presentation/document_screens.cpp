/*
 * Builds the four document screens: a dashboard of links, a filtered list, a preview and an upload
 * form. The list draws what documentListProvider holds, while preview and upload call the
 * repository directly; after a change the list provider is invalidated so that the list is read
 * again. Work that waits runs in coroutines which hold the repository by shared pointer and the
 * screen by QPointer, and which test the screen after each await before touching it. Moving
 * between screens goes through navigation callbacks that are handed in.
 */
#include "features/documents/presentation/document_screens.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/clock.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/upload_types.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/async_value.h"
#include "core/theme/app_theme.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/documents/data/document_providers.h"
#include "features/documents/data/document_repository.h"
#include "core/cloud/school_name_provider.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::documents {

namespace {

QString failureText(const Failure &failure)
{
    return failure.message();
}

// A failing session read counts as nobody signed in. The user is returned as a copy because the
// pointer comes from the local state, which ends with this function.
std::optional<auth::AppUser> signedInUser(providers::ProviderContainer &container)
{
    try {
        const auto state = container.read(auth::authProvider);
        if (const auth::AppUser *user = state.userOrNull()) {
            return *user;
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// The margins are zeroed so that the frame fills its owner to the edge. Call it once per widget,
// since a QWidget takes a single layout.
QWidget *framed(QWidget *owner, presentation::ScreenFrame *frame)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    return frame;
}

} // namespace

// Divides by 1024 * 1024 and keeps two decimals: 1572864 bytes give "1.50 MB", and a file of 2048
// bytes shows as "0.00 MB".
QString documentSizeMb(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
}

// One decimal, for places where small files should still show a size: 1536 bytes give "1.5 KB".
QString documentSizeKb(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

// Gives two lines of text, which is why the list sets a taller row. The time is converted to local
// time before the date is taken, as an upload close to midnight may fall on another day in UTC.
QString documentListLine(const DocumentFile &file)
{
    return file.category + QStringLiteral(" | ") + documentSizeMb(file.sizeBytes) + QStringLiteral("\nUploaded: ")
        + SafeDate::shownDate(file.uploadedAt.toLocalTime().date());
}

// The suffix is the part after the last dot, in lower case, so "report.v2.PDF" is looked up as
// "pdf". When there is no type for it, uploadDocument passes an empty content type to the storage.
std::optional<QString> uploadContentType(const QString &fileName)
{
    return presentation::pdfOrImageContentType(QFileInfo(fileName).suffix().toLower());
}

// ---- dashboard ----

DocumentsDashboardScreen::DocumentsDashboardScreen(Navigate go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DocumentsDashboardScreen"));
    namespace icons = presentation::icons;
    struct Card
    {
        const char *title;
        const char *route;
        presentation::IconGlyph icon;
        theme::Accent accent;
    };
    // The category values in these routes are spelled as in documentCategories(). The list screen
    // compares categories exactly, so a value in another spelling or case would show an empty
    // list.
    const Card cards[] = {
        {"Upload Document", "/dashboard/documents/upload", icons::kAdd, theme::Accent::blue},
        {"All Documents", "/dashboard/documents/list", icons::kDescription, theme::Accent::slate},
        {"Certificates", "/dashboard/documents/list?category=Certificate", icons::kWorkspacePremium, theme::Accent::amber},
        {"Policies", "/dashboard/documents/list?category=Policy", icons::kGavel, theme::Accent::violet},
        {"Joining Docs", "/dashboard/documents/list?category=Joining", icons::kPersonAdd, theme::Accent::emerald},
        {"Favorites", "/dashboard/documents/list?favorites=true", icons::kCheckCircle, theme::Accent::red},
    };
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Documents"), this);
    framed(this, frame);
    auto *grid = new presentation::ResponsiveCardGrid(16, frame);
    for (const Card &c : cards) {
        auto *card = new presentation::DashboardCard(QString::fromLatin1(c.title), c.icon, c.accent, grid);
        card->setObjectName(QStringLiteral("documentsCard_") + QString::fromLatin1(c.title));
        const QString route = QString::fromLatin1(c.route);
        connect(card, &presentation::DashboardCard::tapped, this, presentation::goTo(go, route));
        grid->addWidget(card);
    }
    frame->setBody(grid);
}

// ---- list ----

DocumentListScreen::DocumentListScreen(providers::ProviderContainer &container, Navigate push, QString category,
                                       bool favoritesOnly, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_push(std::move(push))
    , m_category(category.trimmed())
    , m_favoritesOnly(favoritesOnly)
{
    setObjectName(QStringLiteral("DocumentListScreen"));
    QString title = QStringLiteral("Documents");
    // The favourites title takes precedence over the category title, but render() applies both
    // filters when both are given.
    if (m_favoritesOnly) {
        title = QStringLiteral("Favorites");
    } else if (!m_category.isEmpty()) {
        title = m_category + QStringLiteral(" Documents");
    }
    auto *frame = new presentation::ScreenFrame(title, this);
    framed(this, frame);
    frame->addAction(QStringLiteral("Upload Document"), [this] {
        if (m_push) {
            m_push(QStringLiteral("/dashboard/documents/upload"));
        }
    }, presentation::ScreenFrame::ActionKind::primary, presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")));
    // The shortcut acts on the current row of the view, and does nothing when there is none. The
    // handler may use m_list although it is created further down, because it runs only when the
    // action is triggered.
    auto *star = frame->addAction(QStringLiteral("Favorite"), [this] {
        const QModelIndex current = m_list->view()->currentIndex();
        if (current.isValid()) {
            toggleFavoriteAt(current.row());
        }
    }, presentation::ScreenFrame::ActionKind::secondary, presentation::icons::kNone, QKeySequence(QStringLiteral("Ctrl+D")));
    star->setObjectName(QStringLiteral("documentFavorite"));
    frame->setRefreshAction([this] { reload(); });

    // The order of these columns must match the order of the values that render() puts into each
    // row. The first column gets its colour from the star text itself: a filled star is amber, an
    // outlined one has no accent.
    m_model = new presentation::KitTableModel(
        {presentation::KitColumn {QStringLiteral("★"), Qt::AlignCenter, {},
                                  [](const QVariant &v) -> std::optional<theme::Accent> {
                                      return v.toString() == QStringLiteral("★") ? std::optional(theme::Accent::amber)
                                                                                  : std::nullopt;
                                  }},
         presentation::KitColumn {QStringLiteral("Type")},
         presentation::KitColumn {QStringLiteral("Title")},
         presentation::KitColumn {QStringLiteral("Details")}},
        this);
    m_list = new presentation::DataList(frame);
    m_list->setObjectName(QStringLiteral("documentList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kDescription, QStringLiteral("No documents found."), QString());
    // 48 pixels leave room for the two lines that documentListLine puts into the Details column.
    m_list->view()->verticalHeader()->setDefaultSectionSize(48);
    m_list->view()->horizontalHeader()->setStretchLastSection(true);
    m_list->view()->setColumnWidth(0, 48);
    m_list->view()->setColumnWidth(1, 80);
    m_list->view()->setColumnWidth(2, 320);
    connect(m_list->view(), &QTableView::activated, this, [this](const QModelIndex &index) { openAt(index.row()); });
    // A click in the star column flips the favourite, while clicks in the other columns only
    // select. Opening a document is left to the activated signal above.
    connect(m_list->view(), &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == 0) {
            toggleFavoriteAt(index.row());
        }
    });
    frame->setBody(m_list);

    // The listener holds a guarded pointer, so a call that arrives after the screen is gone does
    // nothing.
    QPointer<DocumentListScreen> self(this);
    m_subscriptions.push_back(container.listen(
        documentListProvider, [self](const auto &, const auto &) {
            if (self) {
                self->render();
            }
        },
        providers::ListenOptions {true}));
    // Needs m_model and m_list, so it comes after both are set up. It reads the provider itself
    // and doesn't depend on a notification having arrived.
    render();
}

DocumentListScreen::~DocumentListScreen() = default;

QString DocumentListScreen::panelText() const
{
    return m_list->visiblePanel();
}

// Nothing is fetched here directly: the provider is marked stale, and the subscription from the
// constructor redraws the screen when its value changes.
void DocumentListScreen::reload()
{
    m_container.invalidate(documentListProvider);
}

void DocumentListScreen::render()
{
    const auto value = m_container.read(documentListProvider);
    // The loading panel appears only when there is no earlier value. During a reload the old rows
    // stay visible instead of flickering away.
    if (value.isLoading() && !value.hasValue()) {
        m_list->setLoading();
        return;
    }
    // Tested before the rows are built, so an error replaces the list even if an older value is
    // still held. The message of an attached failure is preferred to the general one.
    if (value.hasError()) {
        const auto &error = *value.error();
        m_list->setError(error.failure() ? error.failure()->message() : error.message());
        return;
    }
    // m_shown and the model's rows are filled together from here on: row n of the table is
    // m_shown[n]. toggleFavoriteAt and openAt rely on that, so a filter or a sort must change both
    // alike.
    m_shown.clear();
    QList<QVariantList> rows;
    for (const DocumentFile &file : value.valueOr({})) {
        // The filters run on the documents already fetched, not in the query, so a filtered list
        // can't show more than the repository returned.
        if (!m_category.isEmpty() && file.category != m_category) {
            continue;
        }
        if (m_favoritesOnly && !file.isFavorite) {
            continue;
        }
        m_shown.append(file);
        rows.append({file.isFavorite ? QStringLiteral("★") : QStringLiteral("☆"), file.fileType, file.title,
                     documentListLine(file)});
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
}

void DocumentListScreen::toggleFavoriteAt(int row)
{
    if (row < 0 || row >= m_shown.size()) {
        return;
    }
    // The id is copied before the asynchronous work starts. The list may be rebuilt meanwhile, and
    // the same row number could then stand for another document.
    const QString id = m_shown.at(row).id;
    auto repository = m_container.read(documentRepositoryProvider);
    QPointer<DocumentListScreen> self(this);
    // The coroutine lambda captures nothing and receives its values as parameters. Parameters are
    // copied into the coroutine frame, whereas captures would live in the temporary lambda object,
    // which is gone after the first suspension.
    fireAndForget(
        [](QPointer<DocumentListScreen> self, std::shared_ptr<DocumentRepository> repository, QString id) -> QCoro::Task<> {
            const auto done = co_await repository->toggleFavorite(id);
            if (!self) {
                co_return;
            }
            if (!done) {
                presentation::Toast::show(self, failureText(done.error()), presentation::ToastKind::error);
            }
            // Reloads after a failure as well, so the star goes back to showing what the back end
            // holds.
            self->reload();
        }(self, repository, id),
        QStringLiteral("document favourite"));
}

// Checks the row against m_shown, as the index comes from the view, and passes the document's id
// on in the route rather than the row.
void DocumentListScreen::openAt(int row)
{
    if (row >= 0 && row < m_shown.size() && m_push) {
        m_push(QStringLiteral("/dashboard/documents/preview/") + m_shown.at(row).id);
    }
}

// ---- preview ----

DocumentPreviewScreen::DocumentPreviewScreen(providers::ProviderContainer &container, QString id, Navigate go,
                                             QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_id(std::move(id))
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("DocumentPreviewScreen"));
    // Held as a callable member so that the question can be exchanged for another one.
    // deleteDocument treats an unset callable like a refusal.
    confirmDelete = [this](QWidget *parentWidget) {
        Q_UNUSED(this);
        return presentation::ConfirmDialog::ask(
            parentWidget, QStringLiteral("Delete document?"),
            QStringLiteral("The document leaves this school's catalogue and its stored file is deleted. This cannot be undone."),
            QStringLiteral("Delete"), QStringLiteral("Cancel"), true);
    };
    m_frame = new presentation::ScreenFrame(QStringLiteral("Document"), this);
    framed(this, m_frame);
    m_open = m_frame->addAction(QStringLiteral("Open / Download"), [this] { openDocument(); },
                                presentation::ScreenFrame::ActionKind::primary, presentation::icons::kDescription,
                                QKeySequence(QStringLiteral("Ctrl+O")));
    m_open->setObjectName(QStringLiteral("documentOpen"));
    m_delete = m_frame->addAction(QStringLiteral("Delete"), [this] { deleteDocument(); },
                                  presentation::ScreenFrame::ActionKind::secondary, presentation::icons::kClose,
                                  QKeySequence(QKeySequence::Delete));
    m_delete->setObjectName(QStringLiteral("documentDelete"));
    // Both actions need a loaded document, so they stay disabled until show() has stored one.
    m_open->setEnabled(false);
    m_delete->setEnabled(false);
    auto *body = new QWidget(m_frame);
    auto *layout = new QVBoxLayout(body);
    // This label is never shown to the user; it keeps the chip texts as one string for
    // chipsText(). The visible badges are placed in the row below it.
    m_chips = new QLabel(body);
    m_chips->setObjectName(QStringLiteral("documentChips"));
    m_chips->hide();
    auto *chipRow = new QWidget(body);
    // show() finds the row by this name and casts its layout to QHBoxLayout, so the name and the
    // layout type must change in both places together.
    chipRow->setObjectName(QStringLiteral("documentChipRow"));
    new QHBoxLayout(chipRow);
    chipRow->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chipRow);
    m_body = new QLabel(QStringLiteral("Loading…"), body);
    m_body->setObjectName(QStringLiteral("documentBody"));
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignCenter);
    m_body->setMinimumHeight(240);
    layout->addWidget(m_body, 1);
    m_frame->setBody(body);
    m_frame->setRefreshAction([this] { load(); });
    // Comes last because the result is written into the widgets made above, and the task may
    // finish before load() returns.
    load();
}

QString DocumentPreviewScreen::bodyText() const
{
    return m_body->text();
}

QString DocumentPreviewScreen::chipsText() const
{
    return m_chips->text();
}

// The id is passed by value along with the repository, so the request depends on neither member
// once it is running. A failure is shown as the body text; after a failed first load the buttons
// remain disabled.
void DocumentPreviewScreen::load()
{
    auto repository = m_container.read(documentRepositoryProvider);
    fireAndForget(
        [](QPointer<DocumentPreviewScreen> self, std::shared_ptr<DocumentRepository> repository, QString id) -> QCoro::Task<> {
            const auto found = co_await repository->getDocumentById(id);
            if (!self) {
                co_return;
            }
            if (!found) {
                self->m_body->setText(failureText(found.error()));
                co_return;
            }
            self->show(*found);
        }(QPointer<DocumentPreviewScreen>(this), repository, m_id),
        QStringLiteral("document preview"));
}

void DocumentPreviewScreen::show(const DocumentFile &file)
{
    // Stores the document that openDocument and deleteDocument work on; until this is set, both
    // return without doing anything.
    m_document = file;
    m_frame->setTitle(file.title);
    QStringList chips {file.category, file.fileType};
    if (file.documentKind) {
        chips.append(*file.documentKind);
    }
    // Kilobytes here, where the list uses megabytes: a file of 2048 bytes reads "2.0 KB" instead
    // of "0.00 MB".
    chips.append(documentSizeKb(file.sizeBytes));
    m_chips->setText(chips.join(QStringLiteral(" · ")));
    auto *row = findChild<QWidget *>(QStringLiteral("documentChipRow"));
    auto *rowLayout = static_cast<QHBoxLayout *>(row->layout());
    for (const QString &chip : chips) {
        rowLayout->addWidget(new presentation::ErpStatusBadge(chip, presentation::ErpBadgeStatus::info, row));
    }
    rowLayout->addStretch(1);
    m_open->setEnabled(true);
    m_delete->setEnabled(true);
    // Only an image whose address is a local file is drawn in place; a web address, or a local
    // file that can't be loaded, gets the hint text. The picture is fitted into 640 by 480 with
    // its proportions kept: 1600 by 900 is scaled by 0.4 to 640 by 360.
    if (file.fileType == QLatin1String("Image") && file.downloadUrl) {
        const QUrl url(*file.downloadUrl);
        QPixmap image;
        if (url.isLocalFile() && image.load(url.toLocalFile())) {
            m_body->setPixmap(image.scaled(QSize(640, 480), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            m_body->setText(QStringLiteral("Use Open / Download to view this Image."));
        }
    } else if (!file.downloadUrl) {
        m_body->setText(QStringLiteral("No file attached (metadata only)."));
    } else {
        m_body->setText(QStringLiteral("Use Open / Download to view this ") + file.fileType + QStringLiteral("."));
    }
}

void DocumentPreviewScreen::openDocument()
{
    if (!m_document) {
        return;
    }
    // An entry can exist without an address, in which case show() calls it metadata only. The user
    // gets a message here and no request is made.
    if (!m_document->downloadUrl || m_document->downloadUrl->isEmpty()) {
        presentation::Toast::show(this, QStringLiteral("No download URL available"), presentation::ToastKind::error);
        return;
    }
    const auto launcher = m_container.read(presentation::urlLauncherProvider);
    // The stored file through a fresh address: one kept in the entry may have expired.
    fireAndForget(m_container.read(documentRepositoryProvider)->currentAddress(*m_document), QStringLiteral("Documents"),
                  this, [this, launcher](const platform::PlatformResult<QString> &address) {
                      // The order of the tests matters: the address is read only after it is known
                      // to be there, and the launcher is used only if there is one. Each of the
                      // three failures ends in the same message.
                      if (!address || !launcher || !launcher->openUrl(QUrl(*address))) {
                          presentation::Toast::show(this, QStringLiteral("Could not open document URL"),
                                                    presentation::ToastKind::error);
                      }
                  });
}

void DocumentPreviewScreen::deleteDocument()
{
    // The question comes last, so the dialog doesn't appear before a document is loaded, and
    // nothing is deleted unless it is answered with yes.
    if (!m_document || !confirmDelete || !confirmDelete(this)) {
        return;
    }
    auto repository = m_container.read(documentRepositoryProvider);
    fireAndForget(
        [](QPointer<DocumentPreviewScreen> self, std::shared_ptr<DocumentRepository> repository, QString id) -> QCoro::Task<> {
            const auto removed = co_await repository->deleteDocument(id);
            if (!self) {
                co_return;
            }
            if (!removed) {
                // On failure the screen stays as it is with the document still shown, so the user
                // can try again.
                presentation::Toast::show(self, failureText(removed.error()), presentation::ToastKind::error);
                co_return;
            }
            // Invalidated before navigating, so the list that opens next doesn't start from a
            // value that still contains the deleted document.
            self->m_container.invalidate(documentListProvider);
            // The message is attached to the window rather than to this screen, which the
            // navigation below may remove. For the same reason the call to m_go is the last use of
            // the screen.
            presentation::Toast::show(self->window(), QStringLiteral("Document deleted"), presentation::ToastKind::success);
            if (self->m_go) {
                self->m_go(QStringLiteral("/dashboard/documents/list"));
            }
        }(QPointer<DocumentPreviewScreen>(this), repository, m_document->id),
        QStringLiteral("document delete"));
}

// ---- upload ----

DocumentUploadScreen::DocumentUploadScreen(providers::ProviderContainer &container, Params params, Navigate go,
                                           QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
    , m_ownerId(params.ownerId && !params.ownerId->trimmed().isEmpty() ? params.ownerId : std::nullopt)
    , m_locked(params.lockCategory)
{
    setObjectName(QStringLiteral("DocumentUploadScreen"));
    // The kind is normalised first because normalizeCategory compares it with the exact catalogue
    // names. A kind of "Birth Certificate" without a category becomes "BirthCertificate", which
    // then gives the category "Student".
    const std::optional<QString> kind = normalizeKind(params.kind);
    const QString category = normalizeCategory(params.category, kind);

    auto *frame = new presentation::ScreenFrame(QStringLiteral("Upload Document"), this);
    framed(this, frame);
    auto *body = new QWidget(frame);
    auto *layout = new QVBoxLayout(body);

    // m_school is used for the names and the session shown on this screen. The school an upload
    // goes to is the repository's own, which upload() checks separately. If the effective school
    // can't be read or is blank, the signed-in user's school is taken.
    try {
        m_school = container.read(auth::effectiveSchoolIdProvider).value_or(QString()).trimmed();
    } catch (const std::exception &) {
    }
    const auto user = signedInUser(container);
    if (m_school.isEmpty() && user) {
        m_school = user->schoolId.value_or(QString()).trimmed();
    }
    // Set before renderContext() runs below, which adds the kind to the context line.
    m_initialKind = kind;
    m_context = new QLabel(body);
    m_context->setObjectName(QStringLiteral("uploadContext"));
    m_context->setWordWrap(true);
    layout->addWidget(m_context);
    renderContext();
    {
        // The school and the student by name, as soon as they are read.
        QPointer<DocumentUploadScreen> named(this);
        // Without a school there is nothing to look up, and the context line leaves the name out.
        // The empty error handler means that a failed read does the same; the form works without
        // the name.
        if (!m_school.isEmpty()) {
            m_subscriptions.push_back(container.listen(
                saas::schoolNameProvider(m_school),
                [named](const auto &, const providers::AsyncValue<QString> &name) {
                    if (named && name.hasValue()) {
                        named->m_schoolName = name.valueOrPrevious()->trimmed();
                        named->renderContext();
                    }
                },
                providers::ListenOptions {true}, [](std::exception_ptr) {}));
        }
        // The owner id is treated as a student's id here. A blank one was already turned into
        // "none" in the initialiser list, so this lookup always has an id to work with.
        if (m_ownerId) {
            m_subscriptions.push_back(container.listen(
                students::studentDetailProvider(*m_ownerId),
                [named](const auto &, const providers::AsyncValue<students::Student> &student) {
                    if (named && student.hasValue()) {
                        named->m_ownerName = student.valueOrPrevious()->fullName().trimmed();
                        named->renderContext();
                    }
                },
                providers::ListenOptions {true}, [](std::exception_ptr) {}));
        }
    }
    if (!m_school.isEmpty()) {
        // The session comes from the school's academic years once they are read.
        QPointer<DocumentUploadScreen> self(this);
        m_subscriptions.push_back(container.listen(
            structure::academicYearListProvider,
            [self](const auto &, const providers::AsyncValue<std::vector<structure::AcademicYear>> &next) {
                if (!self) {
                    return;
                }
                // While the years are loading or after they failed, this may be an empty list. If
                // no current year is found the session is shown as a dash.
                const auto list = next.valueOr({});
                const auto current = structure::currentAcademicYear(list, Clock::instance().now().date());
                self->m_session = current ? current->name : QStringLiteral("—");
                self->renderContext();
            },
            providers::ListenOptions {true}, [](std::exception_ptr) {}));
    }

    auto *form = new QFormLayout();
    m_title = new QLineEdit(body);
    m_title->setObjectName(QStringLiteral("uploadTitle"));
    // Three kinds come with a ready title. For the others the field stays blank, and setChosenFile
    // then fills in the name of the chosen file.
    if (kind == QStringLiteral("Aadhaar")) {
        m_title->setText(QStringLiteral("Aadhaar Card"));
    } else if (kind == QStringLiteral("BirthCertificate")) {
        m_title->setText(QStringLiteral("Birth Certificate"));
    } else if (kind == QStringLiteral("ProfilePhoto")) {
        m_title->setText(QStringLiteral("Profile Photo"));
    }
    form->addRow(QStringLiteral("Title"), m_title);
    m_category = new QComboBox(body);
    m_category->setObjectName(QStringLiteral("uploadCategory"));
    m_category->addItems(documentCategories());
    // normalizeCategory may return a category outside the list, such as "Medical". It has to be
    // added first, because setCurrentText on a box that is not editable selects existing items
    // only.
    if (!documentCategories().contains(category)) {
        m_category->addItem(category);
    }
    m_category->setCurrentText(category);
    // Both the box and the label are created, and the lock decides which one is visible.
    // category() reads from the same one, so what is uploaded is what the user sees.
    m_lockedCategory = new QLabel(category, body);
    m_lockedCategory->setObjectName(QStringLiteral("uploadCategoryLocked"));
    auto *categoryCell = new QWidget(body);
    auto *categoryLayout = new QHBoxLayout(categoryCell);
    categoryLayout->setContentsMargins(0, 0, 0, 0);
    categoryLayout->addWidget(m_category);
    categoryLayout->addWidget(m_lockedCategory);
    m_category->setVisible(!m_locked);
    m_lockedCategory->setVisible(m_locked);
    form->addRow(QStringLiteral("Category"), categoryCell);
    m_kind = new QComboBox(body);
    m_kind->setObjectName(QStringLiteral("uploadKind"));
    // The dash carries empty data, which kind() translates to "no kind". The other items use the
    // kind as text and as data.
    m_kind->addItem(QStringLiteral("—"), QString());
    for (const QString &k : documentKinds()) {
        m_kind->addItem(k, k);
    }
    // findData gives -1 for an unknown kind, and max turns that into 0, the dash. "Resume" is at
    // index 3 of documentKinds(), so behind the dash it is item 4.
    m_kind->setCurrentIndex(kind ? std::max(0, m_kind->findData(*kind)) : 0);
    form->addRow(QStringLiteral("Document type"), m_kind);
    layout->addLayout(form);

    auto *choose = new QPushButton(QStringLiteral("Choose file"), body);
    choose->setObjectName(QStringLiteral("uploadChoose"));
    connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
    m_chosen = new QLabel(body);
    m_chosen->setObjectName(QStringLiteral("uploadChosen"));
    m_chosen->setVisible(false);
    auto *fileRow = new QHBoxLayout();
    fileRow->addWidget(choose);
    fileRow->addWidget(m_chosen, 1);
    layout->addLayout(fileRow);

    auto *uploadRow = new QHBoxLayout();
    uploadRow->addStretch(1);
    m_upload = new presentation::VeltraPrimaryButton(QStringLiteral("Upload"), body);
    m_upload->setObjectName(QStringLiteral("uploadSubmit"));
    m_upload->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    connect(m_upload, &QPushButton::clicked, this, [this] { upload(); });
    uploadRow->addWidget(m_upload);
    layout->addLayout(uploadRow);
    layout->addStretch(1);
    body->setMaximumWidth(760);
    frame->setBody(body);
}

DocumentUploadScreen::~DocumentUploadScreen() = default;

// Rebuilds the whole line from the members, so the listeners can call it in whatever order their
// values arrive. Parts not known yet are left out, but the session is always there, as in "School:
// North · Session: — · Type: Resume".
void DocumentUploadScreen::renderContext()
{
    QStringList context;
    if (!m_ownerName.isEmpty()) {
        context.append(QStringLiteral("Student: ") + m_ownerName);
    }
    if (!m_schoolName.isEmpty()) {
        context.append(QStringLiteral("School: ") + m_schoolName);
    }
    context.append(QStringLiteral("Session: ") + m_session);
    // Shows the kind the screen was opened with; a later choice in the box doesn't change it.
    if (m_initialKind) {
        context.append(QStringLiteral("Type: ") + *m_initialKind);
    }
    m_context->setText(context.join(QStringLiteral(" · ")));
}

QString DocumentUploadScreen::contextText() const
{
    return m_context->text();
}

QString DocumentUploadScreen::titleText() const
{
    return m_title->text();
}

void DocumentUploadScreen::setTitleText(const QString &title)
{
    m_title->setText(title);
}

QString DocumentUploadScreen::category() const
{
    return m_locked ? m_lockedCategory->text() : m_category->currentText();
}

std::optional<QString> DocumentUploadScreen::kind() const
{
    const QString k = m_kind->currentData().toString();
    return k.isEmpty() ? std::nullopt : std::optional<QString>(k);
}

// isVisibleTo asks whether the label would be visible if this screen were shown. The answer is
// therefore right even while the screen itself is hidden, where isVisible would say no.
QString DocumentUploadScreen::chosenText() const
{
    return m_chosen->isVisibleTo(this) ? m_chosen->text() : QString();
}

void DocumentUploadScreen::chooseFile()
{
    const auto dialogs = m_container.read(presentation::fileDialogsProvider);
    if (!dialogs) {
        return;
    }
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Choose file");
    // These endings are the same ones that fileTypeOf recognises; a format added here alone would
    // be catalogued as plain "File".
    options.nameFilters = {QStringLiteral("Documents (*.pdf *.png *.jpg *.jpeg *.doc *.docx *.webp)")};
    fireAndForget(
        [](QPointer<DocumentUploadScreen> self, std::shared_ptr<platform::FileDialogs> dialogs,
           platform::FileDialogOptions options) -> QCoro::Task<> {
            const auto picked = co_await dialogs->openFiles(options, false);
            // A cancelled or failed dialog changes nothing, so a file chosen earlier remains
            // selected.
            if (!self || !picked || picked->isEmpty()) {
                co_return;
            }
            const QString path = picked->first();
            QFile file(path);
            // Tested before reading, so a huge file isn't loaded into memory just to be refused.
            // uploadDocument applies the same limit again to the bytes it receives, and it also
            // refuses an empty file, which passes here.
            if (file.size() > kMaxDocumentBytes) {
                self->say(QStringLiteral("File too large. Maximum is 10MB."), true);
                co_return;
            }
            if (!file.open(QIODevice::ReadOnly)) {
                self->say(QStringLiteral("Could not read ") + QFileInfo(path).fileName(), true);
                co_return;
            }
            self->setChosenFile(QFileInfo(path).fileName(), file.readAll());
        }(QPointer<DocumentUploadScreen>(this), dialogs, options),
        QStringLiteral("document file choice"));
}

// Keeps name and content together in memory; upload() sends these bytes and doesn't read the file
// again, so later changes on disk have no effect. A title already in the field is kept.
void DocumentUploadScreen::setChosenFile(const QString &fileName, const QByteArray &bytes)
{
    m_fileName = fileName;
    m_bytes = bytes;
    if (m_title->text().trimmed().isEmpty()) {
        m_title->setText(fileName);
    }
    m_chosen->setText(fileName + QStringLiteral("   Size: ") + QString::number(double(bytes.size()) / 1024.0, 'f', 1)
                      + QStringLiteral(" KB"));
    m_chosen->setVisible(true);
}

// The text is also stored in m_lastMessage, so it remains available after the message has
// disappeared from the screen.
void DocumentUploadScreen::say(const QString &text, bool error, int durationMs)
{
    m_lastMessage = text;
    presentation::Toast::show(this, text, error ? presentation::ToastKind::error : presentation::ToastKind::success,
                              durationMs);
}

// m_busy is what blocks a second upload; the loading state of the button only makes it visible.
void DocumentUploadScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_upload->setLoading(busy, QStringLiteral("Uploading…"));
}

void DocumentUploadScreen::upload()
{
    // The shortcut and the button both lead here, so this test keeps one upload at a time for this
    // screen.
    if (m_busy) {
        return;
    }
    const auto user = signedInUser(m_container);
    if (!user) {
        return;
    }
    if (m_fileName.isEmpty()) {
        say(QStringLiteral("Pick a file first"), true);
        return;
    }
    auto repository = m_container.read(documentRepositoryProvider);
    // Checked before anything is sent, against the school the repository will really use.
    // uploadDocument makes the same test for its other callers.
    if (repository->schoolId().isEmpty()) {
        say(kDocumentsNeedSchool, true, 4000);
        return;
    }
    DocumentUpload upload;
    upload.bytes = m_bytes;
    upload.category = category();
    upload.contentType = uploadContentType(m_fileName);
    upload.documentKind = kind();
    upload.fileName = m_fileName;
    upload.ownerId = m_ownerId;
    // A blank title falls back to the file name, so the entry doesn't end up without one.
    upload.title = m_title->text().trimmed().isEmpty() ? m_fileName : m_title->text().trimmed();
    upload.uploadedBy = user->uid;
    // Set before the task starts. The upload may fail at once, for instance on an empty file, and
    // its setBusy(false) must come after this call or the form would stay locked.
    setBusy(true);
    fireAndForget(
        [](QPointer<DocumentUploadScreen> self, std::shared_ptr<DocumentRepository> repository,
           DocumentUpload upload) -> QCoro::Task<> {
            const auto made = co_await repository->uploadDocument(std::move(upload));
            if (!self) {
                co_return;
            }
            // Cleared before the result is examined, so the form can be used again after a failure
            // as well as after a success.
            self->setBusy(false);
            if (!made) {
                self->say(failureText(made.error()), true, 4000);
                co_return;
            }
            // The list is marked stale before leaving, so the new document is included the next
            // time it is read. The route then opens the preview by the id that uploadDocument
            // created.
            self->m_container.invalidate(documentListProvider);
            self->say(QStringLiteral("Document uploaded"), false);
            if (self->m_go) {
                self->m_go(QStringLiteral("/dashboard/documents/preview/") + made->id);
            }
        }(QPointer<DocumentUploadScreen>(this), repository, std::move(upload)),
        QStringLiteral("document upload"));
}

} // namespace veltra::documents
