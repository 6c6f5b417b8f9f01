#pragma once

#include "core/providers/provider_container.h"
#include "features/helpdesk/domain/helpdesk_models.h"

#include <QDateTime>
#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace veltra::presentation {
class ActionList;
class EnterpriseKpiCard;
class FormDialog;
class FormView;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::helpdesk {

using HelpdeskNavigate = std::function<void(const QString &location)>;

// "/dashboard/helpdesk": the entry cards and the three counts.
class HelpdeskDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    HelpdeskDashboardScreen(providers::ProviderContainer &container, HelpdeskNavigate push, QWidget *parent = nullptr);
    ~HelpdeskDashboardScreen() override;

    QString countText(const QString &title) const;

private:
    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::EnterpriseKpiCard *m_open = nullptr;
    presentation::EnterpriseKpiCard *m_suggestions = nullptr;
    presentation::EnterpriseKpiCard *m_requests = nullptr;
};

// One of the three registers: its list, and the button that opens the form of a new entry.
class HelpdeskRegisterScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { complaints, suggestions, serviceRequests };

    HelpdeskRegisterScreen(providers::ProviderContainer &container, Kind kind, QWidget *parent = nullptr);
    ~HelpdeskRegisterScreen() override;

    presentation::ActionList *list() const { return m_list; }
    // The form of a new entry (shown modal by the add button); the caller may fill and submit it.
    presentation::FormDialog *createForm();
    void setFormHook(std::function<void(presentation::FormDialog *)> hook) { m_formHook = std::move(hook); }
    void openForm();
    // The entry of a row with its status and the office's remark, saved by the dialog's Save (the row action).
    presentation::FormDialog *createEntryForm(int row);
    void openEntry(int row);

private:
    // Shows a form through the hook when one is set, else as a dialog; the form is deleted after.
    void showForm(presentation::FormDialog *dialog);

    // What the row action shows of an entry.
    struct Entry
    {
        QString title;
        QString by;
        QString description;
        QString status;
        QString remark;
    };

    static Entry entryOf(const Complaint &complaint);
    static Entry entryOf(const Suggestion &suggestion);
    static Entry entryOf(const ServiceRequest &request);
    void saveFrom(presentation::FormDialog *dialog);
    void saveEntry(presentation::FormDialog *dialog, QString id, const Entry &opened);

    providers::ProviderContainer &m_container;
    Kind m_kind;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::ActionList *m_list = nullptr;
    std::function<void(presentation::FormDialog *)> m_formHook;
    QHash<QString, Entry> m_entries;
};

class ComplaintRegisterScreen : public HelpdeskRegisterScreen
{
    Q_OBJECT
public:
    explicit ComplaintRegisterScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : HelpdeskRegisterScreen(container, Kind::complaints, parent)
    {
    }
};

class SuggestionBoxScreen : public HelpdeskRegisterScreen
{
    Q_OBJECT
public:
    explicit SuggestionBoxScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : HelpdeskRegisterScreen(container, Kind::suggestions, parent)
    {
    }
};

class ServiceRequestsScreen : public HelpdeskRegisterScreen
{
    Q_OBJECT
public:
    explicit ServiceRequestsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr)
        : HelpdeskRegisterScreen(container, Kind::serviceRequests, parent)
    {
    }
};

// "/dashboard/helpdesk/reports": the report titles, without actions.
class HelpdeskReportsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HelpdeskReportsScreen(QWidget *parent = nullptr);
};

// "/dashboard/helpdesk/feedback": files a ticket with its e-mail to the feedback mailbox.
class FeedbackBugsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit FeedbackBugsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~FeedbackBugsScreen() override;

    presentation::FormView *form() const { return m_form; }
    QComboBox *moduleBox() const { return m_module; }
    QComboBox *priorityBox() const { return m_priority; }
    QPlainTextEdit *descriptionEdit() const { return m_description; }
    QString screenshotName() const { return m_screenshotName; }
    bool isSending() const { return m_sending; }

    // Asks for a screenshot through the desktop's file dialog.
    void attachScreenshot();
    // Takes a picked file's bytes (the checks of the attach button).
    void takeScreenshot(const QString &name, const QByteArray &bytes);
    void removeScreenshot();
    void submit();

private:
    void setSending(bool sending);
    void showScreenshot();

    providers::ProviderContainer &m_container;
    presentation::FormView *m_form = nullptr;
    QComboBox *m_module = nullptr;
    QComboBox *m_priority = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QLabel *m_screenshotLabel = nullptr;
    QPushButton *m_removeScreenshot = nullptr;
    QString m_screenshotName;
    QByteArray m_screenshot;
    bool m_sending = false;
    std::optional<QDateTime> m_lastSuccess;
};

} // namespace veltra::helpdesk
