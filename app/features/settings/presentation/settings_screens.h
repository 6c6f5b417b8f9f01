#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::auth {
struct AppUser;
}

namespace veltra::settings {

// The cards of the settings dashboard a user sees, in order (titles).
QStringList settingsDashboardCards(const auth::AppUser *user);

class SettingsDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    SettingsDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                            QWidget *parent = nullptr);
};

// The theme mode for everybody; the operator also sets the accent, sidebar, density and motion.
class AppearanceManagerScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AppearanceManagerScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
};

// Backup of the school into a JSON file and restore from one, for administrators only.
class BackupRestoreScreen : public QWidget
{
    Q_OBJECT
public:
    explicit BackupRestoreScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

    // Asked before a restore writes anything; tests replace it.
    std::function<bool(QWidget *parent, const QString &message)> confirmRestore;

    void startBackup();
    // Restores from a chosen file (the "Restore Database" button picks it first).
    void startRestore(const QString &path);
    QString statusText() const;
    bool isBusy() const { return m_busy; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void setBusy(bool busy);
    void setStatus(const QString &status);

    providers::ProviderContainer &m_container;
    QPushButton *m_backup = nullptr;
    QPushButton *m_restore = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_status = nullptr;
    bool m_busy = false;
    bool m_inTint = false;
};

} // namespace veltra::settings
