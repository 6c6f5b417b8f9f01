#pragma once

#include "core/providers/provider.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/students/domain/student.h"
#include "features/students/presentation/student_list_screen.h"

#include <QSet>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace veltra::presentation {
class ActionList;
}

namespace veltra::students {

// The signed-in user of the student module's entry ("none" when nobody is signed in).
extern const providers::Provider<std::optional<auth::AppUser>> studentDashboardUserProvider;

// The entry of the student module: one card per student screen the user may open.
class StudentDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    StudentDashboardScreen(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent = nullptr);

    QStringList cardTitles() const { return m_titles; }
    void openCard(const QString &title);

    // The cards of a user: title and route, in order.
    static std::vector<std::pair<QString, QString>> cardsFor(const std::optional<auth::AppUser> &user);

private:
    StudentNavigation m_navigation;
    QStringList m_titles;
    std::vector<std::pair<QString, QString>> m_cards;
};

// The archived students of the school, a page of 50 at a time, restored one by one or in bulk.
class ArchivedStudentsScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;

    ArchivedStudentsScreen(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent = nullptr);
    ~ArchivedStudentsScreen() override;

    // "loading", "error", "empty" or "data", and the text of the error or empty state.
    QString state() const { return m_state; }
    QString stateText() const;
    QStringList shownIds() const;
    int page() const { return m_page; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *previousButton() const { return m_previous; }
    QWidget *bulkBar() const { return m_bulkBar; }
    presentation::ActionList *list() const { return m_list; }

    void toggle(const QString &id);
    void restoreOne(const QString &id);
    void bulkRestore();
    void nextPage();
    void previousPage();

private:
    void buildUi();
    void showList();
    void showSelection();
    void setPage(int page);

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QString m_message;
    presentation::ActionList *m_list = nullptr;
    QWidget *m_bulkBar = nullptr;
    QLabel *m_bulkCount = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_pageLabel = nullptr;
    QString m_state;
    std::vector<Student> m_students;
    int m_page = 0;
};

} // namespace veltra::students
