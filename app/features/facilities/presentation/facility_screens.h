#pragma once

#include "core/providers/provider_container.h"
#include "features/facilities/domain/facility_records.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace veltra::presentation {
class ActionList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::facilities {

using FacilityNavigate = std::function<void(const QString &location)>;

// "/dashboard/facilities": the three lists.
class FacilitiesDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    FacilitiesDashboardScreen(FacilityNavigate go, const QString &root, QWidget *parent = nullptr);
};

// What the three lists share: the frame, the list with its states and the Refresh.
class FacilityListScreen : public QWidget
{
    Q_OBJECT
public:
    presentation::ActionList *list() const { return m_list; }

protected:
    FacilityListScreen(const QString &title, const QString &objectName, QList<QString> columns,
                       const QString &emptyText, QWidget *parent);
    template<typename T> void follow(providers::ProviderContainer &container, const T &provider,
                                     std::function<void(QList<QVariantList> &, QStringList &)> rows);

    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::ActionList *m_list = nullptr;
};

// "/dashboard/facilities/transport" (where the transport dashboard does not answer first).
class TransportListScreen : public FacilityListScreen
{
    Q_OBJECT
public:
    explicit TransportListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

private:
    std::vector<TransportRoute> m_routes;
};

// "/dashboard/facilities/hostel".
class HostelListScreen : public FacilityListScreen
{
    Q_OBJECT
public:
    explicit HostelListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

private:
    std::vector<HostelRoom> m_rooms;
};

// "/dashboard/facilities/visitors" (where the visitor desk does not answer first): the visitor log, with
// "Mark exit" for a visitor still inside.
class VisitorListScreen : public FacilityListScreen
{
    Q_OBJECT
public:
    explicit VisitorListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    const VisitorLog &visitorAt(int row) const { return m_visitors[size_t(row)]; }
    void markExit(int row);
    bool isMarking() const { return m_marking; }

private:
    providers::ProviderContainer &m_container;
    std::vector<VisitorLog> m_visitors;
    bool m_marking = false;
};

} // namespace veltra::facilities
