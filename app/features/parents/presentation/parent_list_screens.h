#pragma once

#include "core/presentation/records/record_navigation.h"
#include "core/providers/provider_container.h"
#include "features/parents/domain/parent.h"

#include <QStringList>
#include <QWidget>

#include <functional>

#include <vector>

namespace veltra::presentation {
class RecordBulkBar;
class RecordList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::parents {

// The routes of the parent screens.
namespace parentroutes {
inline const QString kDashboard = QStringLiteral("/dashboard/parents");
inline const QString kList = QStringLiteral("/dashboard/parents/list");
inline const QString kArchived = QStringLiteral("/dashboard/parents/archived");
inline const QString kNew = QStringLiteral("/dashboard/parents/new");
inline const QString kImport = QStringLiteral("/dashboard/parents/import");
QString details(const QString &id);
QString edit(const QString &id);
} // namespace parentroutes

// The working and the archived list of parents: one card per parent, search, selection by long press (or
// Space) and bulk actions behind a confirmation. Both drive the shared parent query and selection.
class ParentRecordsScreen : public QWidget
{
    Q_OBJECT
public:
    ~ParentRecordsScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::RecordList *list() const { return m_list; }
    presentation::RecordBulkBar *bulkBar() const { return m_bulkBar; }
    // The parents shown, in list order.
    const std::vector<Parent> &parents() const { return m_parents; }
    void reload();

protected:
    // `subtitle`: the line under a parent's name.
    ParentRecordsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation, bool archived,
                         std::function<QString(const Parent &)> subtitle, QWidget *parent);

    // A bulk action: asks, runs it on the selected ids, clears the selection and reloads; a failure shows
    // its message.
    enum class Bulk { archive, restore, remove };
    void runBulk(Bulk bulk);
    virtual void onRowAction(const QString &id) = 0;
    void showFailure(const QString &message);

    providers::ProviderContainer &m_container;
    presentation::RecordNavigation m_navigation;

private:
    void applyQuery();
    void showList();
    void showSelection();

    bool m_archived;
    std::function<QString(const Parent &)> m_subtitle;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::RecordBulkBar *m_bulkBar = nullptr;
    presentation::RecordList *m_list = nullptr;
    std::vector<Parent> m_parents;
};

class ParentListScreen : public ParentRecordsScreen
{
    Q_OBJECT
public:
    ParentListScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                      QWidget *parent = nullptr);

    void bulkArchive() { runBulk(Bulk::archive); }

protected:
    void onRowAction(const QString &id) override;
};

class ArchivedParentsScreen : public ParentRecordsScreen
{
    Q_OBJECT
public:
    ArchivedParentsScreen(providers::ProviderContainer &container, presentation::RecordNavigation navigation,
                           QWidget *parent = nullptr);

    void bulkRestore() { runBulk(Bulk::restore); }
    void bulkDelete() { runBulk(Bulk::remove); }

protected:
    void onRowAction(const QString &id) override;
};

// The launcher of the parent area: "Active Parents", "Add Parent", "Import Parents", "Archived Parents".
class ParentDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ParentDashboardScreen(presentation::RecordNavigation navigation, QWidget *parent = nullptr);

private:
    presentation::RecordNavigation m_navigation;
};

} // namespace veltra::parents
