#pragma once

#include "core/providers/provider_container.h"
#include "features/admissions/domain/admission.h"
#include "features/students/presentation/student_list_screen.h"

#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace veltra::forms {
class SafeDateField;
}
namespace veltra::platform {
struct PrintDocument;
}
namespace veltra::presentation {
class ActionList;
class LeaveGuard;
class ScreenFrame;
class VeltraTextField;
class VeltraPrimaryButton;
} // namespace veltra::presentation

namespace veltra::admissions {

using students::StudentNavigation;

// The admissions area: the counts by status and the two ways in.
class AdmissionDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    AdmissionDashboardScreen(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent = nullptr);
    ~AdmissionDashboardScreen() override;

    // "loading", "error" or "data"; the error text.
    QString state() const { return m_state; }
    QString errorText() const;
    // The figures of "Enquiries", "Pending" and "Approved".
    std::map<QString, QString> figures() const;

    // Admissions by status name, rejected and cancelled left out.
    static std::map<QString, int> counts(const std::vector<Admission> &admissions);

private:
    void show();

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QStackedWidget *m_stats = nullptr;
    QLabel *m_message = nullptr;
    std::map<QString, QWidget *> m_cards;
    QString m_state;
};

// The school's admissions, one row each.
class AdmissionListScreen : public QWidget
{
    Q_OBJECT
public:
    AdmissionListScreen(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent = nullptr);
    ~AdmissionListScreen() override;

    QString state() const { return m_state; }
    QString messageText() const;
    // Each row's title and subtitle.
    QStringList rows() const;
    void openRow(int row);

private:
    void show();

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QString m_message;
    presentation::ActionList *m_list = nullptr;
    std::vector<Admission> m_admissions;
    QStringList m_rows;
    QString m_state;
};

// Records an enquiry: the applicant, the parents, how to reach them, the class and session applied for.
class AdmissionFormScreen : public QWidget
{
    Q_OBJECT
public:
    AdmissionFormScreen(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent = nullptr);
    ~AdmissionFormScreen() override;

    presentation::VeltraTextField *field(const QString &label) const;
    forms::SafeDateField *dateOfBirthField() const { return m_dateOfBirth; }
    QComboBox *genderBox() const { return m_gender; }
    QComboBox *sessionBox() const { return m_session; }
    bool isSaving() const { return m_saving; }
    QString lastMessage() const { return m_lastMessage; }
    // Asks "Discard changes?" before typed input is left (the router asks it).
    presentation::LeaveGuard *leaveGuard() const { return m_guard; }

    // The enquiry the form holds now (a new id and numbers each call).
    Admission enquiry() const;
    // The enquiry's fields, ready for the print dialog.
    platform::PrintDocument printDocument() const;
    void save();
    void print();

private:
    void refreshSessions();
    void showMessage(const QString &message, bool error);

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::map<QString, presentation::VeltraTextField *> m_fields;
    forms::SafeDateField *m_dateOfBirth = nullptr;
    QComboBox *m_gender = nullptr;
    QComboBox *m_session = nullptr;
    presentation::VeltraPrimaryButton *m_saveButton = nullptr;
    presentation::LeaveGuard *m_guard = nullptr;
    QString m_lastMessage;
    bool m_saving = false;
};

// One admission and its workflow: verify documents, confirm into a student, reject or cancel.
class AdmissionDetailsScreen : public QWidget
{
    Q_OBJECT
public:
    // `admission`: the record handed over with the navigation; without it the school's admission of that
    // id is read.
    AdmissionDetailsScreen(providers::ProviderContainer &container, StudentNavigation navigation, QString id,
                           std::optional<Admission> admission = std::nullopt, QWidget *parent = nullptr);
    ~AdmissionDetailsScreen() override;

    // "loading", "message" or "admission".
    QString state() const { return m_state; }
    QString messageText() const;
    std::optional<Admission> admission() const { return m_admission; }
    bool hasActions() const;
    bool isBusy() const { return m_busy; }
    QString lastMessage() const { return m_lastMessage; }
    int closes() const { return m_closes; }

    void verifyDocuments();
    void confirm();
    void reject();
    void cancelAdmission();

private:
    void showAdmission(const Admission &admission);
    void showMessage(const QString &text);
    void notify(const QString &message, bool error);
    void close();
    void setBusy(bool busy);

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    QString m_id;
    std::optional<Admission> m_admission;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_actions = nullptr;
    QString m_state;
    QString m_lastMessage;
    bool m_busy = false;
    int m_closes = 0;
};

} // namespace veltra::admissions
