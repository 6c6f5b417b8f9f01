#pragma once

// The top bar of the main frame: back or menu button, page title, global search, messages, notifications
// with the unread badge, the theme switch and the account menu.
//
//     auto *bar = new AppTopBar(container, parent);       // theme switch through the appearance controller
//     bar->setTitle("Students");
//     bar->setShowBack(true);
//     bar->setUnreadCount(3);
//     connect(bar, &AppTopBar::navigationRequested, ...);  // search, messages, notifications, settings
//
// Usually built by DashboardShell, which also decides compactness (window narrower than 900).

#include "core/presentation/shell/shell_user.h"

#include <QFrame>

#include <memory>

class QLabel;
class QPushButton;
class QShortcut;
class QToolButton;

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers

namespace veltra::presentation {

class AppTopBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kHeight = 68;

    AppTopBar(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AppTopBar() override;

    void setTitle(const QString &title);
    QString title() const;
    void setShowBack(bool show);
    void setShowMenuButton(bool show);
    void setUser(const ShellUser &user);
    void setUnreadCount(int count);
    // The badge text: empty for none, "9+" above nine.
    static QString badgeText(int count);
    // Compact below 900: search as an icon; messages, theme and appearance move into the account menu.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    // Shows the shortcut hint in the search box (windows of 1100 and more).
    void setWide(bool wide);
    // The entries of the account menu as shown, for the keyboard and for tests.
    QStringList accountMenuEntries() const;
    // Runs the entry of the account menu with that text.
    void triggerAccountMenuEntry(const QString &text);

signals:
    void navigationRequested(const QString &location);
    void backRequested();
    void menuRequested();
    void signOutRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void refreshIcons();
    void openAccountMenu();
    QString themeLabel() const;

    providers::ProviderContainer &m_container;
    std::unique_ptr<providers::ProviderSubscription> m_subscription;
    ShellUser m_user;
    int m_unread = 0;
    bool m_compact = false;
    bool m_wide = true;
    bool m_showBack = false;
    bool m_showMenu = false;
    QToolButton *m_back;
    QToolButton *m_menu;
    QLabel *m_title;
    QToolButton *m_searchIcon;
    QPushButton *m_searchBox;
    QShortcut *m_searchKey = nullptr;
    QToolButton *m_messages;
    QToolButton *m_notifications;
    QLabel *m_badge;
    QToolButton *m_theme;
    QToolButton *m_appearance;
    QToolButton *m_account;
};

} // namespace veltra::presentation
