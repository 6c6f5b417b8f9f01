#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/inventory/presentation/campus_screen_kit.h"
#include "features/transport/domain/transport_records.h"

#include <QMap>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStringListModel;

namespace veltra::presentation {
class ActionList;
class EnterpriseKpiCard;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::transport {

using campus::CampusNavigate;

// A student as the transport desks offer it: by name and admission number, with class and section by name.
struct TransportStudent
{
    QString id;
    QString name;
    QString number;
    QString className;
    QString section;
};

// "/dashboard/facilities/transport": the way into every transport screen and three counts.
class TransportDashboardScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    TransportDashboardScreen(providers::ProviderContainer &container, CampusNavigate go, QWidget *parent = nullptr);
    ~TransportDashboardScreen() override;

    QString countText(const QString &title) const;
    QStringList tileTargets() const { return m_targets; }
    void openTile(int index);

private:
    CampusNavigate m_go;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QList<presentation::EnterpriseKpiCard *> m_cards;
    QStringList m_targets;
};

// The vehicle, driver, route and assignment registers: a searchable list, a form dialog for a new or an edited
// record (it waits for its save), archive, and delete after a confirmation.
class TransportRegisterScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    enum class Kind { vehicles, drivers, routes, assignments };

    TransportRegisterScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent = nullptr);
    ~TransportRegisterScreen() override;

    presentation::ActionList *list() const { return m_list; }
    // Opens the form of a new record, or of the record shown at `row`.
    void openForm(int row = -1);
    void archiveRow(int row);
    void deleteRow(int row);

signals:
    // The vehicles, drivers or routes the screen holds changed: an open form's choices follow them.
    void choicesChanged();

private:
    void refill();
    QString schoolId() const;
    void saveVehicle(presentation::FormDialog *dialog, std::optional<Vehicle> stored);
    void saveDriver(presentation::FormDialog *dialog, std::optional<Driver> stored);
    void saveRoute(presentation::FormDialog *dialog);
    void saveAssignment(presentation::FormDialog *dialog, std::optional<StudentTransportAssignment> stored);
    // Saves the assignment for the student picked (none: the stored assignment's student).
    void saveAssignmentOf(presentation::FormDialog *dialog, std::optional<StudentTransportAssignment> stored,
                          std::optional<TransportStudent> student);
    // Offers the school's students in `model`, read afresh.
    void offerSchoolStudents(QStringListModel *model);
    void finishSave(presentation::FormDialog *dialog, QCoro::Task<Result<void>> write, const QString &savedText);

    Kind m_kind;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ActionList *m_list = nullptr;
    QString m_search;
    std::vector<TransportRoute> m_routes;
    std::vector<Vehicle> m_vehicles;
    std::vector<Driver> m_drivers;
    std::vector<StudentTransportAssignment> m_assignments;
    QString m_error;
    bool m_loading = true;
    // The records shown, by row.
    QStringList m_shownIds;
};

class TransportVehiclesScreen : public TransportRegisterScreen
{
    Q_OBJECT
public:
    explicit TransportVehiclesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : TransportRegisterScreen(container, Kind::vehicles, parent)
    {
    }
};
class TransportDriversScreen : public TransportRegisterScreen
{
    Q_OBJECT
public:
    explicit TransportDriversScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : TransportRegisterScreen(container, Kind::drivers, parent)
    {
    }
};
class TransportRoutesScreen : public TransportRegisterScreen
{
    Q_OBJECT
public:
    explicit TransportRoutesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : TransportRegisterScreen(container, Kind::routes, parent)
    {
    }
};
class TransportAssignmentScreen : public TransportRegisterScreen
{
    Q_OBJECT
public:
    explicit TransportAssignmentScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : TransportRegisterScreen(container, Kind::assignments, parent)
    {
    }
};

// "/dashboard/facilities/transport/workflow": assign with the suggested fee, occupancy, trip log and compliance
// reminders, with the school's active assignments.
class TransportWorkflowScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    explicit TransportWorkflowScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~TransportWorkflowScreen() override;

    QComboBox *routeBox() const { return m_route; }
    presentation::VeltraTextField *field(const QString &key) const;
    QComboBox *stopBox() const { return m_stop; }
    presentation::ActionList *activeList() const { return m_active; }
    QString result() const;
    bool isBusy() const { return m_busy; }

    void assign();
    void showOccupancy();
    void logTrip();
    void sendReminders();

private:
    void setBusy(bool busy);
    void setResult(const QString &text);
    QString schoolId() const;
    std::optional<TransportRoute> selectedRoute() const;
    // The active assignments, naming route and stop from the routes loaded so far.
    void showActive(const providers::AsyncValue<std::vector<StudentTransportAssignment>> &state);

    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::vector<TransportRoute> m_routes;
    QComboBox *m_route = nullptr;
    QComboBox *m_stop = nullptr;
    QStringListModel *m_studentChoices = nullptr;
    QMap<QString, presentation::VeltraTextField *> m_fields;
    presentation::ActionList *m_active = nullptr;
    QLabel *m_result = nullptr;
    QList<QPushButton *> m_buttons;
    // The occupancy last shown and its route: a trip log of another route does not take it.
    int m_lastAssigned = 0;
    QString m_lastAssignedRoute;
    bool m_busy = false;
};

// "/dashboard/facilities/transport/reports": what each transport report holds, for information.
class TransportReportsScreen : public campus::CampusScreen
{
    Q_OBJECT
public:
    explicit TransportReportsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};

} // namespace veltra::transport
