/*
 * Shows the school profile and the general settings on two screens and lets users with the right
 * edit them in dialogs. Each screen listens to a provider, and showState picks the spinner, a
 * message or the content from its state. A dialog keeps the record as it was when opened; save
 * sends that copy and the edited one to a SchoolSettingsWriter. Success invalidates the provider,
 * and the listener then redraws the screen. Replies arrive later, so they reach screen and dialog
 * through QPointers.
 */
#include "features/settings/presentation/school_profile_screen.h"

#include "core/presentation/data_list.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "features/reports/presentation/report_providers.h"
#include "features/settings/data/school_settings_writer.h"
#include "features/tasks/data/task_data_providers.h"
#include "veltra/foundation/async_utils.h"

#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::settings {

namespace {

// This is also the argument of settingsListProvider: listening, reading and invalidating must use
// the same category to reach the same list.
const QString kGeneralCategory = QStringLiteral("General");
constexpr int kSettingsContentWidth = 600;

// Settings are changed by those who manage them; the access rules refuse everybody else as well.
bool settingsEditAllowed(providers::ProviderContainer &container)
{
    // With nobody signed in the answer is no. Both screens ask once, in their constructor, so a
    // right granted or withdrawn later shows only on a newly built screen.
    const auto user = container.read(auth::authProvider).user();
    return user && user->hasPermission(auth::AppPermission::settingsManage);
}

std::shared_ptr<SchoolSettingsWriter> settingsWriterFor(providers::ProviderContainer &container)
{
    // Built anew for each save, so the store and school id are those in force at that moment. The
    // callers let go of the writer right after starting the task, which works because the writer's
    // coroutines copy what they need first.
    return std::make_shared<SchoolSettingsWriter>(container.read(reports::reportsCloudProvider),
                                                  container.read(reports::reportsSchoolIdProvider));
}

// A page that holds `content` at most 600 wide, centred at the top.
QWidget *settingsNarrowPage(QWidget *content, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    content->setMaximumWidth(kSettingsContentWidth);
    row->addStretch();
    // Stretch 1 lets the content take spare width first, up to its maximum, and the two side
    // stretches share the rest: at 1000 wide the content gets 600 and each side 200.
    row->addWidget(content, 1, Qt::AlignTop);
    row->addStretch();
    return page;
}

QWidget *settingsSpinnerPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(new presentation::KitSpinner(32, page), 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QLabel *settingsMessageLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Selectable, so that an error message can be copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

presentation::ScreenFrame *settingsFrameFor(QWidget *screen, const QString &title)
{
    auto *frame = new presentation::ScreenFrame(title, screen);
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    return frame;
}

// Ties a caption to the profile member it shows, so that the constructor and showState walk the
// same table. The caption is also the end of the value label's object name, as in
// "profileValue_Address"; changing it changes the name that rowValue's callers must ask for. It is
// read as Latin-1.
struct SchoolProfileRow
{
    const char *label;
    QString SchoolProfile::*field;
};

const SchoolProfileRow kSchoolProfileRows[] = {
    {"Institution Name", &SchoolProfile::name},
    {"Registration Number", &SchoolProfile::registrationNumber},
    {"Address", &SchoolProfile::address},
    {"Contact Email", &SchoolProfile::contactEmail},
    {"Contact Phone", &SchoolProfile::contactPhone},
};

} // namespace

// ---------------------------------------------------------------------------------------------------------

SchoolProfileScreen::SchoolProfileScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_mayEdit(settingsEditAllowed(container))
{
    setObjectName(QStringLiteral("SchoolProfileScreen"));
    auto *frame = settingsFrameFor(this, QStringLiteral("School Profile"));
    // Only invalidates; the redraw comes through the listener set up at the end of the
    // constructor.
    frame->setRefreshAction([this] { m_container.invalidate(schoolProfileProvider); });

    auto *body = new QWidget(frame);
    m_stack = new QStackedLayout(body);
    // The spinner has to be the first page, because showState selects it by index 0. The other
    // pages are selected by pointer.
    m_stack->addWidget(settingsSpinnerPage(body));
    m_error = settingsMessageLabel(QStringLiteral("profileError"), body);
    m_stack->addWidget(m_error);

    auto *card = new presentation::VeltraCard(body);
    card->setPadding(24);
    QWidget *content = card->body();
    auto *cardLayout = new QVBoxLayout(content);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    auto *rows = new QFormLayout;
    rows->setLabelAlignment(Qt::AlignLeft);
    rows->setHorizontalSpacing(24);
    rows->setVerticalSpacing(14);
    for (const SchoolProfileRow &row : kSchoolProfileRows) {
        auto *label = new QLabel(QString::fromLatin1(row.label), content);
        label->setObjectName(QStringLiteral("profileLabel"));
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        auto *value = new QLabel(content);
        // showState and rowValue find the label again by this name; no pointer to it is kept.
        value->setObjectName(QStringLiteral("profileValue_") + QString::fromLatin1(row.label));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addRow(label, value);
    }
    cardLayout->addLayout(rows);
    // Without the right no button is made. openEditDialog checks m_mayEdit again, since it can be
    // called without the button.
    if (m_mayEdit) {
        m_edit = new presentation::VeltraPrimaryButton(QStringLiteral("Edit Profile"), content);
        m_edit->setObjectName(QStringLiteral("editProfileButton"));
        m_edit->setFullWidth(true);
        cardLayout->addSpacing(12);
        cardLayout->addWidget(m_edit);
        connect(m_edit, &QPushButton::clicked, this, [this] { openEditDialog(); });
    }
    // The page around the card is kept, not the card, because the stack can only switch to widgets
    // added to it directly.
    m_details = settingsNarrowPage(card, body);
    m_stack->addWidget(m_details);
    frame->setBody(body);

    QPointer<SchoolProfileScreen> self(this);
    // Listening starts last: showState uses the stack, the error label and the value labels, so
    // they must exist before the first call.
    m_subscriptions.push_back(m_container.listen(
        schoolProfileProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showState();
            }
        },
        providers::ListenOptions {true}));
}

SchoolProfileScreen::~SchoolProfileScreen() = default;

void SchoolProfileScreen::showState()
{
    const auto state = m_container.read(schoolProfileProvider);
    // During a reload the earlier values stay on screen, so a refresh does not flash the spinner.
    // A reload that ends in an error does replace them with the message.
    if (state.isData() || (state.isLoading() && state.hasValue())) {
        const SchoolProfile &profile = *state.valueOrPrevious();
        for (const SchoolProfileRow &row : kSchoolProfileRows) {
            if (auto *value = findChild<QLabel *>(QStringLiteral("profileValue_") + QString::fromLatin1(row.label))) {
                value->setText(profile.*row.field);
            }
        }
        m_stack->setCurrentWidget(m_details);
    } else if (state.hasError()) {
        m_error->setText(QStringLiteral("Error: ") + state.error()->message());
        m_stack->setCurrentWidget(m_error);
    } else {
        m_stack->setCurrentIndex(0);
    }
}

QString SchoolProfileScreen::rowValue(const QString &label) const
{
    // The label is a caption from kSchoolProfileRows, such as "Address"; an unknown one gives an
    // empty string.
    const auto *value = findChild<QLabel *>(QStringLiteral("profileValue_") + label);
    return value ? value->text() : QString();
}

QString SchoolProfileScreen::errorText() const
{
    // The label keeps its last text after the screen moves on, so the text counts only while the
    // error page is showing.
    return m_stack->currentWidget() == m_error ? m_error->text() : QString();
}

presentation::FormDialog *SchoolProfileScreen::openEditDialog()
{
    const auto state = m_container.read(schoolProfileProvider);
    // A value kept from before a reload is enough to open the dialog; with no value at all there
    // is nothing to edit, and the answer is null.
    if (!m_mayEdit || !state.valueOrPrevious()) {
        return nullptr;
    }
    // A copy, not a reference into the provider: it is the baseline the save is compared with, and
    // a refresh while the dialog is open must not move it.
    const SchoolProfile profile = *state.valueOrPrevious();
    auto *dialog = new presentation::FormDialog(QStringLiteral("Edit Profile"), this);
    dialog->setObjectName(QStringLiteral("editProfileDialog"));
    // The dialog deletes itself once closed, so the returned pointer is good only until then, and
    // save has to watch it with a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(460);
    auto *form = dialog->form();
    // The field ids given here are the ones save looks up. An id that differs between the two
    // would read as empty text and be saved as a cleared field.
    form->addTextField(QStringLiteral("name"), QStringLiteral("Name"),
                       presentation::requiredField(QStringLiteral("Name is required")))
        ->setText(profile.name);
    form->addTextField(QStringLiteral("registrationNumber"), QStringLiteral("Registration Number"))
        ->setText(profile.registrationNumber);
    form->addTextField(QStringLiteral("address"), QStringLiteral("Address"))->setText(profile.address);
    form->addTextField(QStringLiteral("email"), QStringLiteral("Email"))->setText(profile.contactEmail);
    form->addTextField(QStringLiteral("phone"), QStringLiteral("Phone"))->setText(profile.contactPhone);
    // Comes after the fields are filled, so that the prefilled texts are not taken for the user's
    // changes.
    form->markClean();
    connect(form, &presentation::FormView::saveRequested, dialog, [this, dialog, profile] { save(dialog, profile); });
    connect(form, &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    // Returns at once instead of waiting for the user; the outcome arrives through the signals
    // connected above.
    dialog->open();
    return dialog;
}

void SchoolProfileScreen::save(presentation::FormDialog *dialog, const SchoolProfile &opened)
{
    // Starting from the opened profile carries over the id and logoUrl, which the form has no
    // fields for.
    SchoolProfile profile = opened;
    const QMap<QString, QString> values = dialog->form()->values();
    profile.name = values.value(QStringLiteral("name"));
    profile.registrationNumber = values.value(QStringLiteral("registrationNumber"));
    profile.address = values.value(QStringLiteral("address"));
    profile.contactEmail = values.value(QStringLiteral("email"));
    profile.contactPhone = values.value(QStringLiteral("phone"));
    // Clears the message of an earlier failed attempt before trying again. Each outcome that finds
    // the dialog still there must switch the saving state off, or the form would stay in it.
    dialog->form()->setFormError({});
    dialog->form()->setSaving(true);
    QPointer<SchoolProfileScreen> self(this);
    QPointer<presentation::FormDialog> open(dialog);
    // The writer takes both profiles by value, so the task does not depend on `opened`, which
    // belongs to the dialog's connection and goes away with it.
    fireAndForget(settingsWriterFor(m_container)->updateSchoolProfileFrom(opened, profile), QStringLiteral("SchoolProfile"), this,
                  [self, open](const Result<SchoolProfile> &saved) {
                      if (!self) {
                          return;
                      }
                      // On failure the dialog stays open with what was typed, so the user can read
                      // the reason and try again or cancel.
                      if (!saved) {
                          if (open) {
                              open->form()->setSaving(false);
                              open->form()->setFormError(saved.error().message());
                          }
                          return;
                      }
                      if (open) {
                          open->form()->setSaving(false);
                          open->accept();
                      }
                      presentation::Toast::show(self, QStringLiteral("Profile updated successfully."),
                                                presentation::ToastKind::success);
                      // Done even if the dialog has been closed meanwhile: the data was saved, so
                      // the screen has to read it again.
                      self->m_container.invalidate(schoolProfileProvider);
                  });
}

// ---------------------------------------------------------------------------------------------------------

GeneralSettingsScreen::GeneralSettingsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_mayEdit(settingsEditAllowed(container))
{
    setObjectName(QStringLiteral("GeneralSettingsScreen"));
    auto *frame = settingsFrameFor(this, QStringLiteral("App Settings"));
    frame->setRefreshAction([this] { m_container.invalidate(settingsListProvider(kGeneralCategory)); });

    auto *body = new QWidget(frame);
    m_stack = new QStackedLayout(body);
    // The order of the pages matters: showState selects the spinner as index 0 and the list as
    // index 2, with the message page between them.
    m_stack->addWidget(settingsSpinnerPage(body));
    m_message = settingsMessageLabel(QStringLiteral("settingsMessage"), body);
    m_stack->addWidget(m_message);

    QList<presentation::KitColumn> columns {{QStringLiteral("Key")}, {QStringLiteral("Value")}};
    // The edit column and the extra cell in showState depend on the same flag; changing one
    // without the other leaves rows and columns of different lengths.
    if (m_mayEdit) {
        columns.append({QString(), Qt::AlignCenter, {}, [](const QVariant &) { return std::optional(theme::Accent::blue); }});
    }
    m_model = new presentation::KitTableModel(columns, this);
    m_list = new presentation::DataList(body);
    m_list->setObjectName(QStringLiteral("settingsList"));
    m_list->setModel(m_model);
    m_list->setEmptyState(presentation::icons::kSettings, QStringLiteral("No settings available."), QString());
    m_list->setReady();
    m_stack->addWidget(settingsNarrowPage(m_list, body));
    frame->setBody(body);

    connect(m_list->view(), &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        // The click reports a row of the view, while openEditDialog expects a row of the model,
        // hence the translation.
        openEditDialog(m_list->sourceRowAt(index.row()));
    });
    // If one gesture raises both this signal and the click above, m_editing turns the second call
    // away and only one dialog opens.
    connect(m_list, &presentation::DataList::rowActivated, this, [this](int row) { openEditDialog(row); });

    QPointer<GeneralSettingsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        settingsListProvider(kGeneralCategory),
        [self](const auto &, const auto &) {
            if (self) {
                self->showState();
            }
        },
        providers::ListenOptions {true}));
}

GeneralSettingsScreen::~GeneralSettingsScreen() = default;

void GeneralSettingsScreen::showState()
{
    const auto state = m_container.read(settingsListProvider(kGeneralCategory));
    if (state.isData() || (state.isLoading() && state.hasValue())) {
        const QList<AppSetting> &settings = *state.valueOrPrevious();
        // An empty list gets the message page, so that stateText can report it; errors use the
        // same label.
        if (settings.isEmpty()) {
            m_message->setText(QStringLiteral("No settings available."));
            m_stack->setCurrentWidget(m_message);
            return;
        }
        QList<QVariantList> rows;
        // Rows keep the order of the provider's list, and openEditDialog relies on it when it uses
        // one row number for both the table and the list.
        for (const AppSetting &setting : settings) {
            QVariantList row {setting.key, setting.value};
            if (m_mayEdit) {
                row.append(QStringLiteral("✎ Edit"));
            }
            rows.append(row);
        }
        m_model->setRows(rows);
        m_list->setReady();
        m_stack->setCurrentIndex(2);
    } else if (state.hasError()) {
        m_message->setText(QStringLiteral("Error: ") + state.error()->message());
        m_stack->setCurrentWidget(m_message);
    } else {
        m_stack->setCurrentIndex(0);
    }
}

QString GeneralSettingsScreen::stateText() const
{
    // Covers both the empty list and an error; while the spinner or the list is showing, the
    // answer is an empty string.
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

presentation::FormDialog *GeneralSettingsScreen::openEditDialog(int row)
{
    // One dialog at a time. A negative row, as for an index that maps to nothing, is refused here
    // as well.
    if (!m_mayEdit || m_editing || row < 0 || row >= m_model->rowCount()) {
        return nullptr;
    }
    // The setting as the dialog opens it: the save writes what changed from it.
    const auto listed = m_container.read(settingsListProvider(kGeneralCategory));
    // The list is read afresh and may be shorter than the table on screen: with five rows shown
    // and three settings left, row 4 passes the first check and is stopped by this one.
    if (!listed.valueOrPrevious() || row >= listed.valueOrPrevious()->size()) {
        return nullptr;
    }
    const AppSetting opened = listed.valueOrPrevious()->at(row);
    const QString key = m_model->row(row).at(0).toString();
    auto *dialog = new presentation::FormDialog(QStringLiteral("Edit ") + key, this);
    dialog->setObjectName(QStringLiteral("editSettingDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(420);
    dialog->form()->addTextField(QStringLiteral("value"), QStringLiteral("Value"))->setText(m_model->row(row).at(1).toString());
    dialog->form()->markClean();
    m_editing = true;
    QPointer<GeneralSettingsScreen> self(this);
    // Resets the flag when the dialog is deleted without having finished. That can also happen
    // while the screen itself is being torn down, when `self` is already null and the member must
    // not be touched.
    connect(dialog, &QObject::destroyed, this, [self] {
        if (self) {
            self->m_editing = false;
        }
    });
    // The usual way back: accepting or rejecting the dialog frees the screen for the next edit
    // without waiting for the deletion.
    connect(dialog, &QDialog::finished, this, [this] { m_editing = false; });
    // `opened` is captured by value, so each attempt to save from this dialog is compared with the
    // same starting value.
    connect(dialog->form(), &presentation::FormView::saveRequested, dialog,
            [this, dialog, opened] { save(dialog, opened); });
    connect(dialog->form(), &presentation::FormView::cancelRequested, dialog, &QDialog::reject);
    dialog->open();
    return dialog;
}

void GeneralSettingsScreen::save(presentation::FormDialog *dialog, const AppSetting &opened)
{
    AppSetting setting = opened;
    // writeSetting looks the document up by category, and a stored setting without one reads as
    // empty text, so the category this screen lists is filled in.
    if (setting.category.isEmpty()) {
        setting.category = kGeneralCategory;
    }
    setting.value = dialog->form()->values().value(QStringLiteral("value"));
    dialog->form()->setFormError({});
    dialog->form()->setSaving(true);
    QPointer<GeneralSettingsScreen> self(this);
    QPointer<presentation::FormDialog> open(dialog);
    // The temporary writer is gone after this statement; the task lives on with its own copies of
    // the store and school id.
    auto saving = settingsWriterFor(m_container)->updateSettingFrom(opened, setting);
    fireAndForget(std::move(saving), QStringLiteral("GeneralSettings"), this,
                  [self, open](const Result<AppSetting> &saved) {
                      if (!self) {
                          return;
                      }
                      if (!saved) {
                          if (open) {
                              open->form()->setSaving(false);
                              open->form()->setFormError(saved.error().message());
                          }
                          return;
                      }
                      if (open) {
                          open->form()->setSaving(false);
                          open->accept();
                      }
                      // The writer answers the setting it was given, so the toast names the value
                      // typed in this dialog.
                      presentation::Toast::show(self, saved->key + QStringLiteral(" updated to ") + saved->value,
                                                presentation::ToastKind::success);
                      self->m_container.invalidate(settingsListProvider(kGeneralCategory));
                  });
}

} // namespace veltra::settings
