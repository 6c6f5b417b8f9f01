#pragma once

#include "core/providers/provider_container.h"
#include "features/hr/domain/hr_periphery.h"

#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

namespace veltra::hr {

class HrRowList;

// Performance reviews of the school, and a new review of any HR employee, teacher or staff member.
class HrPerformanceScreen : public QWidget
{
    Q_OBJECT
public:
    // `otherCandidates` answers the teachers and staff members as loaded now (kinds "Teacher" and "Staff").
    HrPerformanceScreen(providers::ProviderContainer &container,
                        std::function<std::vector<ReviewCandidate>()> otherCandidates, QWidget *parent = nullptr);
    ~HrPerformanceScreen() override;

    HrRowList *list() const { return m_list; }
    QPushButton *reviewButton() const { return m_review; }
    // Every HR employee (kind "HR"), then the other candidates, in that order.
    std::vector<ReviewCandidate> candidates() const;
    void openReviewDialog();

private:
    providers::ProviderContainer &m_container;
    std::function<std::vector<ReviewCandidate>()> m_otherCandidates;
    HrRowList *m_list;
    QPushButton *m_review;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// The HR headline figures, department headcount, leave mix and enquiry funnel, with the four-section export
// copied to the clipboard.
class HrReportsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrReportsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrReportsScreen() override;

    // The export text as it would be copied now.
    QString exportText();
    void exportCsv();
    QWidget *section(const QString &name) const;

private:
    void fillRows(QWidget *host, const HrCountRows &rows, bool chips);

    providers::ProviderContainer &m_container;
    QWidget *m_figures;
    QWidget *m_headcount;
    QWidget *m_leaveMix;
    QWidget *m_funnel;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::hr
