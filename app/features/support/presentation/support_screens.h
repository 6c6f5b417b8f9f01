#pragma once

#include "core/providers/provider_container.h"
#include "features/support/domain/support_models.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <vector>

class QTreeWidget;
class QLabel;

namespace veltra::presentation {
class ActionList;
class FormDialog;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::support {

using SupportNavigate = std::function<void(const QString &location)>;

// The about box's icon: the application logo at 48 by 48 points, or a plain 48-point icon when the logo
// cannot be loaded.
QPixmap supportAboutIcon(const QString &logoPath = QStringLiteral(":/assets/branding/logos/app_logo.png"));

// "/dashboard/support": the knowledge base and the support entries, and the about box.
class SupportDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    SupportDashboardScreen(providers::ProviderContainer &container, SupportNavigate push, QWidget *parent = nullptr);

    // Shows the platform's about box (replaced in tests).
    void showAbout();
    void setAboutPresenter(std::function<void(QWidget *parent, const QString &title, const QString &text,
                                              const QPixmap &icon)> presenter)
    {
        m_aboutPresenter = std::move(presenter);
    }

private:
    providers::ProviderContainer &m_container;
    std::function<void(QWidget *, const QString &, const QString &, const QPixmap &)> m_aboutPresenter;
};

// "/dashboard/support/faqs": one expandable entry per question.
class FaqListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit FaqListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~FaqListScreen() override;

    QTreeWidget *tree() const { return m_tree; }
    QString statusText() const;

private:
    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QTreeWidget *m_tree = nullptr;
    QLabel *m_status = nullptr;
};

// "/dashboard/support/tickets": the tickets and the "New Support Ticket" dialog.
class TicketListScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TicketListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~TicketListScreen() override;

    presentation::ActionList *list() const { return m_list; }
    presentation::FormDialog *createTicketDialog();
    void setDialogHook(std::function<void(presentation::FormDialog *)> hook) { m_dialogHook = std::move(hook); }
    void openNewTicket();

private:
    void submitFrom(presentation::FormDialog *dialog);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ActionList *m_list = nullptr;
    std::function<void(presentation::FormDialog *)> m_dialogHook;
};

} // namespace veltra::support
