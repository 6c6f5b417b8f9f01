#pragma once

#include "core/providers/provider_container.h"
#include "features/users/domain/user_repository.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;

namespace veltra::presentation {
class FormView;
}

namespace veltra::users {

// "/dashboard/users/new" and "/dashboard/users/<id>": creates or edits one account. A new account's
// one-time password is shown once, after saving.
class UserFormScreen : public QWidget
{
    Q_OBJECT
public:
    // Shows a new account's one-time password; `done` is called once it has been shown and closed.
    using PasswordPresenter = std::function<void(QWidget *screen, const CreatedUser &created, std::function<void()> done)>;

    UserFormScreen(providers::ProviderContainer &container, std::optional<QString> userId,
                   std::function<void(const QString &)> go, QWidget *parent = nullptr);
    ~UserFormScreen() override;

    void setPasswordPresenter(PasswordPresenter presenter);
    // The dialog of the one-time password.
    static void showOneTimePassword(QWidget *screen, const CreatedUser &created, std::function<void()> done);

    presentation::FormView *form() const { return m_form; }
    QComboBox *roleField() const { return m_role; }
    QCheckBox *activeField() const { return m_active; }
    // The account was loaded (editing).
    bool isLoaded() const { return m_loaded.has_value(); }

    // Validates and saves (Enter, Ctrl+S and the button do the same).
    void save();

private:
    QCoro::Task<> load(QString id);
    QCoro::Task<> runSave(ManagedUser user, bool isNew);
    void leave();
    void showSaving(bool saving);

    providers::ProviderContainer &m_container;
    std::optional<QString> m_userId;
    std::function<void(const QString &)> m_go;
    PasswordPresenter m_presentPassword;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::FormView *m_form;
    QComboBox *m_role;
    QCheckBox *m_active;
    std::optional<ManagedUser> m_loaded;
};

} // namespace veltra::users
