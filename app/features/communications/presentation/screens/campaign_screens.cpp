#include "features/communications/presentation/screens/campaign_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/services/communication/campaign_repository.h"
#include "core/services/communication/communication_models.h"
#include "core/services/communication/communication_providers.h"
#include "core/session/auth_providers.h"
#include "features/communications/presentation/communication_providers.h"
#include "features/communications/presentation/screens/communication_display.h"
#include "features/communications/presentation/screens/communication_table_model.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace veltra::communications {

using communication::CampaignStatus;
using communication::CommunicationCampaign;
using communication::CommunicationCategory;
using communication::CommunicationChannel;
using communication::DeliveryStatus;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr int kCampaignToastMs = 4000;
const QString kCampaignDash = QStringLiteral("\u2014");

QLabel *campaignHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(16);
    label->setFont(font);
    return label;
}

QPushButton *campaignChip(const QString &label, QWidget *parent, bool checkable = true)
{
    auto *chip = new QPushButton(label, parent);
    chip->setCheckable(checkable);
    chip->setProperty("variant", QStringLiteral("chip"));
    if (!checkable) {
        chip->setFocusPolicy(Qt::NoFocus);
    }
    return chip;
}

QString campaignChannelLabels(const QList<CommunicationChannel> &channels)
{
    QStringList labels;
    for (const CommunicationChannel channel : channels) {
        labels << communicationChannelLabel(channel);
    }
    return labels.join(QStringLiteral(", "));
}

QString campaignErrorText(const std::optional<providers::AsyncError> &error)
{
    return error ? error->message() : QString();
}

QList<CommunicationCategory> allCategories()
{
    QList<CommunicationCategory> categories;
    for (int i = 0; i < communication::kCategoryCount; ++i) {
        categories << CommunicationCategory(i);
    }
    return categories;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

CommunicationCampaignsScreen::CommunicationCampaignsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("communicationCampaignsScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Campaigns"));
    auto *panes = new QWidget(frame);
    auto *panesLayout = new QHBoxLayout(panes);
    panesLayout->setContentsMargins(0, 0, 0, 0);

    auto *form = new QWidget;
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(24, 8, 24, 24);
    formLayout->setSpacing(10);
    auto *scroll = presentation::scrollArea(form, panes);
    const auto addField = [this, formLayout, form](const QString &key, const QString &label) {
        auto *f = new presentation::VeltraTextField(label, form);
        f->setObjectName(QStringLiteral("campaign_") + key);
        formLayout->addWidget(f);
        m_fields.emplace_back(key, f);
        return f;
    };
    addField(QStringLiteral("title"), QStringLiteral("Title"))->setRequired(true);
    addField(QStringLiteral("body"), QStringLiteral("Body"))->setRequired(true);
    auto *choices = new presentation::ResponsiveFormRow(form);
    m_category = new QComboBox(form);
    m_category->setObjectName(QStringLiteral("campaignCategory"));
    for (const CommunicationCategory category : allCategories()) {
        m_category->addItem(communication::CommunicationCategoryX::displayLabel(category), int(category));
    }
    m_category->setCurrentIndex(m_category->findData(int(CommunicationCategory::announcement)));
    m_priority = new QComboBox(form);
    m_priority->setObjectName(QStringLiteral("campaignPriority"));
    m_priority->addItems({QStringLiteral("Normal"), QStringLiteral("High"), QStringLiteral("Emergency")});
    for (const auto &[label, box] : {std::pair<QString, QComboBox *> {QStringLiteral("Category"), m_category},
                                     std::pair<QString, QComboBox *> {QStringLiteral("Priority"), m_priority}}) {
        auto *cell = new QWidget(choices);
        auto *cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        auto *caption = new QLabel(label, cell);
        caption->setProperty("kitText", QStringLiteral("muted"));
        caption->setBuddy(box);
        cellLayout->addWidget(caption);
        cellLayout->addWidget(box);
        choices->addWidget(cell);
    }
    formLayout->addWidget(choices);

    formLayout->addWidget(campaignHeading(QStringLiteral("Channels"), form));
    auto *channelRow = new QHBoxLayout;
    for (const CommunicationChannel channel : communication::kAllChannels) {
        auto *chip = campaignChip(communicationChannelLabel(channel), form);
        chip->setObjectName(QStringLiteral("campaignChannel") + communication::channelName(channel));
        chip->setChecked(channel == CommunicationChannel::fcm);
        connect(chip, &QPushButton::toggled, this, [this, channel](bool on) {
            m_channels.removeAll(channel);
            if (on) {
                m_channels.append(channel);
            }
        });
        channelRow->addWidget(chip);
        m_channelChips.emplace_back(channel, chip);
    }
    m_channels = {CommunicationChannel::fcm};
    channelRow->addStretch(1);
    formLayout->addLayout(channelRow);

    formLayout->addWidget(campaignHeading(QStringLiteral("Audience roles"), form));
    auto *roleRow = new QHBoxLayout;
    for (const QString &role : {QStringLiteral("student"), QStringLiteral("parent"), QStringLiteral("teacher"),
                                QStringLiteral("staff"), QStringLiteral("schooladmin")}) {
        auto *chip = campaignChip(role, form);
        chip->setObjectName(QStringLiteral("campaignRole") + role);
        connect(chip, &QPushButton::toggled, this, [this, role](bool on) {
            m_roles.removeAll(role);
            if (on) {
                m_roles.append(role);
            }
        });
        roleRow->addWidget(chip);
        m_roleChips.emplace_back(role, chip);
    }
    roleRow->addStretch(1);
    formLayout->addLayout(roleRow);
    addField(QStringLiteral("classIds"), QStringLiteral("Class IDs (comma-separated)"));
    addField(QStringLiteral("sectionIds"), QStringLiteral("Section IDs (comma-separated)"));
    addField(QStringLiteral("userIds"), QStringLiteral("User IDs (comma-separated)"));

    auto *scheduleRow = new QHBoxLayout;
    m_scheduleLabel = new QLabel(QStringLiteral("No schedule"), form);
    m_scheduleLabel->setObjectName(QStringLiteral("campaignSchedule"));
    auto *pick = new QPushButton(QStringLiteral("Pick schedule"), form);
    pick->setObjectName(QStringLiteral("campaignPickSchedule"));
    pick->setProperty("variant", QStringLiteral("text"));
    connect(pick, &QPushButton::clicked, this, [this] { pickSchedule(); });
    scheduleRow->addWidget(m_scheduleLabel, 1);
    scheduleRow->addWidget(pick);
    formLayout->addLayout(scheduleRow);

    auto *buttons = new QHBoxLayout;
    const auto addButton = [this, buttons](QPushButton *b, const QString &label, CampaignStatus status) {
        b->setObjectName(QStringLiteral("campaign") + QString(label).remove(QLatin1Char(' ')));
        buttons->addWidget(b);
        m_buttons.emplace_back(label, b);
        connect(b, &QPushButton::clicked, this, [this, status] { save(status); });
    };
    addButton(new presentation::VeltraPrimaryButton(QStringLiteral("Save Draft"), form), QStringLiteral("Save Draft"),
              CampaignStatus::draft);
    addButton(new QPushButton(QStringLiteral("Schedule"), form), QStringLiteral("Schedule"), CampaignStatus::scheduled);
    auto *sendNow = new QPushButton(QStringLiteral("Send Now"), form);
    sendNow->setProperty("variant", QStringLiteral("chip"));
    addButton(sendNow, QStringLiteral("Send Now"), CampaignStatus::sending);
    buttons->addStretch(1);
    formLayout->addLayout(buttons);
    formLayout->addStretch(1);

    auto *divider = new QFrame(panes);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    m_list = new presentation::ActionList(
        {{QStringLiteral("Title")}, {QStringLiteral("Status \u00b7 Category")}, {QStringLiteral("Channels")}}, panes);
    m_list->setObjectName(QStringLiteral("campaignList"));
    m_list->setEmptyState(presentation::icons::kCampaign, QStringLiteral("No campaigns"), QString());
    m_list->list()->setColumnWidth(0, 200);
    m_list->list()->setColumnWidth(1, 180);
    m_list->addRowAction(
        QStringLiteral("Send"), QStringLiteral("campaignDispatch"),
        [this](int row) {
            return !m_busy && row >= 0 && row < m_campaigns.size() && m_campaigns[row].status == CampaignStatus::draft
                && !m_dispatching.contains(m_campaigns[row].id);
        },
        [this](int row) { dispatchRow(row); });
    panesLayout->addWidget(scroll, 5);
    panesLayout->addWidget(divider);
    panesLayout->addWidget(m_list, 4);
    frame->setBody(panes);
    m_list->setRows({}, {});

    QPointer<CommunicationCampaignsScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        communicationCampaignsProvider,
        [self](const auto &, const providers::AsyncValue<QList<CommunicationCampaign>> &next) {
            if (self) {
                self->showCampaigns(next.valueOr({}));
            }
        },
        providers::ListenOptions {true}));
}

CommunicationCampaignsScreen::~CommunicationCampaignsScreen() = default;

QStringList CommunicationCampaignsScreen::splitIds(const QString &text)
{
    QStringList ids;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString id = part.trimmed();
        if (!id.isEmpty()) {
            ids << id;
        }
    }
    return ids;
}

presentation::VeltraTextField *CommunicationCampaignsScreen::field(const QString &key) const
{
    for (const auto &[name, f] : m_fields) {
        if (name == key) {
            return f;
        }
    }
    return nullptr;
}

QPushButton *CommunicationCampaignsScreen::channelChip(CommunicationChannel channel) const
{
    for (const auto &[c, chip] : m_channelChips) {
        if (c == channel) {
            return chip;
        }
    }
    return nullptr;
}

QPushButton *CommunicationCampaignsScreen::roleChip(const QString &role) const
{
    for (const auto &[name, chip] : m_roleChips) {
        if (name == role) {
            return chip;
        }
    }
    return nullptr;
}

QPushButton *CommunicationCampaignsScreen::button(const QString &label) const
{
    for (const auto &[name, b] : m_buttons) {
        if (name == label) {
            return b;
        }
    }
    return nullptr;
}

void CommunicationCampaignsScreen::setSchedule(const QDateTime &at)
{
    m_scheduledAt = at;
    m_scheduleLabel->setText(QStringLiteral("Scheduled: ") + SafeDate::shownDateTime(at));
}

void CommunicationCampaignsScreen::pickSchedule()
{
    const QDateTime now = Clock::instance().now();
    const QDateTime start = now.addSecs(3600);
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("campaignSchedulePicker"));
    dialog.setWindowTitle(QStringLiteral("Pick schedule"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *calendar = new QCalendarWidget(&dialog);
    calendar->setMinimumDate(now.date());
    calendar->setMaximumDate(now.date().addDays(365));
    calendar->setSelectedDate(start.date());
    auto *time = new QTimeEdit(now.time(), &dialog);
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    layout->addWidget(calendar);
    layout->addWidget(time);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() == QDialog::Accepted) {
        const QTime chosen = time->time();
        setSchedule(QDateTime(calendar->selectedDate(), QTime(chosen.hour(), chosen.minute())));
    }
}

void CommunicationCampaignsScreen::save(CampaignStatus status)
{
    if (m_busy) {
        return;
    }
    const QString title = field(QStringLiteral("title"))->text().trimmed();
    const QString body = field(QStringLiteral("body"))->text().trimmed();
    if (title.isEmpty() || body.isEmpty()) {
        Toast::show(this, QStringLiteral("Title and body required"), ToastKind::error, kCampaignToastMs);
        return;
    }
    m_busy = true;
    m_list->refreshActions();
    const auto user = communicationSignedInUser(m_container);
    CommunicationCampaign campaign;
    const QString school = communicationScreenSchool(m_container);
    if (!school.isEmpty()) {
        campaign.schoolId = school;
    }
    campaign.title = title;
    campaign.body = body;
    campaign.category = CommunicationCategory(m_category->currentData().toInt());
    campaign.channels = m_channels;
    campaign.status = status;
    campaign.createdAt = Clock::instance().now();
    campaign.priority = m_priority->currentText();
    campaign.audienceRoles = m_roles;
    campaign.classIds = splitIds(field(QStringLiteral("classIds"))->text());
    campaign.sectionIds = splitIds(field(QStringLiteral("sectionIds"))->text());
    campaign.userIds = splitIds(field(QStringLiteral("userIds"))->text());
    if (status == CampaignStatus::scheduled) {
        campaign.scheduledAt = m_scheduledAt;
    }
    if (user) {
        campaign.createdBy = user->uid;
    }
    const auto repository = m_container.read(campaignRepositoryProvider);
    // The save, then for a campaign to send now its dispatch; answers the message to show and whether it failed.
    auto run = [](std::shared_ptr<communication::CampaignRepository> repository,
                  CommunicationCampaign campaign) -> QCoro::Task<std::pair<int, QString>> {
        // A campaign to send now is stored as a draft and claimed from it by its dispatch, as the row's Send does.
        const bool sendNow = campaign.status == CampaignStatus::sending || campaign.status == CampaignStatus::sent;
        CommunicationCampaign stored = campaign;
        if (sendNow) {
            stored.status = CampaignStatus::draft;
        }
        auto saved = co_await repository->save(stored);
        if (!saved) {
            co_return std::pair<int, QString> {0, saved.error().message()};
        }
        campaign.id = *saved;
        if (sendNow) {
            auto dispatched = co_await repository->dispatch(campaign);
            if (!dispatched) {
                co_return std::pair<int, QString> {1, QStringLiteral("Campaign failed: ") + dispatched.error().message()};
            }
        }
        co_return std::pair<int, QString> {2, QStringLiteral("Campaign ") + campaignStatusLabel(campaign.status).toLower()};
    };
    QPointer<CommunicationCampaignsScreen> self(this);
    fireAndForget(run(repository, campaign), QStringLiteral("CampaignSave"), this, [self](std::pair<int, QString> outcome) {
        if (!self) {
            return;
        }
        self->m_busy = false;
        self->m_list->refreshActions();
        // A failed save keeps the form; a saved campaign clears its title and body.
        if (outcome.first > 0) {
            self->field(QStringLiteral("title"))->setText(QString());
            self->field(QStringLiteral("body"))->setText(QString());
        }
        Toast::show(self, outcome.second, outcome.first == 2 ? ToastKind::success : ToastKind::error, kCampaignToastMs);
    });
}

void CommunicationCampaignsScreen::dispatchRow(int row)
{
    if (row < 0 || row >= m_campaigns.size() || m_campaigns[row].status != CampaignStatus::draft
        || m_dispatching.contains(m_campaigns[row].id)) {
        return;
    }
    const QString id = m_campaigns[row].id;
    m_dispatching << id;
    m_list->refreshActions();
    const auto repository = m_container.read(campaignRepositoryProvider);
    QPointer<CommunicationCampaignsScreen> self(this);
    fireAndForget(repository->dispatch(m_campaigns[row]), QStringLiteral("CampaignDispatch"), this,
                  [self, id](Result<void> dispatched) {
                      if (!self) {
                          return;
                      }
                      self->m_dispatching.removeAll(id);
                      self->m_list->refreshActions();
                      if (!dispatched) {
                          Toast::show(self, QStringLiteral("Campaign failed: ") + dispatched.error().message(),
                                      ToastKind::error, kCampaignToastMs);
                      }
                  });
}

void CommunicationCampaignsScreen::showCampaigns(const QList<CommunicationCampaign> &campaigns)
{
    m_campaigns = campaigns;
    QList<QVariantList> rows;
    QStringList ids;
    for (const CommunicationCampaign &campaign : campaigns) {
        rows << QVariantList {campaign.title,
                              campaignStatusLabel(campaign.status) + QStringLiteral(" \u00b7 ")
                                  + communication::CommunicationCategoryX::displayLabel(campaign.category),
                              campaignChannelLabels(campaign.channels)};
        ids << campaign.id;
    }
    m_list->setRows(rows, ids);
    m_list->refreshActions();
}

// ---------------------------------------------------------------------------------------------------------

CommunicationSearchScreen::CommunicationSearchScreen(providers::ProviderContainer &container,
                                                     CommunicationNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("communicationSearchScreen"));
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Search"));
    m_frame->enableSearch(QStringLiteral("Search communications"))->setObjectName(QStringLiteral("commsSearch"));
    connect(m_frame, &presentation::ScreenFrame::searchChanged, this, [this](const QString &text) { setQuery(text); });
    const auto addChip = [this](const QString &label, std::optional<CommunicationChannel> channel) {
        auto *chip = campaignChip(label, m_frame);
        chip->setObjectName(QStringLiteral("searchChip") + QString(label).remove(QLatin1Char(' ')));
        connect(chip, &QPushButton::clicked, this, [this, channel] { selectChannel(channel); });
        m_frame->addFilter(chip);
        m_chips.emplace_back(label, chip);
    };
    addChip(QStringLiteral("All channels"), std::nullopt);
    for (const CommunicationChannel channel : communication::kAllChannels) {
        addChip(communicationChannelLabel(channel), channel);
    }

    auto *body = new QWidget(m_frame);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(campaignHeading(QStringLiteral("Notices"), body));
    m_noticeModel = new CommunicationTableModel(
        {{QStringLiteral("Title")}, {QStringLiteral("Type \u00b7 Audience \u00b7 Date")}}, 0, this);
    m_notices = new presentation::DataList(body);
    m_notices->setObjectName(QStringLiteral("searchNotices"));
    m_notices->setModel(m_noticeModel);
    m_notices->setEmptyState(presentation::icons::kSearchOff, QStringLiteral("No matching notices"), QString());
    m_notices->setColumnWidth(0, 360);
    m_notices->view()->setSortingEnabled(false);
    connect(m_notices, &presentation::DataList::rowActivated, this, [this](int) {
        if (m_navigation.go) {
            m_navigation.go(QStringLiteral("/dashboard/communications/notices"));
        }
    });
    connect(m_notices, &presentation::DataList::retryRequested, this, [this] { m_container.invalidate(noticeListProvider); });
    bodyLayout->addWidget(m_notices, 1);
    bodyLayout->addWidget(campaignHeading(QStringLiteral("Delivery Logs"), body));
    m_logModel = new CommunicationTableModel({{QStringLiteral("Channel")},
                                              {QStringLiteral("Title")},
                                              {QStringLiteral("Recipient \u00b7 Time")},
                                              {QStringLiteral("Status")}},
                                             0, this);
    m_logs = new presentation::DataList(body);
    m_logs->setObjectName(QStringLiteral("searchLogs"));
    m_logs->setModel(m_logModel);
    m_logs->setEmptyState(presentation::icons::kSearchOff, QStringLiteral("No matching delivery logs"), QString());
    m_logs->view()->setItemDelegateForColumn(3, new presentation::StatusBadgeDelegate(&deliveryBadgeStatusOfLabel, m_logs));
    m_logs->setColumnWidth(0, 150);
    m_logs->setColumnWidth(1, 260);
    m_logs->setColumnWidth(2, 330);
    m_logs->view()->setSortingEnabled(false);
    connect(m_logs, &presentation::DataList::rowActivated, this, [this](int) {
        if (m_navigation.go) {
            m_navigation.go(QStringLiteral("/dashboard/communications/logs"));
        }
    });
    connect(m_logs, &presentation::DataList::retryRequested, this, [this] { watchLogs(); });
    bodyLayout->addWidget(m_logs, 1);
    m_frame->setBody(body);

    QPointer<CommunicationSearchScreen> self(this);
    m_notices->setLoading();
    m_subscriptions.push_back(m_container.listen(
        noticeListProvider,
        [self](const auto &, const providers::AsyncValue<QList<Notice>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_notices->setLoading();
                return;
            }
            if (next.hasError() && !next.isLoading()) {
                self->m_notices->setError(QStringLiteral("Notices error: ") + campaignErrorText(next.error()));
                return;
            }
            self->m_allNotices = next.valueOr({});
            self->m_noticesLoaded = true;
            self->showNotices();
        },
        providers::ListenOptions {true}));
    selectChannel(std::nullopt);
}

CommunicationSearchScreen::~CommunicationSearchScreen() = default;

presentation::KitTableModel *CommunicationSearchScreen::noticeModel() const
{
    return m_noticeModel;
}

presentation::KitTableModel *CommunicationSearchScreen::logModel() const
{
    return m_logModel;
}

QPushButton *CommunicationSearchScreen::chip(const QString &label) const
{
    for (const auto &[name, chip] : m_chips) {
        if (name == label) {
            return chip;
        }
    }
    return nullptr;
}

void CommunicationSearchScreen::setQuery(const QString &text)
{
    const QString query = text.trimmed();
    if (query == m_query) {
        return;
    }
    m_query = query;
    showNotices();
    watchLogs();
}

void CommunicationSearchScreen::selectChannel(std::optional<CommunicationChannel> channel)
{
    m_channel = channel;
    for (const auto &[label, chip] : m_chips) {
        chip->setChecked(channel ? communicationChannelLabel(*channel) == label : label == QLatin1String("All channels"));
    }
    watchLogs();
}

void CommunicationSearchScreen::showNotices()
{
    if (!m_noticesLoaded) {
        return;
    }
    const QString query = m_query.toLower();
    QList<QVariantList> rows;
    QList<presentation::IconGlyph> glyphs;
    for (const Notice &notice : m_allNotices) {
        if (rows.size() >= 20) {
            break;
        }
        if (!query.isEmpty() && !notice.title.toLower().contains(query) && !notice.content.toLower().contains(query)
            && !notice.type.toLower().contains(query)) {
            continue;
        }
        glyphs << presentation::icons::kCampaign;
        rows << QVariantList {notice.title, notice.type + QStringLiteral(" \u00b7 ") + notice.audience
                                                + QStringLiteral(" \u00b7 ")
                                                + SafeDate::shownDate(notice.date.toLocalTime().date())};
    }
    m_noticeModel->setRows(rows, glyphs);
    m_notices->setReady();
}

void CommunicationSearchScreen::watchLogs()
{
    communication::CommunicationLogFilter filter;
    filter.channel = m_channel;
    const QString school = communicationScreenSchool(m_container);
    if (!school.isEmpty()) {
        filter.schoolId = school;
    }
    if (!m_query.isEmpty()) {
        filter.search = m_query;
    }
    filter.limit = 50;
    QPointer<CommunicationSearchScreen> self(this);
    m_logs->setLoading();
    m_logSubscription = m_container.listen(
        communication::communicationLogsProvider(filter),
        [self](const auto &, const providers::AsyncValue<QList<communication::CommunicationLog>> &next) {
            if (!self) {
                return;
            }
            if (next.isLoading() && !next.hasValue()) {
                self->m_logs->setLoading();
                return;
            }
            if (next.hasError() && !next.isLoading()) {
                self->m_logs->setError(QStringLiteral("Logs error: ") + campaignErrorText(next.error()));
                return;
            }
            QList<QVariantList> rows;
            QList<presentation::IconGlyph> glyphs;
            for (const auto &log : next.valueOr({})) {
                glyphs << communicationChannelIcon(log.channel);
                rows << QVariantList {communicationChannelLabel(log.channel), log.title,
                                      log.recipientAddress.value_or(kCampaignDash) + QStringLiteral(" \u00b7 ")
                                          + communicationLogTime(log.createdAt.toDateTime()),
                                      deliveryStatusLabel(log.status)};
            }
            self->m_logModel->setRows(rows, glyphs);
            self->m_logs->setReady();
        },
        providers::ListenOptions {true});
}

// ---------------------------------------------------------------------------------------------------------

CommunicationAnalyticsScreen::CommunicationAnalyticsScreen(providers::ProviderContainer &container,
                                                           CommunicationNavigation navigation, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("communicationAnalyticsScreen"));
    auto *frame = presentation::ScreenFrame::fill(this, QStringLiteral("Analytics"));
    auto *content = new QWidget;
    auto *scroll = presentation::scrollArea(content, frame);
    frame->setBody(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(16);

    // Each part in a card of its own.
    const auto section = [content, layout]() {
        auto *card = new presentation::VeltraCard(content);
        card->setPadding(16);
        auto *cardLayout = new QVBoxLayout(card->body());
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(8);
        layout->addWidget(card);
        return cardLayout;
    };
    QVBoxLayout *volume = section();
    m_volumeProgress = new QProgressBar(content);
    m_volumeProgress->setRange(0, 0);
    m_volumeProgress->setTextVisible(false);
    m_volumeProgress->setMaximumHeight(3);
    volume->addWidget(m_volumeProgress);
    m_volumeHeading = campaignHeading(QString(), content);
    m_volumeHeading->setObjectName(QStringLiteral("analyticsVolume"));
    m_volumeHeading->setWordWrap(true);
    volume->addWidget(m_volumeHeading);
    m_chipHost = new QWidget(content);
    m_chipHost->setObjectName(QStringLiteral("analyticsChips"));
    new presentation::FlowLayout(m_chipHost, 8, 8);
    volume->addWidget(m_chipHost);

    QVBoxLayout *queue = section();
    queue->addWidget(campaignHeading(QStringLiteral("Queue"), content));
    m_queueDepth = new QLabel(content);
    m_queueDepth->setObjectName(QStringLiteral("analyticsQueueDepth"));
    m_queueCounts = new QLabel(content);
    m_queueCounts->setObjectName(QStringLiteral("analyticsQueueCounts"));
    m_queueCounts->setProperty("kitText", QStringLiteral("muted"));
    queue->addWidget(m_queueDepth);
    queue->addWidget(m_queueCounts);
    auto *openQueue = new QPushButton(QStringLiteral("Open queue"), content);
    openQueue->setObjectName(QStringLiteral("analyticsOpenQueue"));
    connect(openQueue, &QPushButton::clicked, this, [this] {
        if (m_navigation.push) {
            m_navigation.push(QStringLiteral("/dashboard/communications/delivery"));
        }
    });
    queue->addWidget(openQueue, 0, Qt::AlignLeft);
    m_queueError = new QWidget(content);
    auto *errorRow = new QHBoxLayout(m_queueError);
    errorRow->setContentsMargins(0, 0, 0, 0);
    auto *unavailable = new QLabel(QStringLiteral("Queue unavailable"), m_queueError);
    unavailable->setProperty("kitText", QStringLiteral("error"));
    m_queueErrorText = new QLabel(m_queueError);
    m_queueErrorText->setWordWrap(true);
    auto *retry = new QPushButton(QStringLiteral("Retry"), m_queueError);
    retry->setObjectName(QStringLiteral("analyticsQueueRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { m_container.invalidate(communicationQueueProvider); });
    errorRow->addWidget(unavailable);
    errorRow->addWidget(m_queueErrorText, 1);
    errorRow->addWidget(retry);
    m_queueError->hide();
    queue->addWidget(m_queueError);

    QVBoxLayout *campaigns = section();
    campaigns->addWidget(campaignHeading(QStringLiteral("Campaigns"), content));
    m_campaignsText = new QLabel(content);
    m_campaignsText->setObjectName(QStringLiteral("analyticsCampaigns"));
    m_campaignsText->setWordWrap(true);
    m_campaignsText->setTextFormat(Qt::RichText);
    campaigns->addWidget(m_campaignsText);
    layout->addStretch(1);

    QPointer<CommunicationAnalyticsScreen> self(this);
    communication::CommunicationLogFilter filter;
    const QString school = communicationScreenSchool(m_container);
    if (!school.isEmpty()) {
        filter.schoolId = school;
    }
    filter.limit = 200;
    m_subscriptions.push_back(m_container.listen(
        communication::communicationLogsProvider(filter),
        [self](const auto &, const providers::AsyncValue<QList<communication::CommunicationLog>> &next) {
            if (!self) {
                return;
            }
            self->m_volumeProgress->setVisible(next.isLoading());
            if (next.hasError() && !next.isLoading()) {
                self->m_volumeHeading->setText(campaignErrorText(next.error()));
                return;
            }
            if (!next.hasValue()) {
                return;
            }
            const auto logs = *next.valueOrPrevious();
            QList<CommunicationChannel> channels;
            QList<int> channelCounts;
            QList<DeliveryStatus> statuses;
            QList<int> statusCounts;
            for (const auto &log : logs) {
                const qsizetype c = channels.indexOf(log.channel);
                if (c < 0) {
                    channels << log.channel;
                    channelCounts << 1;
                } else {
                    ++channelCounts[c];
                }
                const qsizetype s = statuses.indexOf(log.status);
                if (s < 0) {
                    statuses << log.status;
                    statusCounts << 1;
                } else {
                    ++statusCounts[s];
                }
            }
            self->m_volumeHeading->setText(QStringLiteral("Delivery volume (last %1)").arg(logs.size()));
            self->m_channelChips.clear();
            self->m_statusChips.clear();
            for (qsizetype i = 0; i < channels.size(); ++i) {
                self->m_channelChips << communicationChannelLabel(channels[i]) + QStringLiteral(": ")
                        + QString::number(channelCounts[i]);
            }
            for (qsizetype i = 0; i < statuses.size(); ++i) {
                self->m_statusChips << deliveryStatusLabel(statuses[i]) + QStringLiteral(": ")
                        + QString::number(statusCounts[i]);
            }
            for (QPushButton *old : self->m_chipHost->findChildren<QPushButton *>()) {
                old->deleteLater();
            }
            for (const QString &text : self->m_channelChips + self->m_statusChips) {
                self->m_chipHost->layout()->addWidget(campaignChip(text, self->m_chipHost, false));
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        communicationQueueProvider,
        [self](const auto &, const providers::AsyncValue<QList<communication::QueuedMessage>> &next) {
            if (!self) {
                return;
            }
            if (next.hasError() && !next.isLoading()) {
                self->m_queueErrorText->setText(campaignErrorText(next.error()));
                self->m_queueError->show();
                return;
            }
            self->m_queueError->hide();
            const auto items = next.valueOr({});
            int retrying = 0;
            int failed = 0;
            for (const auto &item : items) {
                retrying += item.status == DeliveryStatus::retrying ? 1 : 0;
                failed += item.status == DeliveryStatus::failed ? 1 : 0;
            }
            self->m_queueDepth->setText(QStringLiteral("Queue depth: %1").arg(items.size()));
            self->m_queueCounts->setText(QStringLiteral("Retrying: %1 \u00b7 Failed: %2").arg(retrying).arg(failed));
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        communicationCampaignsProvider,
        [self](const auto &, const providers::AsyncValue<QList<CommunicationCampaign>> &next) {
            if (!self) {
                return;
            }
            const auto campaigns = next.valueOr({});
            self->m_campaignRows.clear();
            QStringList html;
            for (const CommunicationCampaign &campaign : campaigns.mid(0, 10)) {
                const QString line = campaignStatusLabel(campaign.status) + QStringLiteral(" \u00b7 ")
                    + campaignChannelLabels(campaign.channels);
                self->m_campaignRows << campaign.title + QStringLiteral(" \u2014 ") + line;
                html << QStringLiteral("<b>%1</b><br><span>%2</span>").arg(campaign.title.toHtmlEscaped(), line.toHtmlEscaped());
            }
            self->m_campaignsText->setText(html.isEmpty() ? QStringLiteral("No campaigns yet")
                                                          : html.join(QStringLiteral("<br><br>")));
        },
        providers::ListenOptions {true}));
}

CommunicationAnalyticsScreen::~CommunicationAnalyticsScreen() = default;

QString CommunicationAnalyticsScreen::volumeHeading() const
{
    return m_volumeHeading->text();
}

QString CommunicationAnalyticsScreen::queueText() const
{
    return m_queueDepth->text() + QLatin1Char('\n') + m_queueCounts->text();
}

} // namespace veltra::communications
