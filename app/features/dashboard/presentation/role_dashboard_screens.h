#pragma once

#include "core/providers/provider_container.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

namespace veltra::analytics {
struct ClassCard;
}
namespace veltra::presentation {
class EnterpriseKpiCard;
class ResponsiveCardGrid;
class VeltraCard;
} // namespace veltra::presentation

namespace veltra::dashboard {

class ActivityFeed;
class ColumnGrid;

using DashboardNavigate = std::function<void(const QString &location)>;

// The class panel of the school dashboard: slides in from the right of its window, as wide as the window
// within 280 and 420 pixels; every link closes it first, then navigates.
class ClassPanel : public QFrame
{
    Q_OBJECT
public:
    ClassPanel(QWidget *window, const analytics::ClassCard &card, DashboardNavigate navigate);

    // Each row's label and value (or link) text.
    std::vector<std::pair<QString, QString>> rows() const;
    // Runs the link of the row labelled `label`; false when it has none.
    bool activate(const QString &label);
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place(bool animate);

    DashboardNavigate m_navigate;
    std::vector<std::pair<QString, QString>> m_rows;
    std::vector<std::pair<QString, QString>> m_links;
    QVariantAnimation *m_slide = nullptr;
};

// "/dashboard/school-admin": the preview banner, the approval centre, the school's figures, quick actions,
// the module menu, the classes (each opens the class panel) and the recent activity.
class SchoolAdminDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    SchoolAdminDashboardScreen(providers::ProviderContainer &container, DashboardNavigate navigate,
                               QWidget *parent = nullptr);
    ~SchoolAdminDashboardScreen() override;

    // The module menu: label and route, in order.
    static std::vector<std::pair<QString, QString>> menuTargets();
    static std::vector<std::pair<QString, QString>> quickActions();

    bool previewShown() const;
    QStringList previewTexts() const;
    void exitPreview();
    std::vector<std::pair<QString, QString>> kpiTexts() const;
    QString kpiToolTip(const QString &title) const;
    // The line under a figure: why a "—" has no figure; empty beside a figure.
    QString kpiSubtitle(const QString &title) const;
    QString statsError() const;
    QStringList classCardTexts() const;
    ClassPanel *openClassPanel(int index);
    ClassPanel *classPanel() const { return m_panel; }
    ActivityFeed *activityFeed() const { return m_activity; }
    presentation::ResponsiveCardGrid *menuGrid() const { return m_menu; }

private:
    void navigate(const QString &location);

    providers::ProviderContainer &m_container;
    DashboardNavigate m_navigate;
    presentation::VeltraCard *m_preview;
    QLabel *m_previewTitle;
    QLabel *m_previewLine;
    ColumnGrid *m_kpis;
    QLabel *m_statsError;
    std::vector<presentation::EnterpriseKpiCard *> m_kpiCards;
    presentation::ResponsiveCardGrid *m_menu;
    ColumnGrid *m_classes;
    QLabel *m_noClasses;
    std::vector<analytics::ClassCard> m_classCards;
    ActivityFeed *m_activity;
    QPointer<ClassPanel> m_panel;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "/dashboard/super-admin": the greeting, the operator's shortcuts, the platform figures, the schools and
// the platform's recent activity.
class SuperAdminDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    SuperAdminDashboardScreen(providers::ProviderContainer &container, DashboardNavigate navigate,
                              QWidget *parent = nullptr);
    ~SuperAdminDashboardScreen() override;

    static std::vector<std::pair<QString, QString>> shortcuts();

    QString greetingText() const;
    QString dateText() const;
    std::vector<std::pair<QString, QString>> kpiTexts() const;
    QString kpiDelta(const QString &title) const;
    QString errorText() const;
    QStringList schoolCardTexts() const;
    ActivityFeed *activityFeed() const { return m_activity; }

private:
    providers::ProviderContainer &m_container;
    DashboardNavigate m_navigate;
    QLabel *m_greeting;
    QLabel *m_date;
    ColumnGrid *m_kpis;
    QWidget *m_errorHost;
    std::vector<presentation::EnterpriseKpiCard *> m_kpiCards;
    std::vector<QString> m_kpiDeltas;
    ColumnGrid *m_schools;
    QStringList m_schoolTexts;
    ActivityFeed *m_activity;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::dashboard
