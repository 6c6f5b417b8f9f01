#pragma once

#include "core/providers/provider_container.h"

#include <QWidget>

#include <vector>

class QPushButton;
class QTabWidget;

namespace veltra::presentation {
class ScreenFrame;
}

namespace veltra::hr {

class HrRowList;

// The school's departments and designations, switched active or inactive (never deleted), and the
// built-in employment types.
class HrMastersScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrMastersScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrMastersScreen() override;

    QTabWidget *tabs() const { return m_tabs; }
    QPushButton *addButton() const { return m_add; }
    HrRowList *departmentList() const { return m_departments; }
    HrRowList *designationList() const { return m_designations; }

    void openNewDepartment();
    void openNewDesignation();

private:
    void followTab(int index);

    providers::ProviderContainer &m_container;
    presentation::ScreenFrame *m_frame;
    QTabWidget *m_tabs;
    QPushButton *m_add;
    HrRowList *m_departments;
    HrRowList *m_designations;
    // Whether each listed department and designation is active, by row.
    std::vector<bool> m_departmentActive;
    std::vector<bool> m_designationActive;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::hr
