/*
 * Declares the widgets for composing campaigns, for searching notices and delivery logs together,
 * and for showing delivery figures. The three widgets keep a reference to the provider container
 * they are built with, so the container must outlive them, and they hold their subscriptions as
 * members. The getters hand out raw pointers to child widgets or copies of kept texts, which lets
 * a caller read the screen without walking the widget tree. Kit widgets are only forward-declared,
 * so code that does more than pass such a pointer along must include the widget's own header.
 */
#pragma once

#include "core/providers/provider_container.h"
#include "core/services/communication/campaign_models.h"
#include "features/communications/domain/notice.h"
#include "features/communications/presentation/screens/communication_hub_screens.h"

#include <QDateTime>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QProgressBar;

namespace veltra::presentation {
class ActionList;
class DataList;
class KitTableModel;
class ScreenFrame;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::communications {

class CommunicationTableModel;

// Composes, saves and dispatches campaigns, beside the school's campaign list
// ("/dashboard/communications/campaigns").
class CommunicationCampaignsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit CommunicationCampaignsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~CommunicationCampaignsScreen() override;

    // A comma-separated list: every part trimmed, empty parts dropped.
    static QStringList splitIds(const QString &text);

    presentation::VeltraTextField *field(const QString &key) const;
    QComboBox *categoryBox() const { return m_category; }
    QComboBox *priorityBox() const { return m_priority; }
    QPushButton *channelChip(communication::CommunicationChannel channel) const;
    QPushButton *roleChip(const QString &role) const;
    QPushButton *button(const QString &label) const;
    QLabel *scheduleLabel() const { return m_scheduleLabel; }
    presentation::ActionList *list() const { return m_list; }
    // Returns a reference to the member, so the list a caller sees changes when the screen
    // replaces it and ends with the screen. Copy it to keep a snapshot.
    const QList<communication::CommunicationCampaign> &campaigns() const { return m_campaigns; }
    bool isBusy() const { return m_busy; }
    // A linear search of the ids in m_dispatching, so several campaigns can be in flight at once.
    // m_busy is a single flag for the whole screen and says nothing about one campaign.
    bool isDispatching(const QString &campaignId) const { return m_dispatching.contains(campaignId); }

    void setSchedule(const QDateTime &at);
    void save(communication::CampaignStatus status);
    void dispatchRow(int row);

private:
    void pickSchedule();
    void showCampaigns(const QList<communication::CommunicationCampaign> &campaigns);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    // Pairs in a vector keep the order in which the fields were added, which a hash would lose.
    // The price is a linear search by key, which is small for a form's few fields.
    std::vector<std::pair<QString, presentation::VeltraTextField *>> m_fields;
    QComboBox *m_category = nullptr;
    QComboBox *m_priority = nullptr;
    std::vector<std::pair<communication::CommunicationChannel, QPushButton *>> m_channelChips;
    std::vector<std::pair<QString, QPushButton *>> m_roleChips;
    std::vector<std::pair<QString, QPushButton *>> m_buttons;
    QList<communication::CommunicationChannel> m_channels;
    QStringList m_roles;
    QLabel *m_scheduleLabel = nullptr;
    // An empty optional means that no time is set, so no special QDateTime value has to stand for
    // it.
    std::optional<QDateTime> m_scheduledAt;
    presentation::ActionList *m_list = nullptr;
    QList<communication::CommunicationCampaign> m_campaigns;
    bool m_busy = false;
    // Campaigns whose dispatch is running: their Send stays disabled until it ends.
    QStringList m_dispatching;
};

// Notices and delivery-log entries searched together ("/dashboard/communications/search").
class CommunicationSearchScreen : public QWidget
{
    Q_OBJECT
public:
    CommunicationSearchScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                              QWidget *parent = nullptr);
    ~CommunicationSearchScreen() override;

    presentation::DataList *noticeList() const { return m_notices; }
    // Returns the model through the KitTableModel type. The conversion needs the full definition
    // of CommunicationTableModel, which is only forward-declared here, so the body cannot be
    // written inline in this header.
    presentation::KitTableModel *noticeModel() const;
    presentation::DataList *logList() const { return m_logs; }
    presentation::KitTableModel *logModel() const;
    QPushButton *chip(const QString &label) const;

    void setQuery(const QString &text);
    void selectChannel(std::optional<communication::CommunicationChannel> channel);

private:
    void showNotices();
    void watchLogs();

    providers::ProviderContainer &m_container;
    CommunicationNavigation m_navigation;
    QString m_query;
    std::optional<communication::CommunicationChannel> m_channel;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    // Held apart from m_subscriptions so that the log subscription can be replaced by itself while
    // the others stay in place.
    providers::ProviderSubscription m_logSubscription;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_notices = nullptr;
    CommunicationTableModel *m_noticeModel = nullptr;
    presentation::DataList *m_logs = nullptr;
    CommunicationTableModel *m_logModel = nullptr;
    std::vector<std::pair<QString, QPushButton *>> m_chips;
    QList<Notice> m_allNotices;
    // An empty m_allNotices cannot tell a school without notices from a list that has not arrived
    // yet, so the loaded state needs its own flag.
    bool m_noticesLoaded = false;
};

// Recent delivery volume, the outbound queue and the latest campaigns ("/dashboard/communications/analytics").
class CommunicationAnalyticsScreen : public QWidget
{
    Q_OBJECT
public:
    CommunicationAnalyticsScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                                 QWidget *parent = nullptr);
    ~CommunicationAnalyticsScreen() override;

    QString volumeHeading() const;
    // The chips' texts: channel counts, then status counts, each in order of first occurrence.
    QStringList channelChips() const { return m_channelChips; }
    QStringList statusChips() const { return m_statusChips; }
    QString queueText() const;
    QStringList campaignRows() const { return m_campaignRows; }

private:
    providers::ProviderContainer &m_container;
    CommunicationNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QProgressBar *m_volumeProgress = nullptr;
    QLabel *m_volumeHeading = nullptr;
    QWidget *m_chipHost = nullptr;
    QLabel *m_queueDepth = nullptr;
    QLabel *m_queueCounts = nullptr;
    QWidget *m_queueError = nullptr;
    QLabel *m_queueErrorText = nullptr;
    QLabel *m_campaignsText = nullptr;
    QStringList m_channelChips;
    QStringList m_statusChips;
    QStringList m_campaignRows;
};

} // namespace veltra::communications
