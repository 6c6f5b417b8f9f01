/*
 * Builds the settings dashboard, the appearance page and the backup page according to the
 * signed-in user's rights. Each constructor reads the user once, so a later change of rights does
 * not alter a screen already built. The appearance controls write straight to the shared
 * appearance controller. Backup and restore run as coroutines that nobody awaits; they hold their
 * screen through a QPointer because it may be closed while they wait. m_busy admits one run at a
 * time per screen, and progress and results reach the user through setStatus.
 */
#include "features/settings/presentation/settings_screens.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/reports/data/export_service.h"
#include "features/reports/presentation/report_providers.h"
#include "features/settings/data/school_backup_service.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/file_dialogs.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra::settings {

namespace {

// Returns a copy of the user as the session stands at this moment, or nothing when nobody is
// signed in. It does not subscribe, so callers that act later read it again: startBackup and
// startRestore do so for each run.
std::optional<auth::AppUser> signedInUser(providers::ProviderContainer &container)
{
    return container.read(auth::authProvider).user();
}

// False when nobody is signed in. The dashboard decides on its "Backup & Restore" card with
// hasAdminAccess instead, so a change to this check does not carry over to the card.
bool mayBackUp(const std::optional<auth::AppUser> &user)
{
    return user && user->hasPermission(auth::AppPermission::settingsManage);
}

// The size is scaled from the label's own point size, so a 10 point font becomes 11.5. This counts
// on a font sized in points, because QFont reports -1 for one sized in pixels.
QWidget *section(const QString &title, QWidget *parent)
{
    auto *label = new QLabel(title, parent);
    label->setObjectName(QStringLiteral("sectionTitle"));
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

// The title is more than a caption: it is compared with the names from settingsDashboardCards to
// decide whether the card is shown, and it ends the card's object name.
struct CardSpec
{
    QString title;
    QString route;
    presentation::IconGlyph icon;
    theme::Accent accent;
};

} // namespace

// Starts with three cards that need no right and appends the others right by right; a null user
// gets just those three. For example, a user whose sole right is communicationsManage gets five:
// the first three, "Comm Gateways" and "Comm Logs".
QStringList settingsDashboardCards(const auth::AppUser *user)
{
    QStringList cards {QStringLiteral("School Profile"), QStringLiteral("App Settings"), QStringLiteral("Appearance")};
    if (!user) {
        return cards;
    }
    using auth::AppPermission;
    // Any one of these three rights is enough for the audit card.
    if (user->hasPermission(AppPermission::analyticsView) || user->hasPermission(AppPermission::dashboardAdminView)
        || user->hasPermission(AppPermission::platformManage)) {
        cards << QStringLiteral("Audit Logs");
    }
    // Kept in a variable because whoever may manage the gateways also sees the logs. With
    // communicationsView alone this is false, and the user gets "Comm Logs" without "Comm
    // Gateways".
    const bool gateways = user->role == auth::UserRole::superAdmin || user->hasPermission(AppPermission::communicationsManage);
    if (gateways) {
        cards << QStringLiteral("Comm Gateways");
    }
    if (gateways || user->hasPermission(AppPermission::communicationsView)) {
        cards << QStringLiteral("Comm Logs");
    }
    if (user->hasAdminAccess()) {
        cards << QStringLiteral("Backup & Restore");
    }
    return cards;
}

// Lays out the permitted cards in two titled grids. The specs below set the order and the routes,
// while settingsDashboardCards decides which of them appear.
SettingsDashboardScreen::SettingsDashboardScreen(providers::ProviderContainer &container,
                                                 std::function<void(const QString &)> go, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsDashboardScreen"));
    namespace icons = presentation::icons;
    // Titles must match those of settingsDashboardCards letter for letter. A name returned there
    // without an entry here yields no card and no message, and an entry whose title is never
    // returned stays hidden.
    const QList<CardSpec> specs {
        {QStringLiteral("School Profile"), QStringLiteral("/dashboard/settings/profile"), icons::kSchool, theme::Accent::blue},
        {QStringLiteral("App Settings"), QStringLiteral("/dashboard/settings/general"), icons::kSettings, theme::Accent::slate},
        {QStringLiteral("Appearance"), QStringLiteral("/dashboard/settings/appearance"), icons::kAutoAwesome, theme::Accent::violet},
        {QStringLiteral("Audit Logs"), QStringLiteral("/dashboard/reports/audit"), icons::kFactCheck, theme::Accent::amber},
        {QStringLiteral("Comm Gateways"), QStringLiteral("/dashboard/communications/gateway"), icons::kCampaign, theme::Accent::emerald},
        {QStringLiteral("Comm Logs"), QStringLiteral("/dashboard/communications/logs"), icons::kForum, theme::Accent::cyan},
        {QStringLiteral("Backup & Restore"), QStringLiteral("/dashboard/settings/backup-restore"), icons::kCloudQueue, theme::Accent::red},
    };
    const auto user = signedInUser(container);
    // The pointer refers into the local optional, which outlives this call; the result holds
    // titles and keeps nothing of the user.
    const QStringList shown = settingsDashboardCards(user ? &*user : nullptr);

    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Settings"));
    auto *body = new QWidget(frame);
    auto *layout = new QVBoxLayout(body);
    // Adds one titled grid: the backup card when dataManagement is true, the other permitted cards
    // when it is false. It captures the constructor's locals by reference, so it must not be
    // stored or called after the constructor returns.
    auto addGrid = [&](const QString &title, bool dataManagement) {
        auto *grid = new presentation::ResponsiveCardGrid(16, body);
        int added = 0;
        for (const CardSpec &spec : specs) {
            const bool isBackup = spec.title == QLatin1String("Backup & Restore");
            // Skips cards of the other grid first, then those the user may not see. In the "System
            // Settings" pass the backup card gives true != false and is skipped, while "School
            // Profile" gives false != false and goes on to the permission test.
            if (isBackup != dataManagement || !shown.contains(spec.title)) {
                continue;
            }
            auto *card = new presentation::DashboardCard(spec.title, spec.icon, spec.accent, grid);
            card->setObjectName(QStringLiteral("settingsCard_") + spec.title);
            const QString route = spec.route;
            connect(card, &presentation::DashboardCard::tapped, this, presentation::goTo(go, route));
            grid->addWidget(card);
            ++added;
        }
        // The title is added together with the grid, so a section without permitted cards leaves
        // no lone heading. A user without admin access therefore sees no "Data Management".
        if (added > 0) {
            layout->addWidget(section(title, body));
            layout->addWidget(grid);
        } else {
            // The grid already belongs to body but is in no layout, so it has to be removed here
            // or it would stay as a stray child widget.
            delete grid;
        }
    };
    addGrid(QStringLiteral("System Settings"), false);
    addGrid(QStringLiteral("Data Management"), true);
    layout->addStretch(1);
    frame->setBody(body);
}

// Shows the appearance settings as they are when the screen is built and passes each change to the
// controller at once; there is no save step. The controls do not follow changes made elsewhere
// while the screen is open.
AppearanceManagerScreen::AppearanceManagerScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AppearanceManagerScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Appearance"));
    auto *body = new QWidget(frame);
    auto *layout = new QVBoxLayout(body);
    // The button and checkbox handlers below capture this reference, which binds them to the
    // controller itself and not to a local. The controller must therefore outlive the screen.
    auto &controller = container.read(theme::appearanceControllerProvider.notifier());
    const theme::AppearanceSettings current = container.read(theme::appearanceControllerProvider);

    auto *modeCard = new presentation::VeltraCard(body);
    auto *modeLayout = new QVBoxLayout(modeCard->body());
    modeLayout->addWidget(section(QStringLiteral("Theme mode"), modeCard));
    auto *segments = new QHBoxLayout();
    const std::pair<const char *, theme::ThemeMode> modes[] = {
        {"Light", theme::ThemeMode::light}, {"Dark", theme::ThemeMode::dark}, {"System", theme::ThemeMode::system}};
    for (const auto &[label, mode] : modes) {
        auto *button = new QPushButton(QString::fromLatin1(label), modeCard);
        button->setObjectName(QStringLiteral("themeMode_") + QString::fromLatin1(label));
        button->setCheckable(true);
        // Auto-exclusive buttons under the same parent act as one group, so choosing a mode
        // unchecks the previous one. Giving one of them another parent would take it out of the
        // group.
        button->setAutoExclusive(true);
        button->setChecked(current.themeMode == mode);
        // The handler runs long after the loop has ended and needs its own value. A plain copy is
        // used because older C++ standards do not allow a structured binding to be captured.
        const theme::ThemeMode chosenMode = mode;
        // Reacts to clicked, which setChecked does not emit, so marking the current mode above
        // never writes it back to the controller.
        connect(button, &QPushButton::clicked, this, [&controller, chosenMode] { controller.setThemeMode(chosenMode); });
        segments->addWidget(button);
    }
    segments->addStretch(1);
    modeLayout->addLayout(segments);
    modeCard->setMaximumWidth(720);
    layout->addWidget(modeCard);

    const auto user = signedInUser(container);
    // The card with the four switches and the brand preview is built for super admins alone; other
    // users get just the theme mode.
    if (user && user->role == auth::UserRole::superAdmin) {
        auto *card = new presentation::VeltraCard(body);
        card->setObjectName(QStringLiteral("operatorAppearance"));
        auto *cardLayout = new QVBoxLayout(card->body());
        // Pairs each switch with the controller method that stores it, so one loop can build and
        // connect them all. A new switch needs an entry with a setter that takes a bool.
        struct Switch { const char *title; const char *hint; bool value; void (theme::AppearanceController::*set)(bool); };
        const Switch switches[] = {
            {"Golden enterprise accent", "Gold borders, KPI highlights, brand moments", current.goldMode,
             &theme::AppearanceController::setGoldMode},
            {"Collapsed sidebar by default", "Icon rail for dense desktop layouts", current.sidebarCollapsed,
             &theme::AppearanceController::setSidebarCollapsed},
            {"Dense cards", "Tighter KPI and table spacing", current.denseCards, &theme::AppearanceController::setDenseCards},
            {"Motion & micro-interactions", "Page fades, card entrances, shimmer", current.animationsEnabled,
             &theme::AppearanceController::setAnimationsEnabled},
        };
        for (const Switch &sw : switches) {
            // "&" would become a keyboard mnemonic.
            auto *box = new QCheckBox(QString::fromUtf8(sw.title).replace(QLatin1Char('&'), QStringLiteral("&&")), card);
            // Must come before the connect below: toggled also fires on setChecked, and the
            // initial value would otherwise be sent back to the controller as if the user had
            // changed it.
            box->setChecked(sw.value);
            box->setToolTip(QString::fromUtf8(sw.hint));
            auto *hint = new QLabel(QString::fromUtf8(sw.hint), card);
            hint->setEnabled(false);
            // Copied out of the entry because the switches array ends with this block, while the
            // handler lives as long as the checkbox.
            const auto setter = sw.set;
            connect(box, &QCheckBox::toggled, this, [&controller, setter](bool on) { (controller.*setter)(on); });
            cardLayout->addWidget(box);
            cardLayout->addWidget(hint);
        }
        cardLayout->addWidget(section(QStringLiteral("Brand preview"), card));
        auto *brand = new QLabel(QStringLiteral("<b>Veltra School ERP</b><br>Premium · Minimal · Enterprise"), card);
        cardLayout->addWidget(brand);
        auto *note = new QLabel(QStringLiteral("Logo URL & multi-school branding can be wired to school profile documents "
                                               "without schema breaking changes."),
                                card);
        note->setWordWrap(true);
        cardLayout->addWidget(note);
        card->setMaximumWidth(720);
        layout->addWidget(card);
    }
    layout->addStretch(1);
    frame->setBody(body);
}

// Builds the backup page, or an "Access denied" notice for users without the right to manage
// settings. In the denied case it returns before the buttons, spinner and status label are
// created, which is why the other methods test m_backup or m_status before they use them.
BackupRestoreScreen::BackupRestoreScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("BackupRestoreScreen"));
    // The question is held in a replaceable callable. startRestore passes it the full message and
    // goes on to write only when it returns true.
    confirmRestore = [](QWidget *parentWidget, const QString &message) {
        return presentation::ConfirmDialog::ask(parentWidget, QStringLiteral("Restore backup?"), message,
                                                QStringLiteral("Restore"), QStringLiteral("Cancel"), true);
    };
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Backup & Restore"));

    if (!mayBackUp(signedInUser(container))) {
        auto *empty = new presentation::ErpEmptyState(presentation::icons::kVerifiedUser, QStringLiteral("Access denied"),
                                                      QStringLiteral("Backup and restore need administrator access."), frame);
        empty->setObjectName(QStringLiteral("backupAccessDenied"));
        frame->setBody(empty);
        return;
    }

    auto *card = new presentation::VeltraCard(frame);
    auto *layout = new QVBoxLayout(card->body());
    layout->addWidget(section(QStringLiteral("Database Management"), card));
    auto *description = new QLabel(
        QStringLiteral("Back up every record of this school (students, families, staff, classes and sections, "
                       "attendance, homework, examinations, fees with receipts and refunds, the accounts, library "
                       "loans and the other modules' records) into a JSON file in your documents folder, or "
                       "restore them from such a file. A restore shows what it will write and asks first."),
        card);
    description->setWordWrap(true);
    layout->addWidget(description);
    auto *leftOut = new QLabel(kBackupLeftOut, card);
    leftOut->setObjectName(QStringLiteral("backupLeftOut"));
    leftOut->setProperty("kitText", QStringLiteral("muted"));
    leftOut->setWordWrap(true);
    layout->addWidget(leftOut);
    auto *buttons = new QHBoxLayout();
    m_backup = new QPushButton(QStringLiteral("Backup Database"), card);
    m_backup->setObjectName(QStringLiteral("backupButton"));
    m_backup->setProperty("kind", QStringLiteral("primary"));
    m_restore = new QPushButton(QStringLiteral("Restore Database"), card);
    m_restore->setObjectName(QStringLiteral("restoreButton"));
    m_spinner = new presentation::KitSpinner(28, card);
    m_spinner->hide();
    buttons->addWidget(m_backup);
    buttons->addWidget(m_restore);
    buttons->addWidget(m_spinner);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_status = new QLabel(card);
    m_status->setObjectName(QStringLiteral("backupStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->hide();
    layout->addWidget(m_status);

    auto *body = new QWidget(frame);
    auto *bodyLayout = new QVBoxLayout(body);
    card->setMaximumWidth(720);
    bodyLayout->addWidget(card);
    bodyLayout->addStretch(1);
    frame->setBody(body);

    connect(m_backup, &QPushButton::clicked, this, &BackupRestoreScreen::startBackup);
    connect(m_restore, &QPushButton::clicked, this, [this] {
        // The file dialog is awaited, and the screen may be destroyed before it answers; the
        // QPointer then becomes null, where a captured this would dangle.
        QPointer<BackupRestoreScreen> self(this);
        auto dialogs = m_container.read(presentation::fileDialogsProvider);
        // Where backups are written: the documents folder.
        const auto exporter = m_container.read(reports::exportServiceProvider);
        // Without an export service the folder is empty and the dialog gets no starting directory
        // from here.
        const QString documents = exporter ? exporter->documentsFolder() : QString();
        // The coroutine receives its state as parameters and captures nothing. Parameters are
        // copied into the coroutine's frame, whereas captures would live in the temporary lambda
        // object, which is gone once the coroutine first suspends.
        fireAndForget(
            [](QPointer<BackupRestoreScreen> self, std::shared_ptr<platform::FileDialogs> dialogs,
               QString documents) -> QCoro::Task<> {
                platform::FileDialogOptions options;
                options.title = QStringLiteral("Restore Database");
                options.directory = documents;
                options.nameFilters = {QStringLiteral("Backup files (*.json)")};
                const auto picked = co_await dialogs->openFiles(options, false);
                // The order matters: self is tested before anything else, and the result before
                // its first entry is read. With no file chosen the run ends without a message, and
                // as the screen has not been marked busy yet there is nothing to undo.
                if (!self || !picked || picked->isEmpty() || picked->first().isEmpty()) {
                    co_return;
                }
                // The buttons stay enabled while the dialog is open, so startRestore checks m_busy
                // again and ignores the file if another run has begun meanwhile.
                self->startRestore(picked->first());
            }(self, dialogs, documents),
            QStringLiteral("restore pick"));
    });
}

// Empty when there is no status yet, and also on the denied page, which has no status label.
QString BackupRestoreScreen::statusText() const
{
    return m_status ? m_status->text() : QString();
}

// Swaps the two buttons for the spinner and back. Testing m_backup covers all three widgets
// because the constructor creates them together. Each way out of a run that still has its screen
// must call this with false, or the buttons stay hidden and later runs are refused.
void BackupRestoreScreen::setBusy(bool busy)
{
    m_busy = busy;
    if (m_backup) {
        m_backup->setVisible(!busy);
        m_restore->setVisible(!busy);
        m_spinner->setVisible(busy);
    }
}

// setStatus writes fixed colour values into a style sheet, which do not follow a new theme by
// themselves. Setting the same text again recomputes them.
void BackupRestoreScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The tint follows the theme.
    if (event->type() == QEvent::PaletteChange && m_status && !m_inTint) {
        // Restyling can itself raise a palette change; the flag keeps such a nested event from
        // starting the work again.
        m_inTint = true;
        setStatus(m_status->text());
        m_inTint = false;
    }
}

// Shows the text in a tinted box, or hides the label when the text is empty. The colour is read
// from the wording, so a message about a failure must contain "failed" or "Error" in exactly that
// case. "Restore failed: ..." turns out in the danger colours, while "Starting restore..." and
// "Restore cancelled. ..." get the success colours.
void BackupRestoreScreen::setStatus(const QString &status)
{
    if (!m_status) {
        return;
    }
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    const bool failed = status.contains(QLatin1String("failed")) || status.contains(QLatin1String("Error"));
    m_status->setProperty("tone", failed ? QStringLiteral("error") : QStringLiteral("success"));
    const auto &tokens = theme::AppTheme::current().extension;
    const QColor strong = failed ? tokens.danger : tokens.success;
    const QColor tint = failed ? tokens.dangerTint : tokens.successTint;
    // In the dark theme the text takes the normal window text colour, and the border and tint
    // alone carry the tone; in the light theme the text has the strong colour too.
    const QColor text = theme::AppTheme::current().isDark() ? palette().color(QPalette::WindowText) : strong;
    // HexArgb keeps the alpha of the tint; a plain name() would drop it and paint a translucent
    // tint as solid.
    m_status->setStyleSheet(QStringLiteral("QLabel{background:%1;color:%2;border:1px solid %3;border-radius:8px;padding:10px;}")
                                .arg(tint.name(QColor::HexArgb), text.name(), strong.name()));
}

namespace {

// Makes a new service for each run, with the cloud access and documents folder valid at that
// moment. The time is passed as a function, so the service gets the current milliseconds whenever
// it asks, not the time of its creation.
SchoolBackupService backupService(providers::ProviderContainer &container)
{
    const auto exporter = container.read(reports::exportServiceProvider);
    return SchoolBackupService(container.read(reports::reportsCloudProvider),
                               exporter ? exporter->documentsFolder() : QString(),
                               [] { return Clock::instance().now().toMSecsSinceEpoch(); });
}

} // namespace

// Does nothing while a run is in progress or when the page was denied. Otherwise it marks the
// screen busy before the coroutine starts, so that a second click finds m_busy set, and releases
// it once the result is shown.
void BackupRestoreScreen::startBackup()
{
    if (m_busy || !m_backup) {
        return;
    }
    setBusy(true);
    // Shared so that the coroutine owns the service through its parameter. The service then
    // outlives this method and even the screen, and a backup under way can go on after the screen
    // is closed.
    auto service = std::make_shared<SchoolBackupService>(backupService(m_container));
    const auto user = signedInUser(m_container);
    fireAndForget(
        [](QPointer<BackupRestoreScreen> self, std::shared_ptr<SchoolBackupService> service,
           std::optional<auth::AppUser> user) -> QCoro::Task<> {
            // Progress handler for the service. It holds its own QPointer, so reports that arrive
            // after the screen has closed are dropped.
            auto status = [self](const QString &text) {
                if (self) {
                    self->setStatus(text);
                }
            };
            const auto written = co_await service->backup(user, status);
            // The screen may have gone during the wait. There is then no label to write to and no
            // busy state to reset.
            if (!self) {
                co_return;
            }
            // On success the message names the file and, on a second line, the counts of what it
            // holds. On failure the word "failed" also selects the error colours in setStatus.
            self->setStatus(written ? QStringLiteral("Backup completed successfully! Saved to ") + written->path
                                          + QStringLiteral("\n") + SchoolBackupService::summary(written->counts)
                                    : QStringLiteral("Backup failed: ") + written.error().message());
            self->setBusy(false);
        }(QPointer<BackupRestoreScreen>(this), service, user),
        QStringLiteral("school backup"));
}

// Runs in three steps: plan the restore from the file's bytes, ask the user with the plan's
// figures, then write. It refuses to start under the same conditions as startBackup, and each
// early end with the screen still open sets a status and clears the busy state.
void BackupRestoreScreen::startRestore(const QString &path)
{
    if (m_busy || !m_backup) {
        return;
    }
    setBusy(true);
    auto service = std::make_shared<SchoolBackupService>(backupService(m_container));
    const auto user = signedInUser(m_container);
    fireAndForget(
        [](QPointer<BackupRestoreScreen> self, std::shared_ptr<SchoolBackupService> service,
           std::optional<auth::AppUser> user, QString path) -> QCoro::Task<> {
            // A QCoro task runs at once up to its first co_await, so self is still the calling
            // screen here and needs no test until the plan has been awaited.
            self->setStatus(QStringLiteral("Starting restore..."));
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                self->setStatus(QStringLiteral("Restore failed: ") + file.errorString());
                self->setBusy(false);
                co_return;
            }
            // The whole file is held in memory, as the plan is made from the complete content.
            const QByteArray bytes = file.readAll();
            auto plan = co_await service->planRestore(user, bytes);
            if (!self) {
                co_return;
            }
            if (!plan) {
                self->setStatus(QStringLiteral("Restore failed: ") + plan.error().message());
                self->setBusy(false);
                co_return;
            }
            // A school without a name in the plan is called "this school", so the question never
            // shows an empty name.
            const QString into = plan->into.name.isEmpty() ? QStringLiteral("this school") : plan->into.describe();
            // Another school's backup (a school whose back end was lost) is named as the office knows it; a school
            // made again under the same name and code is said to be so.
            QString whose;
            // Stays empty for the school's own backup, so the question below then starts directly
            // with "Restore ...".
            if (plan->otherSchool) {
                // The "made again" text needs a name for the current school as well as equal
                // names, because it prints that single name for both. Otherwise the file's school
                // and the current one are named separately.
                whose = plan->sameNamed() && !plan->into.name.isEmpty()
                    ? QStringLiteral("This file is the backup of %1 as it was before the school was made again (it was "
                                     "kept under an earlier record of the school). Its records will be restored as records "
                                     "of the school as it is now.")
                          .arg(into)
                    : QStringLiteral("This file is the backup of another school: %1. Its records will be restored as "
                                     "records of %2.")
                          .arg(plan->from.describe(), into);
                // Added for both wordings, since in either case the records come from a different
                // school record and the receipts may need new numbers.
                whose += QStringLiteral(" This school keeps its own profile, settings, payment settings and tenant; its "
                                        "records and receipts are not overwritten, and the file's receipts whose numbers "
                                        "this school has already issued are numbered after this school's.\n\n");
            }
            // arg applies to the literal alone, not to whose, so a percent sign in a school's name
            // there is left untouched. The first arg fills %1 with the number of entries; the
            // second call fills %2 to %6 in one pass, so a file name containing "%3" is not
            // replaced in turn.
            const QString message = whose
                + QStringLiteral("Restore %1 records from \"%2\" into %3? The school as it is now "
                                 "is backed up first. %4; fees paid, discounts, fines, copies on the shelf and open loans "
                                 "are counted again from the records.%5\n\nThe file holds %6")
                      .arg(plan->entries.size())
                      .arg(QFileInfo(path).fileName(), into,
                           plan->otherSchool ? QStringLiteral("Records this school holds are kept as they are")
                                             : QStringLiteral("Records with the same id are updated with the backup's values"),
                           plan->skipped > 0 ? QStringLiteral(" Skipped: %1.").arg(plan->skips.describe()) : QString(),
                           SchoolBackupService::summary(SchoolBackupService::countsOf(*plan)));
            // Last point at which the user can stop. A refusal reports that nothing was written
            // and brings the buttons back.
            if (!self->confirmRestore(self, message)) {
                self->setStatus(QStringLiteral("Restore cancelled. Nothing was written."));
                self->setBusy(false);
                co_return;
            }
            // Set after the user has agreed to a question that named the other school, so the
            // service learns that this was confirmed. For the school's own backup it remains
            // false.
            plan->otherSchoolConfirmed = plan->otherSchool;
            auto status = [self](const QString &text) {
                if (self) {
                    self->setStatus(text);
                }
            };
            // The plan is moved into the service and must not be read afterwards; the messages
            // below take their figures from outcome.
            const auto outcome = co_await service->restore(user, std::move(*plan), status);
            if (!self) {
                co_return;
            }
            QString done;
            if (outcome) {
                // The sentence is put together in parts. With 120 restored and 3 skipped it reads
                // "Restored 120 records, skipped 3", then the reasons in brackets, then the full
                // stop; with none skipped the brackets are left out.
                done = QStringLiteral("Restore completed successfully! Restored %1 records, skipped %2")
                           .arg(outcome->restored)
                           .arg(outcome->skipped);
                // What was skipped, and why.
                if (outcome->skipped > 0) {
                    done += QStringLiteral(" (") + outcome->skips.describe() + QLatin1Char(')');
                }
                done += QStringLiteral(". ");
                if (outcome->renumbered > 0) {
                    // The arg belongs to the plural text alone, as the singular has no marker to
                    // fill. Nothing is said when no receipt was renumbered.
                    done += outcome->renumbered == 1
                        ? QStringLiteral("1 receipt or refund note of the file was numbered after this school's. ")
                        : QStringLiteral("%1 receipts and refund notes of the file were numbered after this school's. ")
                              .arg(outcome->renumbered);
                }
                // Tells the user which backup holds the school as it was before this restore.
                done += QStringLiteral("The pre-restore backup is %1.").arg(outcome->preRestoreBackup);
            } else {
                done = QStringLiteral("Restore failed: ") + outcome.error().message();
            }
            // Success and failure meet here, so the result is shown and the buttons return in both
            // cases.
            self->setStatus(done);
            self->setBusy(false);
        }(QPointer<BackupRestoreScreen>(this), service, user, path),
        QStringLiteral("school restore"));
}

} // namespace veltra::settings
