#pragma once

#include "core/presentation/kit_icons.h"
#include "core/providers/provider_container.h"
#include "features/structure/domain/structure_repositories.h"
#include "features/structure/presentation/structure_screen_kit.h"

#include <QWidget>

#include <vector>

class QLineEdit;
class QPushButton;

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::structure {

struct StructureListRow
{
    QString id;
    QString title;
    QString subtitle;
};

// What differs between the structure lists.
struct StructureListLayout
{
    QString title;
    // Without a hint the list has no search field.
    QString searchHint;
    QString emptyText;
    QString dialogTitle;
    // The edit route is this prefix followed by the record id; without a prefix rows open nothing.
    QString editRoutePrefix;
    presentation::IconGlyph icon = presentation::icons::kNone;
    // False: every row opens the prefix itself.
    bool editRouteTakesId = true;
};

// A searchable structure list: the search text goes into the list's query, "Refresh" (F5) reloads, a row
// opens its edit route (Enter, double click or "Edit") or is deleted after the confirmation ("Delete" or
// the Delete key).
class StructureListScreen : public QWidget
{
    Q_OBJECT
public:
    ~StructureListScreen() override;

    presentation::DataList *list() const { return m_list; }
    QLineEdit *searchField() const;
    QPushButton *deleteButton() const { return m_delete; }
    // The rows shown, in the order of the list.
    const std::vector<StructureListRow> &rows() const { return m_rows; }
    QStringList titles() const;
    // The text of the error panel ("Error: ..."), empty when the list did not fail.
    QString errorText() const;

    void editRow(int row);
    // Opens the form's "new" route; nothing when this list offers no "Add".
    void addRecord();
    QPushButton *addButton() const;
    // Asks first; deletes only on "Delete". Does nothing when this list offers no delete.
    void deleteRow(int row);
    void refresh();
    bool deleteAllowed() const { return canDelete(); }

    void showLoading();
    void showError(const QString &error);
    void showRows(std::vector<StructureListRow> rows);

protected:
    StructureListScreen(providers::ProviderContainer &container, StructureNavigate go, StructureListLayout layout,
                        QWidget *parent);
    // Finishes the screen once the subclass is built (the delete action depends on canDelete).
    void buildUi();
    presentation::ScreenFrame *frame() const { return m_frame; }

    virtual void applySearch(const QString &text) { (void)text; }
    virtual void invalidateList() = 0;
    virtual QCoro::Task<Result<Unit>> removeRecord(QString id) = 0;
    virtual bool canDelete() const { return true; }
    virtual bool canAdd() const { return true; }

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;

private:
    int currentRow() const;

    StructureNavigate m_go;
    StructureListLayout m_layout;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    QPushButton *m_delete = nullptr;
    std::vector<StructureListRow> m_rows;
    QString m_error;
};

// Without `platformManage` only the signed-in user's own school is listed and nothing can be deleted.
class SchoolListScreen : public StructureListScreen
{
    Q_OBJECT
public:
    SchoolListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void applySearch(const QString &text) override;
    void invalidateList() override;
    QCoro::Task<Result<Unit>> removeRecord(QString id) override;
    bool canDelete() const override;
    bool canAdd() const override;
};

class AcademicYearListScreen : public StructureListScreen
{
    Q_OBJECT
public:
    AcademicYearListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void applySearch(const QString &text) override;
    void invalidateList() override;
    QCoro::Task<Result<Unit>> removeRecord(QString id) override;
};

class ClassListScreen : public StructureListScreen
{
    Q_OBJECT
public:
    ClassListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void applySearch(const QString &text) override;
    void invalidateList() override;
    QCoro::Task<Result<Unit>> removeRecord(QString id) override;
};

class SectionListScreen : public StructureListScreen
{
    Q_OBJECT
public:
    SectionListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void applySearch(const QString &text) override;
    void invalidateList() override;
    QCoro::Task<Result<Unit>> removeRecord(QString id) override;
};

class SubjectListScreen : public StructureListScreen
{
    Q_OBJECT
public:
    SubjectListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void applySearch(const QString &text) override;
    void invalidateList() override;
    QCoro::Task<Result<Unit>> removeRecord(QString id) override;
};

// A subject's list subtitle: "Code: MATH | Optional: Yes".
QString subjectListSubtitle(const Subject &subject);

} // namespace veltra::structure
