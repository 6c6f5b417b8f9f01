#pragma once

#include "core/providers/provider_container.h"
#include "features/students/domain/student.h"

#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <any>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;

namespace veltra::presentation {
class DataList;
class ErpEmptyState;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::students {

class StudentGridModel;
class StudentClassDashboardStrip;
class StudentClassView;

// How the student screens move on: `go` replaces the location, `push` opens one on top.
struct StudentNavigation
{
    std::function<void(const QString &location)> go;
    std::function<void(const QString &location)> push;
    // Returns to the previous page; screens fall back to `go` with their list when it is not set.
    std::function<void()> back;
    // Opens a location with what the screen hands over beside it: a choice no link may carry.
    std::function<void(const QString &location, std::any extra)> pushWithExtra;
};

// The yes/no question before a bulk change of students: "Cancel" answers false, the confirm label true.
class StudentConfirmDialog
{
public:
    StudentConfirmDialog() = delete;
    static bool ask(QWidget *parent, const QString &title, const QString &message,
                    const QString &confirmLabel = QStringLiteral("Confirm"), bool destructive = false);
};

// The side panel of advanced filters: gender, category, sort key and direction.
class StudentFiltersDrawer : public QFrame
{
    Q_OBJECT
public:
    explicit StudentFiltersDrawer(QWidget *parent = nullptr);
    // Starts from the query's gender, category, sort key and direction.
    void load(const StudentQueryParams &query);
    // The query with the drawer's choices (every other value unchanged).
    StudentQueryParams applyTo(StudentQueryParams query) const;

signals:
    void applied();
    void closed();

private:
    QComboBox *m_gender;
    QComboBox *m_category;
    QComboBox *m_sort;
    QCheckBox *m_ascending;
};

// The column chooser: show, hide and reorder the grid's columns; every change is saved at once.
class StudentColumnManager : public QDialog
{
    Q_OBJECT
public:
    StudentColumnManager(providers::ProviderContainer &container, QWidget *parent = nullptr);
    QListWidget *list() const { return m_list; }

private:
    void reload();

    providers::ProviderContainer &m_container;
    QListWidget *m_list;
    QStringList m_keys;
    bool m_reloading = false;
};
void showStudentColumnManager(providers::ProviderContainer &container, QWidget *parent);

// The working list of a school's students: search, filters, pages of 50, the user's columns, selection for
// bulk archive and delete, and the actions of each student.
class StudentListScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;
    static constexpr int kWideWidth = 800;
    // The side of the photo on a narrow window's student cards.
    static constexpr int kCardAvatarSize = 32;

    StudentListScreen(providers::ProviderContainer &container, StudentNavigation navigation,
                      QWidget *parent = nullptr);
    ~StudentListScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::DataList *grid() const { return m_grid; }
    StudentClassView *classView() const { return m_classView; }
    StudentClassDashboardStrip *strip() const { return m_strip; }
    StudentGridModel *gridModel() const { return m_model; }
    int page() const { return m_page; }
    bool isWide() const;

    // The menu of one student's actions.
    QMenu *rowActionsMenu(const Student &student, QWidget *parent);
    void bulkArchive();
    void bulkDelete();
    void nextPage();
    void previousPage();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildUi();
    void normaliseQuery();
    void showList();
    // Gives the grid the names of the school's classes, sections and sessions.
    void showNames();
    void showSelection();
    // Puts the picture of that address on the cards of the students it belongs to.
    void showCardPhotos(const QString &address);
    void applyColumns();
    void applyView();
    void setQuery(StudentQueryParams query);
    void openStudent(const QString &id);
    void onRowClicked(int row, int column);
    void runBulk(bool remove);
    void refreshLayoutMode();

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    QPushButton *m_listViewButton = nullptr;
    QPushButton *m_classViewButton = nullptr;
    QPushButton *m_columnsButton = nullptr;
    QStackedWidget *m_views = nullptr;
    QWidget *m_listView = nullptr;
    StudentClassView *m_classView = nullptr;
    StudentClassDashboardStrip *m_strip = nullptr;
    QWidget *m_bulkBar = nullptr;
    QLabel *m_bulkCount = nullptr;
    QStackedWidget *m_area = nullptr;
    presentation::DataList *m_grid = nullptr;
    StudentGridModel *m_model = nullptr;
    QListView *m_cards = nullptr;
    QStandardItemModel *m_cardModel = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_pageLabel = nullptr;
    StudentFiltersDrawer *m_drawer = nullptr;
    int m_page = 0;
    bool m_wide = true;
};

} // namespace veltra::students
