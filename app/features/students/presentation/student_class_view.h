#pragma once

#include "core/providers/provider_container.h"
#include "features/students/domain/student.h"
#include "features/students/presentation/student_column_registry.h"
#include "features/students/presentation/student_list_screen.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLayout;
class QScrollArea;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QVBoxLayout;

namespace veltra::platform {
struct PrintDocument;
}

namespace veltra::students {

// The per-class cards above the student list: a card narrows the list to a class, a chip to a section.
class StudentClassDashboardStrip : public QWidget
{
    Q_OBJECT
public:
    explicit StudentClassDashboardStrip(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~StudentClassDashboardStrip() override;

    QStringList cardLabels() const;
    QString selectedCard() const;
    QStringList chipLabels() const;
    QString selectedChip() const;
    void clickCard(const QString &label);
    void clickChip(const QString &label);

private:
    void rebuild();

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QScrollArea *m_cardScroll = nullptr;
    QHBoxLayout *m_cards = nullptr;
    QWidget *m_chipRow = nullptr;
    // The section chips wrap onto further lines rather than being cut off.
    QLayout *m_chips = nullptr;
    std::vector<std::pair<QString, QPushButton *>> m_cardButtons;
    std::vector<std::pair<QString, QPushButton *>> m_chipButtons;
};

// The rows of one section's page in the class view.
class StudentSectionTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { photo, admission, roll, name, gender, dob, father, mobile, status, actions, count };

    explicit StudentSectionTableModel(QObject *parent = nullptr);
    void setStudents(std::vector<Student> students);
    void setSelection(QSet<QString> selected);
    const std::vector<Student> &students() const { return m_students; }
    const Student *studentAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    void toggleRequested(const QString &studentId);

private:
    std::vector<Student> m_students;
    QSet<QString> m_selected;
};

// The "Class View" of the student list: class cards, then the sections of a class, then one section's
// students with search, selection, bulk archive and delete, CSV export to the clipboard and printing.
class StudentClassView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;

    StudentClassView(providers::ProviderContainer &container, StudentNavigation navigation, QWidget *parent = nullptr);
    ~StudentClassView() override;

    // 1: classes, 2: sections of a class, 3: a section's students.
    int level() const;
    int page() const { return m_page; }
    QString searchText() const { return m_search; }
    const QSet<QString> &selection() const { return m_selection; }
    // What the current level shows: "loading", "error", "empty" or "data"; the text of an error or empty state.
    QString levelState() const { return m_levelState; }
    QString levelMessage() const { return m_levelMessage; }
    QStringList classCards() const;
    QStringList sectionCards() const;
    QString header() const;
    StudentSectionTableModel *tableModel() const { return m_model; }
    QTableView *table() const { return m_table; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *previousButton() const { return m_previous; }

    void openClass(const QString &classId, const QString &className);
    void openSection(const QString &sectionId, const QString &sectionName);
    void back();
    void setSearch(const QString &text);
    void toggle(const QString &studentId);
    void nextPage();
    void previousPage();
    void bulkArchive();
    void bulkDelete();
    // Puts the page on the clipboard as CSV; answers the message shown.
    QString exportCsv();
    void print();
    // The page in the visible columns, ready for the print dialog.
    platform::PrintDocument printDocument() const;

    // The CSV text of the students in the columns (header line first, every line ended by a line feed).
    static QString csvText(const std::vector<Student> &students, const std::vector<StudentColumnDef> &columns);
    // The columns the export and the print use: the user's visible ones, else the whole catalogue.
    std::vector<StudentColumnDef> exportColumns() const;

protected:
    // Space in the table selects the current row.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void showLevel();
    void showClasses();
    void showSections();
    void showStudents();
    void listenToPage();
    void setLevelState(const QString &state, const QString &message = {});
    void refreshSelection();
    void runBulk(bool remove);
    void openStudent(const QString &id, bool edit);
    std::vector<Student> loadedPage() const;
    std::vector<Student> exportRows() const;

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::optional<providers::ProviderSubscription> m_sectionSubscription;
    std::optional<providers::ProviderSubscription> m_pageSubscription;
    std::optional<QString> m_classId;
    QString m_className;
    std::optional<QString> m_sectionId;
    QString m_sectionName;
    int m_page = 0;
    QString m_search;
    QSet<QString> m_selection;
    QString m_levelState;
    QString m_levelMessage;

    QStackedWidget *m_levels = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_classGrid = nullptr;
    QWidget *m_sectionList = nullptr;
    QVBoxLayout *m_sectionLayout = nullptr;
    QLabel *m_sectionHeader = nullptr;
    QLabel *m_tableHeader = nullptr;
    QWidget *m_bulkBar = nullptr;
    QLabel *m_bulkCount = nullptr;
    QLineEdit *m_searchField = nullptr;
    QStackedWidget *m_tableArea = nullptr;
    QLabel *m_tableEmpty = nullptr;
    QTableView *m_table = nullptr;
    StudentSectionTableModel *m_model = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_pageLabel = nullptr;
    std::vector<std::pair<QString, QString>> m_classCards;
    std::vector<std::pair<QString, QString>> m_sectionCards;
};

} // namespace veltra::students
