#pragma once

#include "core/providers/provider_container.h"
#include "features/users/domain/managed_user.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace veltra::presentation {
class DataList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::users {

// The round badge of an account: the initials on the theme's primary container colour.
class UserAvatar
{
public:
    UserAvatar() = delete;
    static QPixmap pixmap(const ManagedUser &user, int diameter = 40);
};

// The rows of the list: name (with the avatar), e-mail, role, status, and a column for the row's actions.
class UserListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { nameColumn, emailColumn, roleColumn, statusColumn, actionsColumn, columnCount_ };

    explicit UserListModel(QObject *parent = nullptr);
    void setUsers(std::vector<ManagedUser> users);
    const std::vector<ManagedUser> &users() const { return m_users; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ManagedUser> m_users;
};

// The search field, the role and the status filters; every change returns to the first page.
class UserFiltersBar : public QWidget
{
    Q_OBJECT
public:
    UserFiltersBar(providers::ProviderContainer &container, presentation::ScreenFrame *frame);
    QComboBox *roleFilter() const { return m_role; }
    QComboBox *statusFilter() const { return m_status; }
    // Shows the filter's role and status.
    void showFilter(const UserQueryParams &filter);

private:
    void change(const std::function<void(UserQueryParams &)> &edit);

    providers::ProviderContainer &m_container;
    QComboBox *m_role;
    QComboBox *m_status;
};

// "/dashboard/users": the accounts of the school in scope, filtered and paged, with edit and delete.
class UserManagementScreen : public QWidget
{
    Q_OBJECT
public:
    UserManagementScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                         QWidget *parent = nullptr);
    ~UserManagementScreen() override;

    // Asks before a deletion; the default is the confirm dialog.
    void setDeleteConfirmer(std::function<bool(const ManagedUser &)> confirmer);

    // The ids of the accounts shown, in order.
    QStringList shownIds() const;
    QString pageText() const;
    presentation::DataList *list() const { return m_list; }
    UserFiltersBar *filtersBar() const { return m_filters; }
    QPushButton *previousPageButton() const { return m_previous; }
    QPushButton *nextPageButton() const { return m_next; }
    // The centred text of the list area ("No users found.", "Error: ...") or empty while rows show.
    QString stateText() const;
    // The notice of the links the first start after an upgrade left for review (hidden when there are none).
    QWidget *linkReviewNotice() const { return m_reviewNotice; }

    void editUser(const QString &id);
    void deleteUser(const QString &id);
    void previousPage();
    void nextPage();

protected:
    // Delete in the list deletes the selected account (after asking).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showList();
    void showActions();
    QCoro::Task<> runDelete(ManagedUser user);

    providers::ProviderContainer &m_container;
    std::function<void(const QString &)> m_go;
    std::function<bool(const ManagedUser &)> m_confirmDelete;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame;
    UserFiltersBar *m_filters;
    presentation::DataList *m_list;
    UserListModel *m_model;
    QString m_stateText;
    QPushButton *m_previous;
    QLabel *m_pageLabel;
    QPushButton *m_next;
    QWidget *m_reviewNotice = nullptr;
    QLabel *m_reviewText = nullptr;
};

} // namespace veltra::users
