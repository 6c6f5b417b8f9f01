/*
 * Builds the compliance screens of a school, namely a dashboard, a checklist per portal and a
 * calendar, and the dialog in which one item is edited. Each screen builds its widgets first and
 * then subscribes through watch(); every result goes to the screen's setItems(), which replaces
 * its item lists and refills the view. Activating a table row uses the row number as an index into
 * the item list saved beside the table, so rows and items have to be stored in the same order.
 * Edits go from the dialog to the repository, and nothing is passed back to the screen that opened
 * it. Repository work runs in detached coroutines that hold copies of their input and a QPointer
 * to the widget, which they test after every wait before touching it.
 */
#include "features/compliance/presentation/compliance_screens.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/upload_types.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/compliance/data/compliance_repository.h"
#include "features/reports/presentation/report_providers.h"
#include "features/tasks/data/task_data_providers.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"
#include "veltra/foundation/number_text.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QHeaderView>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::compliance {

namespace {


// Reads the session afresh on each call, so a caller sees the user of that moment. The result is
// empty when nobody is signed in, and callers have to test it before use.
std::optional<auth::AppUser> currentUser(providers::ProviderContainer &container)
{
    return container.read(auth::authProvider).user();
}

// A list of items on the kit's table; activating a row hands over its source row.
presentation::DataList *itemList(QList<presentation::KitColumn> columns, presentation::KitTableModel **model,
                                 QWidget *parent)
{
    // The model is a child of the list and is destroyed with it. The pointer handed back through
    // `model` is for filling rows only and must not be deleted or used after the list is gone.
    auto *list = new presentation::DataList(parent);
    *model = new presentation::KitTableModel(std::move(columns), list);
    list->setModel(*model);
    list->setPageSize(0);
    // Has to follow setModel(): a table header has no sections to resize until a model with
    // columns is attached.
    list->view()->setColumnWidth(0, 360);
    return list;
}

// Colour of a status cell. The cell holds the status name, not its label, so the text is parsed
// back to the enum first. Pending leaves the switch and takes the slate at the end.
std::optional<theme::Accent> statusAccent(const QVariant &value)
{
    const auto status = ComplianceItemStatusX::from(value.toString());
    switch (status) {
    case ComplianceItemStatus::overdue:
        return theme::Accent::red;
    case ComplianceItemStatus::completed:
        return theme::Accent::emerald;
    case ComplianceItemStatus::inProgress:
        return theme::Accent::orange;
    case ComplianceItemStatus::pending:
        break;
    }
    return theme::Accent::slate;
}

// Display text of a status cell. Rows carry ComplianceItemStatusX::name(), and the label is made
// only here, so one cell value serves both this function and statusAccent().
QString statusText(const QVariant &value)
{
    return ComplianceItemStatusX::label(ComplianceItemStatusX::from(value.toString()));
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("sectionTitle"));
    label->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px; margin-top: 8px;"));
    return label;
}

// Empties a layout before it is rebuilt. takeAt() hands over the layout item but not its widget,
// so the two are released separately. The loop ends when takeAt() returns null. Nested layouts are
// not descended into, so a layout passed here should hold only widgets and spacers, as the
// calendar's does.
void clearLayout(QLayout *layout)
{
    while (auto *child = layout->takeAt(0)) {
        if (auto *w = child->widget()) {
            // Deferred, because a list may still be delivering a signal when new items arrive;
            // deleting it on the spot would pull it out from under its own call. The layout item
            // below has no such user and goes at once.
            w->deleteLater();
        }
        delete child;
    }
}

// Subscribes `guard` to the school's items; the registration ends with the screen.
platform::ListenerRegistration watch(providers::ProviderContainer &container, QObject *guard,
                                     std::function<void(const Result<QList<ComplianceItem>> &)> onItems)
{
    // Without a school there is nothing to subscribe to. The callback then runs at once, before
    // watch() returns, with an empty list, and the registration is an empty one. Callers must
    // therefore have built everything the callback touches before they call this.
    const QString school = complianceSchoolId(container);
    if (school.isEmpty()) {
        onItems(QList<ComplianceItem> {});
        return {};
    }
    const auto repository = container.read(complianceRepositoryProvider);
    // The callback holds only a weak pointer to the screen, so a result that arrives after the
    // screen is destroyed is dropped instead of reaching a dead object.
    QPointer<QObject> alive(guard);
    return repository->watchItems(school, [alive, onItems](const Result<QList<ComplianceItem>> &items) {
        if (alive) {
            onItems(items);
        }
    });
}

} // namespace

// Editing needs a signed-in user who passes one of three tests: the super administrator role, the
// compliance permission, or administrator access. Without a user the answer is false. The screens
// use it to decide which buttons exist and whether the item dialog is read-only.
bool complianceCanEdit(providers::ProviderContainer &container)
{
    const auto user = currentUser(container);
    return user
        && (user->role == auth::UserRole::superAdmin || user->hasPermission(auth::AppPermission::complianceManage)
            || user->hasAdminAccess());
}

// Taken from the provider the reports feature uses, so both work on the same school. An empty
// string means no school is selected, and callers handle that case themselves.
QString complianceSchoolId(providers::ProviderContainer &container)
{
    return container.read(reports::reportsSchoolIdProvider);
}

// Picks the environment variable by substring, ignoring case: "UDISE+" becomes "udise+" and
// matches the first test, and both "saras" and "cbse" lead to the second. Any other key, "psp"
// included, falls back to the ministry setting. An unset or blank variable gives an empty string,
// which launchPortal() reports as not configured.
QString compliancePortalAddress(const QString &portalKey)
{
    const QString key = portalKey.toLower();
    const char *setting = "VELTRA_PORTAL_MINISTRY_URL";
    if (key.contains(QLatin1String("udise"))) {
        setting = "VELTRA_PORTAL_UDISE_URL";
    } else if (key.contains(QLatin1String("saras")) || key.contains(QLatin1String("cbse"))) {
        setting = "VELTRA_PORTAL_SARAS_URL";
    }
    return qEnvironmentVariable(setting).trimmed();
}

// Derives the upload's content type from the text after the last dot, in lower case: "scan.v2.PDF"
// gives "pdf". A name without a dot has an empty extension. PDF and image types come from the
// shared helper, and whatever no branch recognises is sent as a plain byte stream.
QString complianceContentType(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (const auto type = presentation::pdfOrImageContentType(ext)) {
        return *type;
    }
    if (ext == QLatin1String("xls") || ext == QLatin1String("xlsx")) {
        return QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    }
    if (ext == QLatin1String("doc") || ext == QLatin1String("docx")) {
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    }
    return QStringLiteral("application/octet-stream");
}

// Whole percentage of completed items, rounded down. The multiplication comes first because this
// is integer arithmetic: 2 of 3 gives 200 / 3 = 66, while dividing first would give 0. An empty
// list returns 0 early, which also avoids a division by zero.
int completedShare(const QList<ComplianceItem> &items)
{
    if (items.isEmpty()) {
        return 0;
    }
    const auto done = std::count_if(items.begin(), items.end(), [](const ComplianceItem &i) {
        return i.status == ComplianceItemStatus::completed;
    });
    return int(done * 100 / items.size());
}

// ---------------------------------------------------------------------------------------------------------
// Item dialog

ComplianceItemDialog::ComplianceItemDialog(providers::ProviderContainer &container, ComplianceItem item, bool canEdit,
                                           QWidget *parent)
    : QDialog(parent)
    , m_container(container)
    , m_item(std::move(item))
{
    // The upload and save buttons are created only when canEdit is true, which is why chooseFile()
    // and save() test those pointers before using them. The fields are filled from m_item, the
    // item as it was when the dialog opened.
    setObjectName(QStringLiteral("ComplianceItemDialog"));
    setWindowTitle(m_item.title);
    resize(560, 560);
    auto *layout = new QVBoxLayout(this);
    auto *title = sectionTitle(m_item.title, this);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(new QLabel(CompliancePortalX::label(m_item.portal) + QStringLiteral(" · ") + m_item.category, this));

    auto *form = new QFormLayout;
    m_status = new QComboBox(this);
    m_status->setObjectName(QStringLiteral("complianceStatus"));
    // Each entry stores its enum value as data, and save() casts that number back. The loop relies
    // on the four statuses being numbered 0 to 3 without gaps; a new status needs a higher limit
    // here.
    for (int i = 0; i < 4; ++i) {
        m_status->addItem(ComplianceItemStatusX::label(ComplianceItemStatus(i)), i);
    }
    // The index equals the enum value because the entries were added in enum order: completed is 2
    // and selects the third entry.
    m_status->setCurrentIndex(int(m_item.status));
    // Accepts focus by Tab and click but not by the mouse wheel, unlike a combo box's default
    // policy.
    m_status->setFocusPolicy(Qt::StrongFocus);
    form->addRow(QStringLiteral("Status"), m_status);
    m_responsible = new QLineEdit(m_item.responsiblePerson, this);
    m_responsible->setObjectName(QStringLiteral("complianceResponsible"));
    form->addRow(QStringLiteral("Responsible person"), m_responsible);
    m_remarks = new QPlainTextEdit(m_item.remarks, this);
    m_remarks->setObjectName(QStringLiteral("complianceRemarks"));
    m_remarks->setMaximumHeight(90);
    form->addRow(QStringLiteral("Remarks"), m_remarks);
    for (QWidget *w : {static_cast<QWidget *>(m_status), static_cast<QWidget *>(m_responsible),
                       static_cast<QWidget *>(m_remarks)}) {
        // A reader without edit rights still sees the values; the fields are disabled rather than
        // left out.
        w->setEnabled(canEdit);
    }
    layout->addLayout(form);
    if (m_item.deadline) {
        layout->addWidget(new QLabel(QStringLiteral("Deadline: ") + SafeDate::shownDate(m_item.deadline->date()), this));
    }

    layout->addWidget(sectionTitle(QStringLiteral("Documents (%1)").arg(m_item.documents.size()), this));
    for (const ComplianceDocumentVersion &version : m_item.documents) {
        auto *row = new QWidget(this);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        QString detail = QStringLiteral("v%1 · %2").arg(version.version).arg(SafeDate::shownDate(version.uploadedAt.date()));
        if (version.uploadedBy && !version.uploadedBy->isEmpty()) {
            detail += QStringLiteral(" · ") + *version.uploadedBy;
        }
        rowLayout->addWidget(new QLabel(version.fileName + QLatin1Char('\n') + detail, row), 1);
        for (const QString &label : {QStringLiteral("Preview / open"), QStringLiteral("Download")}) {
            auto *open = new QPushButton(label, row);
            // The lambda keeps its own copy of the version, so the click does not depend on the
            // loop variable. The connection's context is the dialog, so it ends with the dialog.
            connect(open, &QPushButton::clicked, this, [this, version] {
                // The stored file through a fresh address: a kept one may have expired.
                const auto launcher = m_container.read(presentation::urlLauncherProvider);
                fireAndForget(m_container.read(complianceRepositoryProvider)->currentAddress(version),
                              QStringLiteral("Compliance"), this,
                              [this, launcher](const platform::PlatformResult<QString> &address) {
                                  // An address that could not be obtained is turned into the same
                                  // result type as a failed launch. The single check below then
                                  // reports either failure in one toast, and a successful launch
                                  // shows nothing.
                                  const auto opened = address ? launcher->openUrl(QUrl(*address))
                                                              : platform::PlatformResult<void>(
                                                                    std::unexpected(address.error()));
                                  if (!opened) {
                                      presentation::Toast::show(this, opened.error().message,
                                                                presentation::ToastKind::error);
                                  }
                              });
            });
            rowLayout->addWidget(open);
        }
        layout->addWidget(row);
    }

    if (canEdit) {
        m_upload = new QPushButton(QStringLiteral("Upload PDF/Image/Office"), this);
        m_upload->setObjectName(QStringLiteral("complianceUpload"));
        connect(m_upload, &QPushButton::clicked, this, [this] {
            // The coroutine is a lambda without captures, and what it needs comes in as
            // parameters. Parameters are copied into the coroutine's frame and survive its waits;
            // captures would live in the temporary lambda object, which is gone once this
            // statement ends.
            fireAndForget(
                [](QPointer<ComplianceItemDialog> self,
                   std::shared_ptr<platform::FileDialogs> dialogs) -> QCoro::Task<> {
                    platform::FileDialogOptions options;
                    options.title = QStringLiteral("Upload PDF/Image/Office");
                    options.nameFilters = {QStringLiteral(
                        "Evidence (*.pdf *.png *.jpg *.jpeg *.xls *.xlsx *.doc *.docx)")};
                    const auto picked = co_await dialogs->openFiles(options, false);
                    // The user may have closed the item dialog while the file picker was open, so
                    // `self` is tested again here. A failed or cancelled pick changes nothing, and
                    // only the first path is used.
                    if (self && picked && !picked->isEmpty()) {
                        self->chooseFile(picked->first());
                    }
                }(QPointer<ComplianceItemDialog>(this), m_container.read(presentation::fileDialogsProvider)),
                QStringLiteral("compliance file"));
        });
        layout->addWidget(m_upload);
    }
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("complianceItemError"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("complianceClose"));
    // Closing rejects the dialog: edits in the fields and a chosen file that was not saved are
    // dropped.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    if (canEdit) {
        m_save = new QPushButton(QStringLiteral("Save"), this);
        m_save->setObjectName(QStringLiteral("complianceSave"));
        // Enter in the responsible-person field presses this button; in the remarks field Enter
        // starts a new line.
        m_save->setDefault(true);
        connect(m_save, &QPushButton::clicked, this, &ComplianceItemDialog::save);
        buttons->addWidget(m_save);
    }
    layout->addLayout(buttons);
}

// Reads the file into memory and remembers its bare name; nothing is uploaded until save().
// Choosing again replaces the earlier choice, while a file that cannot be opened leaves it in
// place, shows the reason and returns false. The whole content is held by the dialog, so memory
// use grows with the file.
bool ComplianceItemDialog::chooseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error->setText(QStringLiteral("Upload failed: ") + file.errorString());
        m_error->show();
        return false;
    }
    m_fileBytes = file.readAll();
    m_fileName = QFileInfo(path).fileName();
    if (m_upload) {
        // The button's caption is the only sign in the dialog of which file is waiting to be
        // uploaded.
        m_upload->setText(m_fileName);
    }
    return true;
}

// isVisible() is true only while the dialog itself is on screen, so this returns an empty string
// before the dialog is shown, even if an error has been set.
QString ComplianceItemDialog::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

// Saves in two steps, first the chosen file, then the item, and closes the dialog only when both
// succeed. A failure leaves the dialog open with the entered values and a message. The call does
// nothing while an earlier save is running or when the dialog is read-only and has no save button.
void ComplianceItemDialog::save()
{
    if (m_busy || !m_save) {
        return;
    }
    // Edits go into a copy. m_item stays as it was opened, because updateItem() is given both
    // states.
    ComplianceItem updated = m_item;
    updated.status = ComplianceItemStatus(m_status->currentData().toInt());
    updated.remarks = m_remarks->toPlainText().trimmed();
    updated.responsiblePerson = m_responsible->text().trimmed();
    // Progress is not entered by hand but follows the status: completed sets 100, in progress 50,
    // and both pending and overdue 0. A percentage stored earlier is overwritten on each save.
    updated.progressPercent = updated.status == ComplianceItemStatus::completed ? 100
        : updated.status == ComplianceItemStatus::inProgress                    ? 50
                                                                                 : 0;
    const auto user = currentUser(m_container);
    const std::optional<QString> uploader = user ? std::optional<QString>(user->uid) : std::nullopt;
    // Set before the coroutine starts, so a second click or Enter during the upload cannot start
    // another save. Both the flag and the button are restored once the work ends, if the dialog
    // still exists.
    m_busy = true;
    m_save->setEnabled(false);
    m_error->hide();
    fireAndForget(
        [](QPointer<ComplianceItemDialog> self, std::shared_ptr<ComplianceRepository> repo, ComplianceItem opened,
           ComplianceItem item, QString fileName, QByteArray bytes, std::optional<QString> uploader) -> QCoro::Task<> {
            QString failure;
            // The upload is optional: with no file chosen, or one of zero bytes, the coroutine
            // goes straight to saving the fields.
            if (!fileName.isEmpty() && !bytes.isEmpty()) {
                const auto version = co_await repo->uploadDocument(bytes, complianceContentType(fileName), fileName,
                                                                   item, uploader);
                if (version) {
                    // The stored version joins the item only after the upload succeeded, so the
                    // update below writes the new document together with the changed fields.
                    item.documents.append(*version);
                } else {
                    failure = QStringLiteral("Upload failed: ") + version.error().message();
                }
            }
            // A failed upload skips the update altogether, so the item is not saved as if its new
            // evidence had been stored.
            if (failure.isEmpty()) {
                const auto saved = co_await repo->updateItem(opened, item);
                if (!saved) {
                    failure = QStringLiteral("Save failed: ") + saved.error().message();
                }
            }
            // The dialog may have been closed during a wait and is then already deleted. The
            // upload and the update have still run, since they use only the coroutine's own copies
            // and the shared repository; there is just nobody left to tell.
            if (!self) {
                co_return;
            }
            self->m_busy = false;
            self->m_save->setEnabled(true);
            if (!failure.isEmpty()) {
                self->m_error->setText(failure);
                self->m_error->show();
                co_return;
            }
            self->accept();
        }(QPointer<ComplianceItemDialog>(this), m_container.read(complianceRepositoryProvider), m_item, updated, m_fileName,
          m_fileBytes, uploader),
        QStringLiteral("compliance save"));
}

// open() shows the dialog modally to its window and returns at once, so the caller goes on while
// the user edits. The dialog deletes itself when closed; the returned pointer is valid only until
// then and must not be deleted by the caller.
ComplianceItemDialog *openComplianceItem(providers::ProviderContainer &container, const ComplianceItem &item,
                                         bool canEdit, QWidget *parent)
{
    auto *dialog = new ComplianceItemDialog(container, item, canEdit, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// ---------------------------------------------------------------------------------------------------------
// Dashboard

struct ComplianceDashboardScreen::Data
{
    QString schoolId;
    // Null when no school is selected, since the constructor returns before setting it;
    // runReminders() and loadDemo() test for that.
    std::shared_ptr<ComplianceRepository> repository;
    platform::ListenerRegistration listener;
    // Cards in the order of the titles array in the constructor. setItems() fills them by index,
    // so the order is part of the contract between the two.
    QList<presentation::EnterpriseKpiCard *> counters;
    // Only the cards for udise, saras and psp, in that order. The calendar and reports cards sit
    // in the same grid but show fixed text and are not kept here.
    QList<presentation::EnterpriseKpiCard *> portalCards;
    presentation::DataList *upcoming = nullptr;
    presentation::KitTableModel *upcomingModel = nullptr;
    // The items behind the rows of the upcoming table, one for one; a row number is an index into
    // this list.
    QList<ComplianceItem> upcomingItems;
    // True when the latest result was an error. It lets setItems() tell a school without items
    // from a list that could not be read, since both reach it as an empty list.
    bool failed = false;
};

ComplianceDashboardScreen::ComplianceDashboardScreen(providers::ProviderContainer &container,
                                                     std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Data>())
    , m_container(container)
{
    setObjectName(QStringLiteral("ComplianceDashboardScreen"));
    // loadDemo() asks its question through this member and goes no further when the answer is
    // false.
    confirmDemo = [](QWidget *parent) {
        return presentation::ConfirmDialog::ask(parent, QStringLiteral("Load demo data"),
                                                QStringLiteral("Replace the demo compliance items of this school?"),
                                                QStringLiteral("Replace"));
    };
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("School Compliance Center"));
    d->schoolId = complianceSchoolId(container);
    const auto user = currentUser(container);
    // Without a school the screen shows only an explanation and the constructor ends here. No
    // cards, table or subscription exist then, so setItems() must not be called on such a screen:
    // it writes to the cards by index.
    if (d->schoolId.isEmpty()) {
        const bool super = user && user->role == auth::UserRole::superAdmin;
        auto *empty = new presentation::ErpEmptyState(
            presentation::icons::kGavel, QStringLiteral("No school selected"),
            super ? QStringLiteral("Open a school from Multi-Tenant SaaS to manage compliance.")
                  : QStringLiteral("Compliance is scoped to your school."),
            frame);
        if (super) {
            empty->setAction(QStringLiteral("Open tenants"), [go] { go(QStringLiteral("/dashboard/saas/tenants")); });
        }
        frame->setBody(empty);
        return;
    }
    frame->setSubtitle(QStringLiteral("Track UDISE+, CBSE SARAS, PSP Portal and statutory renewals."));
    d->repository = container.read(complianceRepositoryProvider);
    // Decided once, when the screen is built; a right gained or lost later changes these buttons
    // only when the screen is opened again. Row activation further down asks again on every click.
    if (complianceCanEdit(container)) {
        frame->addAction(QStringLiteral("Run reminders"), [this] { runReminders(); })
            ->setObjectName(QStringLiteral("runRemindersButton"));
        // Sample items belong to the demonstration school only, never to a school at work.
        if (container.read(auth::demoSchoolProvider)) {
            frame->addAction(QStringLiteral("Load demo data"), [this] { loadDemo(); })
                ->setObjectName(QStringLiteral("loadDemoButton"));
        }
    }

    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    auto *counters = new presentation::ResponsiveCardGrid(12, body);
    // Titles, accents and glyphs are parallel arrays of seven entries, and setItems() writes seven
    // values in the same order. A new card needs an entry at the same position in all four places;
    // a shorter accent or glyph array would be read past its end.
    const QStringList titles {"Total items", "Completed", "Pending", "Overdue", "Completion %", "Risk level", "Upcoming"};
    const theme::Accent accents[] = {theme::Accent::blue, theme::Accent::emerald, theme::Accent::amber, theme::Accent::red,
                                     theme::Accent::cyan, theme::Accent::violet, theme::Accent::orange};
    const presentation::IconGlyph glyphs[] = {presentation::icons::kAssignment, presentation::icons::kCheckCircle,
                                              presentation::icons::kPendingActions, presentation::icons::kWarning,
                                              presentation::icons::kInsights, presentation::icons::kShield,
                                              presentation::icons::kEvent};
    for (int i = 0; i < titles.size(); ++i) {
        auto *card = new presentation::EnterpriseKpiCard(titles[i], QStringLiteral("0"), glyphs[i], counters);
        card->setAccent(accents[i]);
        counters->addWidget(card);
        d->counters << card;
    }
    d->counters.last()->setSubtitle(QStringLiteral("deadlines"));
    layout->addWidget(counters);

    layout->addWidget(sectionTitle(QStringLiteral("Portals"), body));
    auto *portals = new presentation::ResponsiveCardGrid(12, body);
    // This order has to match the portals array in setItems(), which addresses the cards as 0, 1
    // and 2.
    for (const CompliancePortal portal : {CompliancePortal::udise, CompliancePortal::saras, CompliancePortal::psp}) {
        auto *card = new presentation::EnterpriseKpiCard(CompliancePortalX::label(portal), QStringLiteral("0%"),
                                                         presentation::icons::kVerifiedUser, portals);
        card->setObjectName(QStringLiteral("portalCard_") + CompliancePortalX::name(portal));
        card->setAccent(theme::Accent::blue);
        card->setTappable(true);
        const QString target = QStringLiteral("/dashboard/compliance/portal/") + CompliancePortalX::name(portal);
        connect(card, &presentation::EnterpriseKpiCard::tapped, this, [go, target] { go(target); });
        portals->addWidget(card);
        d->portalCards << card;
    }
    auto *calendar = new presentation::EnterpriseKpiCard(QStringLiteral("Calendar"), QStringLiteral("Deadlines"),
                                                         presentation::icons::kCalendarMonth, portals);
    calendar->setTappable(true);
    calendar->setAccent(theme::Accent::cyan);
    connect(calendar, &presentation::EnterpriseKpiCard::tapped, this,
            [go] { go(QStringLiteral("/dashboard/compliance/calendar")); });
    portals->addWidget(calendar);
    auto *reports = new presentation::EnterpriseKpiCard(QStringLiteral("Reports"), QStringLiteral("PDF"),
                                                        presentation::icons::kBarChart, portals);
    reports->setObjectName(QStringLiteral("reportsCard"));
    reports->setTappable(true);
    reports->setAccent(theme::Accent::violet);
    // openReports() builds a new dialog on each tap, so the report shows the items held at that
    // moment.
    connect(reports, &presentation::EnterpriseKpiCard::tapped, this, [this] { openReports()->open(); });
    portals->addWidget(reports);
    layout->addWidget(portals);

    layout->addWidget(sectionTitle(QStringLiteral("Upcoming deadlines"), body));
    // The three columns match the three values per row that setItems() appends, in the same order.
    d->upcoming = itemList({{QStringLiteral("Item")}, {QStringLiteral("Due")}, {QStringLiteral("Responsible person")}},
                           &d->upcomingModel, body);
    d->upcoming->setObjectName(QStringLiteral("upcomingList"));
    d->upcoming->setEmptyState(presentation::icons::kEvent, QStringLiteral("No upcoming deadlines."), QString());
    // Shown until the first result arrives; setItems() ends the loading state with setReady().
    d->upcoming->setLoading();
    d->upcoming->setMinimumHeight(220);
    connect(d->upcoming, &presentation::DataList::rowActivated, this, [this](int row) {
        // The row number comes from the table, while the list may have been replaced since by a
        // newer result. The check keeps an outdated number from indexing past the end.
        if (row >= 0 && row < d->upcomingItems.size()) {
            openComplianceItem(m_container, d->upcomingItems[row], complianceCanEdit(m_container), this);
        }
    });
    layout->addWidget(d->upcoming, 1);
    frame->setBody(body);

    // Subscribing comes last, when the cards and the table that setItems() writes to exist, so it
    // does not matter how soon the first result comes.
    d->listener = watch(container, this, [this](const Result<QList<ComplianceItem>> &items) {
        // Set before setItems(), which reads it: an unreadable list arrives there as an empty one
        // and would otherwise look like a school that still needs its catalog.
        d->failed = !items;
        setItems(items ? *items : QList<ComplianceItem> {});
        if (!items) {
            // Has to come after setItems(), which finishes with setReady() and would wipe out the
            // error state.
            d->upcoming->setError(items.error().message());
        }
    });
}

ComplianceDashboardScreen::~ComplianceDashboardScreen() = default;

// Takes a complete new list and redraws the dashboard from it: the seven counters, the three
// portal cards and the upcoming table. An empty list may also start the creation of the catalog.
// Nothing is merged with the previous list.
void ComplianceDashboardScreen::setItems(const QList<ComplianceItem> &items)
{
    // Kept for runReminders() and openReports(), which work on the latest list received and do not
    // query again.
    m_items = items;
    const auto user = currentUser(m_container);
    // The catalog is asked for once per visit, when an administrator finds the school without items.
    if (items.isEmpty() && !m_catalogAsked && !d->schoolId.isEmpty() && user && user->hasAdminAccess()
        && !d->failed) {
        // Set before the coroutine starts, not when it finishes, because another empty result may
        // arrive while the catalog is being made. It is not reset on failure, so the request is
        // not repeated while this screen lives.
        m_catalogAsked = true;
        fireAndForget(
            [](QPointer<ComplianceDashboardScreen> self, std::shared_ptr<ComplianceRepository> repo,
               QString school) -> QCoro::Task<> {
                const auto made = co_await repo->ensureCatalog(school);
                if (self && !made) {
                    presentation::Toast::show(self, made.error().message(), presentation::ToastKind::error);
                }
            }(QPointer<ComplianceDashboardScreen>(this), d->repository, d->schoolId),
            QStringLiteral("compliance catalog"));
    }
    const auto summary = ComplianceDashboardSummary::fromItems(items);
    // Same order as the cards in d->counters. The percentage is rounded to a whole number here:
    // 66.67 is shown as 67%.
    const QStringList values {QString::number(summary.total), QString::number(summary.completed),
                              QString::number(summary.pending), QString::number(summary.overdue),
                              QString::number(summary.completionPercent, 'f', 0) + QLatin1Char('%'), summary.risk,
                              QString::number(summary.upcoming.size())};
    for (int i = 0; i < values.size(); ++i) {
        d->counters[i]->setValue(values[i]);
    }
    const CompliancePortal portals[] = {CompliancePortal::udise, CompliancePortal::saras, CompliancePortal::psp};
    for (int i = 0; i < 3; ++i) {
        QList<ComplianceItem> of;
        for (const auto &item : items) {
            if (item.portal == portals[i]) {
                of << item;
            }
        }
        // completedShare() rounds down, so a portal with 2 of 3 items completed shows 66%. A
        // portal without items shows 0%.
        d->portalCards[i]->setValue(QString::number(completedShare(of)) + QLatin1Char('%'));
    }
    // Taken from the same summary, in the same order, as the rows built below, which keeps row
    // numbers valid as indexes.
    d->upcomingItems = summary.upcoming;
    QList<QVariantList> rows;
    for (const ComplianceItem &item : summary.upcoming) {
        rows.append({CompliancePortalX::label(item.portal) + QStringLiteral(": ") + item.title,
                     item.deadline ? SafeDate::shownDate(item.deadline->date()) : QString(),
                     item.responsiblePerson.isEmpty() ? QStringLiteral("Unassigned") : item.responsiblePerson});
    }
    d->upcomingModel->setRows(rows);
    d->upcoming->setReady();
}

// Hands copies of the current items and the school to the repository, then reports either the
// number of reminders created or the error. The copies matter because m_items may be replaced by a
// new result during the wait.
void ComplianceDashboardScreen::runReminders()
{
    if (!d->repository) {
        return;
    }
    fireAndForget(
        [](QPointer<ComplianceDashboardScreen> self, std::shared_ptr<ComplianceRepository> repo, QList<ComplianceItem> items,
           QString school) -> QCoro::Task<> {
            const auto made = co_await repo->generateReminderNotifications(items, school);
            if (self) {
                presentation::Toast::show(self, made ? QStringLiteral("Created ") + countText(*made, QStringLiteral("reminder")) : made.error().message(),
                                          made ? presentation::ToastKind::success : presentation::ToastKind::error);
            }
        }(QPointer<ComplianceDashboardScreen>(this), d->repository, m_items, d->schoolId),
        QStringLiteral("compliance reminders"));
}

// Seeds the demo items after a confirmation and reports how many were written. It does not touch
// the tables itself; the screen changes only when its subscription calls setItems().
void ComplianceDashboardScreen::loadDemo()
{
    if (!d->repository) {
        return;
    }
    // Seeding replaces the school's demo items, so it asks first.
    if (!confirmDemo(this)) {
        return;
    }
    fireAndForget(
        [](QPointer<ComplianceDashboardScreen> self, std::shared_ptr<ComplianceRepository> repo,
           QString school) -> QCoro::Task<> {
            const auto seeded = co_await repo->seedDemoData(school);
            if (self) {
                presentation::Toast::show(self, seeded ? QStringLiteral("Seeded %1 compliance items").arg(*seeded)
                                                       : seeded.error().message(),
                                          seeded ? presentation::ToastKind::success : presentation::ToastKind::error);
            }
        }(QPointer<ComplianceDashboardScreen>(this), d->repository, d->schoolId),
        QStringLiteral("compliance demo"));
}

// Builds the report dialog but does not show it; the caller has to open it. It is a snapshot: the
// summary, the text and the items are taken once, and results that arrive later do not change an
// open dialog.
QDialog *ComplianceDashboardScreen::openReports()
{
    const QString school = d->schoolId.isEmpty() ? QStringLiteral("School") : d->schoolId;
    const auto summary = ComplianceDashboardSummary::fromItems(m_items);
    const QString text = ComplianceRepository::buildSummaryReportText(school, summary, m_items);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("ComplianceReportsDialog"));
    // The dialog frees itself when closed, so callers must not keep the pointer beyond that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Compliance reports"));
    dialog->resize(820, 560);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(sectionTitle(QStringLiteral("Compliance reports"), dialog));
    layout->addWidget(new QLabel(QStringLiteral("Score ") + QString::number(summary.completionPercent, 'f', 0)
                                     + QStringLiteral("/100 · Risk ") + summary.risk,
                                 dialog));
    auto *view = new QPlainTextEdit(text, dialog);
    view->setObjectName(QStringLiteral("complianceReportText"));
    view->setReadOnly(true);
    layout->addWidget(view, 1);
    auto *pdfs = new QHBoxLayout;
    // Pairs of button caption and report kind. The second string is passed to exportPdfReport()
    // and also forms the object name, so the first button is "reportPdf_summary".
    const std::pair<const char *, const char *> kinds[] = {{"Summary PDF", "summary"}, {"Pending PDF", "pending"},
                                                           {"Completed PDF", "completed"}, {"Risk PDF", "risk"},
                                                           {"Score PDF", "score"}};
    for (const auto &[label, kind] : kinds) {
        auto *button = new QPushButton(QString::fromLatin1(label), dialog);
        const QString which = QString::fromLatin1(kind);
        button->setObjectName(QStringLiteral("reportPdf_") + which);
        // The items and the summary are captured by value, so each PDF is made from the same data
        // as the text on screen. Taking the repository and items by value also means the handler
        // does not need the dashboard itself.
        connect(button, &QPushButton::clicked, dialog, [dialog, repo = d->repository, school, summary, items = m_items, which] {
            fireAndForget(
                [](QPointer<QDialog> dialog, std::shared_ptr<ComplianceRepository> repo, QString school,
                   ComplianceDashboardSummary summary, QList<ComplianceItem> items, QString kind) -> QCoro::Task<> {
                    const auto saved = co_await repo->exportPdfReport(school, summary, items, kind);
                    // The dialog may have been closed during the export. The export has finished
                    // by then, and only the message is left out.
                    if (!dialog) {
                        co_return;
                    }
                    if (!saved) {
                        presentation::Toast::show(dialog, saved.error().message(), presentation::ToastKind::error);
                    } else {
                        // The result has two levels: the outer one tells success from failure, and
                        // the inner one holds a path only when a file was saved. Without a path
                        // the report went to the printer, and the property is set to an empty
                        // string.
                        dialog->setProperty("lastReport", saved->value_or(QString()));
                        presentation::Toast::show(dialog, saved->has_value() ? QStringLiteral("Saved ") + **saved
                                                                             : QStringLiteral("Sent to the printer"),
                                                  presentation::ToastKind::success);
                    }
                }(QPointer<QDialog>(dialog), repo, school, summary, items, which),
                QStringLiteral("compliance report"));
        });
        pdfs->addWidget(button);
    }
    layout->addLayout(pdfs);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy text"), dialog);
    copy->setObjectName(QStringLiteral("copyReportText"));
    connect(copy, &QPushButton::clicked, dialog, [dialog, text] {
        QGuiApplication::clipboard()->setText(text);
        // Copying also closes the dialog.
        dialog->accept();
    });
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return dialog;
}

// ---------------------------------------------------------------------------------------------------------
// Portal checklist

struct CompliancePortalScreen::Data
{
    platform::ListenerRegistration listener;
    QProgressBar *progress = nullptr;
    QLabel *progressText = nullptr;
    QLabel *checklistChip = nullptr;
    QLabel *documentsChip = nullptr;
    presentation::DataList *list = nullptr;
    presentation::KitTableModel *model = nullptr;
    // Navigation callback that takes a route. It is kept here because the action of the empty
    // checklist calls it long after the constructor has returned.
    std::function<void(const QString &)> back;
};

CompliancePortalScreen::CompliancePortalScreen(providers::ProviderContainer &container,
                                               std::function<void(const QString &)> back, QString portalKey,
                                               QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Data>())
    , m_container(container)
    , m_key(std::move(portalKey))
    , m_portal(CompliancePortalX::from(m_key))
{
    // m_portal is computed from m_key, and members are initialised in the order the class declares
    // them, so m_key has to be declared before m_portal. The raw key is kept as well because
    // launchPortal() looks up the address with it.
    setObjectName(QStringLiteral("CompliancePortalScreen"));
    d->back = std::move(back);
    auto *frame = presentation::ScreenFrame::fill(this, CompliancePortalX::label(m_portal));
    frame->addAction(QStringLiteral("Launch official portal"), [this] { launchPortal(); })
        ->setObjectName(QStringLiteral("launchPortalButton"));
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    d->progress = new QProgressBar(body);
    d->progress->setRange(0, 100);
    d->progress->setTextVisible(false);
    d->progress->setMaximumHeight(10);
    layout->addWidget(d->progress);
    d->progressText = new QLabel(body);
    layout->addWidget(d->progressText);
    auto *chips = new QHBoxLayout;
    d->checklistChip = new QLabel(body);
    d->documentsChip = new QLabel(body);
    auto *reminders = new QLabel(QStringLiteral("Reminders · Renewal history"), body);
    for (QLabel *chip : {d->checklistChip, d->documentsChip, reminders}) {
        chip->setProperty("role", QStringLiteral("chip"));
        chip->setStyleSheet(QStringLiteral("padding: 4px 10px; border: 1px solid palette(mid); border-radius: 12px;"));
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);
    layout->addWidget(sectionTitle(QStringLiteral("Workflow checklist"), body));
    auto *hint = new QLabel(QStringLiteral("Tap to update status, upload documents, set reminders"), body);
    hint->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(hint);
    // Cells hold raw values and the columns format them. Status receives the status name, which
    // statusText and statusAccent parse; Documents receives a number and shows nothing for 0.
    // setItems() must supply the five values in this column order.
    d->list = itemList({{QStringLiteral("Item")},
                        {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, statusText, statusAccent},
                        {QStringLiteral("Due")},
                        {QStringLiteral("Responsible person")},
                        {QStringLiteral("Documents"), Qt::AlignRight | Qt::AlignVCenter,
                         [](const QVariant &v) { return v.toInt() ? countText(v.toInt(), QStringLiteral("doc")) : QString(); }}},
                       &d->model, body);
    d->list->setObjectName(QStringLiteral("checklist"));
    d->list->setEmptyState(
        presentation::icons::kAssignment, QStringLiteral("No checklist items"),
        QStringLiteral("Load catalog from Compliance Center, then track status, documents, and renewals here."));
    // Goes through d->back, because the constructor's own parameter was moved from above and is no
    // longer usable.
    d->list->emptyState()->setAction(QStringLiteral("Open Compliance Center"),
                                     [this] { d->back(QStringLiteral("/dashboard/compliance")); });
    d->list->setLoading();
    connect(d->list, &presentation::DataList::rowActivated, this, [this](int row) {
        if (row >= 0 && row < m_items.size()) {
            openComplianceItem(m_container, m_items[row], complianceCanEdit(m_container), this);
        }
    });
    layout->addWidget(d->list, 1);
    frame->setBody(body);
    // Must stay the last step: with no school selected watch() calls back before it returns, and
    // setItems() uses the progress bar, labels, model and list built above.
    d->listener = watch(container, this, [this](const Result<QList<ComplianceItem>> &items) {
        setItems(items ? *items : QList<ComplianceItem> {});
    });
}

CompliancePortalScreen::~CompliancePortalScreen() = default;

QString CompliancePortalScreen::progressText() const
{
    return d->progressText->text();
}

// Opens the portal's address in the system's launcher. A missing address and a failed launch each
// end in a toast. The raw key is used instead of m_portal because compliancePortalAddress()
// matches on parts of the text.
void CompliancePortalScreen::launchPortal()
{
    const QString address = compliancePortalAddress(m_key);
    if (address.isEmpty()) {
        presentation::Toast::show(this, QStringLiteral("Portal address not configured"), presentation::ToastKind::error);
        return;
    }
    const auto opened = m_container.read(presentation::urlLauncherProvider)->openUrl(QUrl(address));
    if (!opened) {
        presentation::Toast::show(this, opened.error().message, presentation::ToastKind::error);
    }
}

// Receives the items of the whole school and keeps those of this portal, so every figure below
// concerns this portal only. m_items is filled in the order the rows are built, which lets the row
// handler use a row number as its index.
void CompliancePortalScreen::setItems(const QList<ComplianceItem> &all)
{
    m_items.clear();
    for (const auto &item : all) {
        if (item.portal == m_portal) {
            m_items << item;
        }
    }
    const int total = int(m_items.size());
    const int done = int(std::count_if(m_items.begin(), m_items.end(), [](const ComplianceItem &i) {
        return i.status == ComplianceItemStatus::completed;
    }));
    int documents = 0;
    for (const auto &item : m_items) {
        documents += int(item.documents.size());
    }
    // Computed as a double, with 0 for an empty checklist to avoid dividing by zero. The bar takes
    // the whole part and the text the rounded value: 2 of 3 is 66.67, so the bar is set to 66 and
    // the text says 67%.
    const double share = total == 0 ? 0.0 : done * 100.0 / total;
    d->progress->setValue(int(share));
    d->progressText->setText(QStringLiteral("Submission progress %1% · %2 / %3 completed")
                                 .arg(QString::number(share, 'f', 0))
                                 .arg(done)
                                 .arg(total));
    d->checklistChip->setText(QStringLiteral("Checklist: %1").arg(total));
    d->documentsChip->setText(QStringLiteral("Documents: %1").arg(documents));
    QList<QVariantList> rows;
    for (const ComplianceItem &item : m_items) {
        // The status goes in by name, not by label, because the column's formatters parse it back
        // to the enum.
        rows.append({item.title, ComplianceItemStatusX::name(item.status),
                     item.deadline ? SafeDate::shownDate(item.deadline->date()) : QString(), item.responsiblePerson,
                     int(item.documents.size())});
    }
    d->model->setRows(rows);
    d->list->setReady();
}

// ---------------------------------------------------------------------------------------------------------
// Calendar

struct ComplianceCalendarScreen::Data
{
    platform::ListenerRegistration listener;
    // The widget inside the scroll area; it is the parent of each section's title and table and
    // lives as long as the screen, while its contents are rebuilt with each result.
    QWidget *list = nullptr;
    QVBoxLayout *rows = nullptr;
    // One list per section shown, in display order. Empty sections are skipped and take no index,
    // so a position here does not stand for a fixed kind of section.
    QList<QList<ComplianceItem>> sectionItems;
};

ComplianceCalendarScreen::ComplianceCalendarScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Data>())
    , m_container(container)
{
    setObjectName(QStringLiteral("ComplianceCalendarScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Compliance calendar"));
    d->list = new QWidget;
    d->rows = new QVBoxLayout(d->list);
    d->rows->setContentsMargins(0, 0, 0, 0);
    auto *scroll = presentation::scrollArea(d->list, frame);
    frame->setBody(scroll);
    // Last for the same reason as on the checklist: the callback may run inside this call, and
    // setItems() needs d->list and d->rows.
    d->listener = watch(container, this, [this](const Result<QList<ComplianceItem>> &items) {
        setItems(items ? *items : QList<ComplianceItem> {});
    });
}

ComplianceCalendarScreen::~ComplianceCalendarScreen() = default;

// Rebuilds the whole calendar from a new list. Items without a deadline are left out, the rest are
// sorted by deadline and divided into overdue, upcoming and completed, and each non-empty group
// gets a title and a table of its own.
void ComplianceCalendarScreen::setItems(const QList<ComplianceItem> &all)
{
    QList<ComplianceItem> dated;
    for (const auto &item : all) {
        if (item.deadline) {
            dated << item;
        }
    }
    // The comparison may read the deadlines directly because the loop above let only items with
    // one through. The sort is stable, so items due at the same moment keep the order in which
    // they came.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const ComplianceItem &a, const ComplianceItem &b) { return *a.deadline < *b.deadline; });
    QList<ComplianceItem> overdue, upcoming, completed;
    for (const auto &item : dated) {
        // Tested before the completed status, so whatever isOverdue() reports lands in the first
        // group and each item appears exactly once. Items are appended in sorted order, so each
        // group stays sorted by deadline.
        if (item.isOverdue()) {
            overdue << item;
        } else if (item.status == ComplianceItemStatus::completed) {
            completed << item;
        } else {
            upcoming << item;
        }
    }
    // The widgets, the text sections and the item lists describe the same sections and are cleared
    // together; leaving one behind would shift the section indexes.
    clearLayout(d->rows);
    m_sections.clear();
    d->sectionItems.clear();
    // With nothing dated, the empty state is the only content, and both section lists stay empty.
    if (dated.isEmpty()) {
        d->rows->addWidget(new presentation::ErpEmptyState(presentation::icons::kCalendarMonth, QStringLiteral("No deadlines"),
                                                           QStringLiteral("Compliance items with due dates appear here."),
                                                           d->list));
        return;
    }
    // Read once per rebuild and captured by the row handlers below, so it holds until the next
    // result arrives.
    const bool canEdit = complianceCanEdit(m_container);
    // The pointers refer to the local lists above and are valid only inside this function; what
    // the row handlers need later is copied into d->sectionItems.
    const std::pair<QString, const QList<ComplianceItem> *> sections[] = {
        {QStringLiteral("Overdue / expiry risk"), &overdue},
        {QStringLiteral("Upcoming deadlines & renewals"), &upcoming},
        {QStringLiteral("Completed (watch renewal)"), &completed}};
    for (const auto &[title, items] : sections) {
        if (items->isEmpty()) {
            continue;
        }
        d->rows->addWidget(sectionTitle(title, d->list));
        QStringList lines;
        QList<QVariantList> rows;
        for (const ComplianceItem &item : *items) {
            const QString line = CompliancePortalX::label(item.portal) + QStringLiteral(": ") + item.title;
            QString detail = SafeDate::shownDate(item.deadline->date()) + QStringLiteral(" · ") + ComplianceItemStatusX::label(item.status);
            QString remind;
            // Days are joined with slashes: the default 7, 3 and 1 become "remind 7/3/1d". With no
            // reminder days the cell stays empty and the detail line ends after the status.
            if (!item.reminderDays.isEmpty()) {
                QStringList days;
                for (int day : item.reminderDays) {
                    days << QString::number(day);
                }
                remind = QStringLiteral("remind ") + days.join(QLatin1Char('/')) + QLatin1Char('d');
                detail += QStringLiteral(" · ") + remind;
            }
            lines << line + QLatin1Char('\n') + detail;
            // The warning sign in front of an overdue item is also a marker: the first column's
            // accent function looks for it at the start of the cell and turns the cell red.
            // Changing the sign here means changing that test too.
            rows.append({(item.isOverdue() ? QStringLiteral("⚠ ") : QString()) + line, SafeDate::shownDate(item.deadline->date()),
                         ComplianceItemStatusX::name(item.status), remind});
        }
        presentation::KitTableModel *model = nullptr;
        auto *list = itemList({{QStringLiteral("Item"), Qt::AlignLeft | Qt::AlignVCenter, {},
                                [](const QVariant &v) -> std::optional<theme::Accent> {
                                    return v.toString().startsWith(QStringLiteral("⚠")) ? std::optional(theme::Accent::red)
                                                                                         : std::nullopt;
                                }},
                               {QStringLiteral("Deadline")},
                               {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, statusText, statusAccent},
                               {QStringLiteral("Reminders")}},
                              &model, d->list);
        model->setRows(rows);
        list->setReady();
        // Taken before the append, so it is the position the items are about to get. If nothing is
        // overdue, the upcoming section becomes 0 and the completed one 1.
        const int section = int(d->sectionItems.size());
        d->sectionItems.append(*items);
        connect(list, &presentation::DataList::rowActivated, this, [this, section, canEdit](int row) {
            // value() yields an empty list when the index does not exist, so an old table whose
            // section is gone opens nothing. It returns a copy, which the reference keeps alive
            // for the rest of the handler.
            const auto &of = d->sectionItems.value(section);
            if (row >= 0 && row < of.size()) {
                openComplianceItem(m_container, of[row], canEdit, this);
            }
        });
        // Each section is as tall as its rows; the page scrolls.
        const int height = list->view()->horizontalHeader()->sizeHint().height()
            + int(items->size()) * list->view()->verticalHeader()->defaultSectionSize() + 64;
        // The height is the header plus one default row height per item plus 64. With a header of
        // 25 and rows of 30, three items give 25 + 90 + 64 = 179.
        list->setFixedHeight(height);
        d->rows->addWidget(list);
        // The same section as plain text: the title and, per item, two lines holding the name and
        // then the date, status and reminders.
        m_sections.append({title, lines});
    }
    // Takes up the spare height so that short sections stay at the top. The spacer has no widget,
    // and clearLayout() removes it at the next rebuild.
    d->rows->addStretch(1);
}

} // namespace veltra::compliance
