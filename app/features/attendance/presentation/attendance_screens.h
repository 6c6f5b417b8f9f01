#pragma once

#include "core/presentation/kit_table_model.h"
#include "core/providers/provider_container.h"
#include "features/attendance/domain/attendance_record.h"

#include <qcoro/qcorotask.h>

#include <QDate>
#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltra::forms {
class AppDropdownField;
class SafeDateField;
}
namespace veltra::presentation {
class DataList;
class ScreenFrame;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::attendance {

using AttendanceNavigate = std::function<void(const QString &location)>;

// The five statuses as the pickers and lists show them, in words ("Half day"); what is stored is
// attendanceStatusName.
QString attendanceStatusLabel(AttendanceStatus status);

// "/dashboard/attendance": the cards of the areas the user may open, and the marking methods for those
// who mark attendance.
class AttendanceDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    AttendanceDashboardScreen(providers::ProviderContainer &container, AttendanceNavigate go, QWidget *parent = nullptr);

    QString heading() const;
    // The cards and chips shown, in order, with their routes.
    QList<QPair<QString, QString>> cards() const { return m_cards; }
    QList<QPair<QString, QString>> chips() const { return m_chips; }
    // Opens the card or chip of that title.
    void open(const QString &title);

private:
    AttendanceNavigate m_go;
    QLabel *m_heading = nullptr;
    QList<QPair<QString, QString>> m_cards;
    QList<QPair<QString, QString>> m_chips;
};

// The rows of a marking roster: avatar letter, name, detail line and the day's status. The status column
// is edited in place (a drop-down delegate); a pick is announced, not stored: the screen saves it and tells
// the model what to show.
class AttendanceRosterModel : public presentation::KitTableModel
{
    Q_OBJECT
public:
    struct Person
    {
        QString id;
        QString name;
        QString detail;
        QString initial;
        // A student's own class and section, which the day's record carries whatever the roster's filter.
        QString classId;
        QString sectionId;
    };
    static constexpr int kStatusColumn = 3;

    AttendanceRosterModel(QString statusHint, QObject *parent = nullptr);

    void setPeople(std::vector<Person> people);
    const std::vector<Person> &people() const { return m_people; }
    int rowOf(const QString &personId) const { return m_rows.value(personId, -1); }
    // The status shown for a person: the one being saved, else the stored one, else none.
    std::optional<AttendanceStatus> shownStatus(const QString &personId) const;
    void setStored(QHash<QString, AttendanceStatus> stored);
    void setStored(const QString &personId, std::optional<AttendanceStatus> status);
    void setPending(const QString &personId, std::optional<AttendanceStatus> status);
    // The people whose mark of the day was taken in another class or section than the roster's own (a
    // student moved since), with where it was taken ("Class 10-A"): the status reads so.
    void setTakenElsewhere(QHash<QString, QString> places);
    QString takenElsewhere(const QString &personId) const { return m_elsewhere.value(personId); }
    const QString &statusHint() const { return m_hint; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    void statusPicked(int row, veltra::attendance::AttendanceStatus status);

private:
    void changedRow(const QString &personId);

    QString m_hint;
    std::vector<Person> m_people;
    QHash<QString, int> m_rows;
    QHash<QString, AttendanceStatus> m_stored;
    QHash<QString, AttendanceStatus> m_pending;
    QHash<QString, QString> m_elsewhere;
};

// What the three marking screens share: the day, the filters, the people, the day's records and the
// picks. Without attendanceManage (and, on the teacher and staff screens, for a teacher: staff attendance is
// the office's) the screen shows the signed-in person's own records instead ("My Attendance Record"),
// read-only, or refuses ("Permission denied") someone with no records of their own.
class AttendanceMarkingScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { student, teacher, staff };
    ~AttendanceMarkingScreen() override;

    Kind kind() const { return m_kind; }
    QDate day() const { return m_day.date(); }
    void setDay(const QDate &day);
    // The class and section by id (the pickers follow when they hold them).
    void setClassText(const QString &text);
    void setSectionText(const QString &text);
    void setSearchText(const QString &text);
    void reload();
    forms::AppDropdownField *classChoice() const { return m_classChoice; }
    forms::AppDropdownField *sectionChoice() const { return m_sectionChoice; }

    // Saves a pick for the person of that row; the row shows it at once and returns to the stored status
    // when the save fails. A mark of the day taken in another class keeps that class (a teacher who does not
    // teach it is told to ask the office), and its change is told.
    void pickStatus(int row, AttendanceStatus status);
    // Marks everyone of the roster without a status of the day present (those marked keep theirs, a mark
    // taken in another class included, and the toast says how many of those there are); answers how many
    // were marked.
    int markAllPresent();

    // "people", "loading", "error", "empty", "records-loading", "records-error", "roster", "own",
    // "denied".
    QString state() const { return m_state; }
    QString errorText() const;
    QString bannerText() const;
    AttendanceRosterModel *model() const { return m_model; }
    presentation::DataList *roster() const { return m_list; }
    presentation::DataList *ownList() const { return m_ownList; }
    presentation::KitTableModel *ownModel() const { return m_ownModel; }
    int savesRunning() const { return m_saving; }

signals:
    // A pick was saved (or refused); the row shows the outcome.
    void pickSettled(const QString &personId, bool saved);
    void rosterShown();

protected:
    AttendanceMarkingScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent);

private:
    void fillClasses();
    void fillSections();
    QString schoolId() const;
    QString targetType() const;
    AttendanceQueryParams recordsQuery() const;
    void showState(const QString &state, const QString &message = {});
    QCoro::Task<> loadPeople();
    QCoro::Task<> loadBanner();
    // Saves a mark of the person the screen showed `shown` for (none: no mark).
    QCoro::Task<> save(std::optional<AttendanceRecord> shown, AttendanceRecord record, QString savedNote = {});
    // Where a mark was taken, by the class's and section's names ("Class 10-A").
    QString placeName(const std::optional<QString> &classId, const std::optional<QString> &sectionId) const;
    void watchRecords();
    void showOwn();

    providers::ProviderContainer &m_container;
    Kind m_kind;
    QDateTime m_day;
    QString m_classText;
    QString m_sectionText;
    QString m_searchText;
    int m_generation = 0;
    int m_saving = 0;
    QString m_state;
    QString m_error;
    QHash<QString, AttendanceRecord> m_records;
    // The record id given to a person's first pick of the day, so that quick second picks replace it.
    QHash<QString, QString> m_assignedIds;
    presentation::ScreenFrame *m_frame = nullptr;
    forms::SafeDateField *m_date = nullptr;
    forms::AppDropdownField *m_classChoice = nullptr;
    forms::AppDropdownField *m_sectionChoice = nullptr;
    std::vector<providers::ProviderSubscription> m_structureSubscriptions;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_retry = nullptr;
    presentation::DataList *m_list = nullptr;
    AttendanceRosterModel *m_model = nullptr;
    presentation::DataList *m_ownList = nullptr;
    presentation::KitTableModel *m_ownModel = nullptr;
    std::optional<providers::ProviderSubscription> m_recordsSubscription;
};

// "/dashboard/attendance/students": the students of a class and section for a day.
class StudentAttendanceScreen : public AttendanceMarkingScreen
{
    Q_OBJECT
public:
    explicit StudentAttendanceScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : AttendanceMarkingScreen(container, Kind::student, parent)
    {
    }
};

// "/dashboard/attendance/teachers".
class TeacherAttendanceRosterScreen : public AttendanceMarkingScreen
{
    Q_OBJECT
public:
    explicit TeacherAttendanceRosterScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : AttendanceMarkingScreen(container, Kind::teacher, parent)
    {
    }
};

// "/dashboard/attendance/staff".
class StaffAttendanceScreen : public AttendanceMarkingScreen
{
    Q_OBJECT
public:
    explicit StaffAttendanceScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : AttendanceMarkingScreen(container, Kind::staff, parent)
    {
    }
};

// "/dashboard/attendance/reports": two report cards that only announce themselves, and three exports
// that open the pages of their titles.
class AttendanceReportsScreen : public QWidget
{
    Q_OBJECT
public:
    AttendanceReportsScreen(AttendanceNavigate go, QWidget *parent = nullptr);
};

// A marking method that needs a device this desktop does not have: the page says the method is not
// available here and offers nothing that could pass for a recorded scan.
class AttendanceMethodScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Method { qr, face, rfid, biometric, gps };
    AttendanceMethodScreen(Method method, QWidget *parent = nullptr);
    ~AttendanceMethodScreen() override;
    // "QR scanning is not available on this desktop.", ...
    QString unavailableText() const { return m_unavailable; }

private:
    QString m_unavailable;
};

class QRAttendanceScreen : public AttendanceMethodScreen
{
    Q_OBJECT
public:
    explicit QRAttendanceScreen(QWidget *parent = nullptr)
        : AttendanceMethodScreen(Method::qr, parent)
    {
    }
};
class FaceRecognitionScreen : public AttendanceMethodScreen
{
    Q_OBJECT
public:
    explicit FaceRecognitionScreen(QWidget *parent = nullptr)
        : AttendanceMethodScreen(Method::face, parent)
    {
    }
};
class RfidScanScreen : public AttendanceMethodScreen
{
    Q_OBJECT
public:
    explicit RfidScanScreen(QWidget *parent = nullptr)
        : AttendanceMethodScreen(Method::rfid, parent)
    {
    }
};
class BiometricSyncScreen : public AttendanceMethodScreen
{
    Q_OBJECT
public:
    explicit BiometricSyncScreen(QWidget *parent = nullptr)
        : AttendanceMethodScreen(Method::biometric, parent)
    {
    }
};
class GpsAttendanceScreen : public AttendanceMethodScreen
{
    Q_OBJECT
public:
    explicit GpsAttendanceScreen(QWidget *parent = nullptr)
        : AttendanceMethodScreen(Method::gps, parent)
    {
    }
};

} // namespace veltra::attendance
