#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/events_calendar/domain/events_records.h"
#include "features/structure/presentation/structure_list_screens.h"

#include <QAbstractTableModel>
#include <QWidget>

namespace veltra::presentation {
class DataList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::events_calendar {

using structure::StructureNavigate;

// The events hub: the notification centre and the message composer, the school calendar and the event list.
class CalendarDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit CalendarDashboardScreen(StructureNavigate go, QWidget *parent = nullptr);
};

// An event's subtitle: type, " | ", start "MMM dd", " - ", end "MMM dd, yyyy", a line break, description.
QString eventListSubtitle(const SchoolEvent &event);
// A notification's subtitle: the body, a line break and the time as "MMM dd, HH:mm".
QString notificationSubtitle(const NotificationMessage &message);

// The school's events, read only; Refresh (F5) reloads.
class EventListScreen : public structure::StructureListScreen
{
    Q_OBJECT
public:
    EventListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

protected:
    void invalidateList() override;
    QCoro::Task<Result<structure::Unit>> removeRecord(QString id) override;
    bool canDelete() const override { return false; }
};

// Rows of the notification centre: the title (bold while unread, with a bell or, for "Alert", a warning
// icon in the primary colour while unread and grey once read) and the subtitle.
class NotificationCenterModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setMessages(std::vector<NotificationMessage> messages);
    const std::vector<NotificationMessage> &messages() const { return m_messages; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<NotificationMessage> m_messages;
};

// The notifications of the school for the signed-in user; a click (or Enter) marks one read and reloads at
// once.
class NotificationCenterScreen : public QWidget
{
    Q_OBJECT
public:
    explicit NotificationCenterScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~NotificationCenterScreen() override;

    presentation::DataList *list() const { return m_list; }
    NotificationCenterModel *model() const { return m_model; }
    QString errorText() const;
    void openRow(int row);
    void refresh();

private:
    void showState(const providers::AsyncValue<std::vector<NotificationMessage>> &state);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::DataList *m_list = nullptr;
    NotificationCenterModel *m_model = nullptr;
    QString m_error;
};

} // namespace veltra::events_calendar
