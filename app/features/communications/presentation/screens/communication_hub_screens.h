#pragma once

#include "core/providers/provider_container.h"
#include "core/presentation/kit_icons.h"
#include "core/services/communication/communication_enums.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace veltra::presentation {
class ActionList;
class DataList;
class EnterpriseKpiCard;
class FormView;
class KitTableModel;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::communication {
struct CommunicationConfig;
} // namespace veltra::communication

namespace veltra::communications {
class CommunicationTableModel;
}

namespace veltra::communications {

// Where the communication screens lead: replace the location, push one on top, and leave the screen.
struct CommunicationNavigation
{
    std::function<void(const QString &)> go;
    std::function<void(const QString &)> push;
    std::function<void()> back;
};

// Cards in 4 columns from a width of 1100, 2 from 700, else 1, 12 apart.
class CommunicationKpiGrid : public QWidget
{
    Q_OBJECT
public:
    explicit CommunicationKpiGrid(QWidget *parent = nullptr);
    void addCard(QWidget *card);
    static int columnsFor(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    std::vector<QWidget *> m_cards;
};

// The communication hub ("/dashboard/communications"): figures of the school's outbound traffic and notices,
// and the links to every communication screen.
class CommunicationDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    CommunicationDashboardScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                                 QWidget *parent = nullptr);
    ~CommunicationDashboardScreen() override;

    // The figure card of that title, or null.
    presentation::EnterpriseKpiCard *figure(const QString &title) const;
    QLabel *tip() const { return m_tip; }
    // The titles of the link cards, in order.
    QStringList linkTitles() const;

private:
    void addLink(QWidget *grid, const QString &title, presentation::IconGlyph icon, const QString &location);

    providers::ProviderContainer &m_container;
    CommunicationNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::vector<presentation::EnterpriseKpiCard *> m_figures;
    QStringList m_links;
    QLabel *m_tip = nullptr;
};

// The composer ("/dashboard/communications/compose"): publishes a notice and sends it over further channels.
class ComposeMessageScreen : public QWidget
{
    Q_OBJECT
public:
    ComposeMessageScreen(providers::ProviderContainer &container, CommunicationNavigation navigation,
                         QString initialChannel = {}, QString initialCategory = {}, QWidget *parent = nullptr);
    ~ComposeMessageScreen() override;

    // The channel that a route's "channel" text preselects.
    static std::optional<communication::CommunicationChannel> presetChannel(const QString &initialChannel);

    presentation::FormView *form() const { return m_form; }
    presentation::VeltraTextField *titleField() const { return m_title; }
    QPlainTextEdit *contentField() const { return m_content; }
    presentation::VeltraTextField *recipientField() const { return m_recipient; }
    QComboBox *typeBox() const { return m_type; }
    QComboBox *audienceBox() const { return m_audience; }
    QComboBox *priorityBox() const { return m_priority; }
    QPushButton *channelChip(communication::CommunicationChannel channel) const;
    QList<communication::CommunicationChannel> selectedChannels() const { return m_channels; }
    bool isBusy() const { return m_busy; }
    // Whether the signed-in user may compose (holds communicationsManage).
    bool canCompose() const { return m_canCompose; }

    // Validates and sends.
    void send();

private:
    void toggleChannel(communication::CommunicationChannel channel, bool on);
    void refreshChannelState();
    void finish(QStringList errors);

    providers::ProviderContainer &m_container;
    CommunicationNavigation m_navigation;
    QString m_initialCategory;
    QList<communication::CommunicationChannel> m_channels;
    bool m_busy = false;
    bool m_canCompose = false;
    presentation::FormView *m_form = nullptr;
    presentation::VeltraTextField *m_title = nullptr;
    presentation::VeltraTextField *m_recipient = nullptr;
    QPlainTextEdit *m_content = nullptr;
    QComboBox *m_type = nullptr;
    QComboBox *m_audience = nullptr;
    QComboBox *m_priority = nullptr;
    QPushButton *m_fcmChip = nullptr;
    QPushButton *m_emailChip = nullptr;
};

// The channel settings with the template and test tools ("/dashboard/communications/gateway").
class CommunicationGatewaySettingsScreen : public QWidget
{
    Q_OBJECT
public:
    CommunicationGatewaySettingsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~CommunicationGatewaySettingsScreen() override;

    QTabWidget *tabs() const { return m_tabs; }
    QCheckBox *pushSwitch() const { return m_push; }
    QCheckBox *emailSwitch() const { return m_email; }
    presentation::VeltraTextField *field(const QString &key) const;
    QPushButton *saveButton() const { return m_save; }
    presentation::DataList *templateList() const { return m_templates; }
    presentation::KitTableModel *templateModel() const;
    bool isHydrated() const { return m_hydrated; }
    bool isSaving() const { return m_saving; }
    // The texts of the e-mail tab's read-only rows (SMTP host, port, user, WhatsApp number id, key references).
    QStringList driverRows() const;

    void save();
    void processQueue();
    void seedTemplates();
    void runTestSend(communication::CommunicationChannel channel);

private:
    void hydrate(const communication::CommunicationConfig &config);
    void showDriverRows(const communication::CommunicationConfig &config);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QTabWidget *m_tabs = nullptr;
    QCheckBox *m_push = nullptr;
    QCheckBox *m_email = nullptr;
    QPushButton *m_save = nullptr;
    presentation::DataList *m_templates = nullptr;
    CommunicationTableModel *m_templateModel = nullptr;
    QLabel *m_driverRows = nullptr;
    std::vector<std::pair<QString, presentation::VeltraTextField *>> m_fields;
    bool m_hydrated = false;
    bool m_saving = false;
    // The configuration the fields were filled from (or last saved): a save writes what changed from it.
    std::unique_ptr<communication::CommunicationConfig> m_opened;
};

// The delivery log with the outbound queue ("/dashboard/communications/logs" and ".../delivery").
class CommunicationLogsScreen : public QWidget
{
    Q_OBJECT
public:
    CommunicationLogsScreen(providers::ProviderContainer &container, QString title, bool expandQueue,
                            QWidget *parent = nullptr);
    ~CommunicationLogsScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::DataList *logList() const { return m_logs; }
    presentation::KitTableModel *logModel() const;
    presentation::ActionList *queueList() const { return m_queue; }
    QPushButton *queueToggle() const { return m_queueToggle; }
    QPushButton *chip(const QString &label) const;
    bool isQueueExpanded() const { return m_queueExpanded; }
    QString title() const { return m_title; }

    void setSearchText(const QString &text);
    void selectChannel(std::optional<communication::CommunicationChannel> channel);
    void toggleFailed();
    void setQueueExpanded(bool expanded);
    void retry(const QString &queueId);

private:
    void watchLogs();
    void refreshChips();

    providers::ProviderContainer &m_container;
    QString m_title;
    std::optional<communication::CommunicationChannel> m_channel;
    bool m_failedOnly = false;
    QString m_search;
    bool m_queueExpanded = false;
    // The queue rows shown: ids, and whether each may be retried (failed or retrying).
    QStringList m_itemIds;
    QList<bool> m_itemRetryable;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    providers::ProviderSubscription m_logSubscription;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_logs = nullptr;
    CommunicationTableModel *m_logModel = nullptr;
    presentation::ActionList *m_queue = nullptr;
    QPushButton *m_queueToggle = nullptr;
    std::vector<std::pair<QString, QPushButton *>> m_chips;
};

} // namespace veltra::communications
