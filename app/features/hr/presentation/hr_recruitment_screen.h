#pragma once

#include "core/providers/provider_container.h"
#include "core/providers/stream.h"

#include <QWidget>

#include <memory>
#include <vector>

class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace veltra::hr {

class HrRecruitmentRepository;
class HrRowList;
struct JobApplication;

// Job openings and applications of the school, and the hiring pipeline that turns an applicant into an
// employee record.
class HrRecruitmentScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrRecruitmentScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrRecruitmentScreen() override;

    QTabWidget *tabs() const { return m_tabs; }
    QPushButton *addButton() const { return m_add; }
    HrRowList *openingsList() const { return m_openings; }
    HrRowList *applicationsList() const { return m_applications; }
    // The pipeline's cards as (stage, count), in order.
    std::vector<std::pair<QString, int>> pipeline() const { return m_pipeline; }

    void openNewOpening();
    void openNewApplication();
    void openStageDialog(const QString &applicationId);

private:
    void showPipeline();

    providers::ProviderContainer &m_container;
    std::shared_ptr<HrRecruitmentRepository> m_repository;
    QString m_school;
    QTabWidget *m_tabs = nullptr;
    QPushButton *m_add = nullptr;
    HrRowList *m_openings = nullptr;
    HrRowList *m_applications = nullptr;
    QWidget *m_pipelineHost = nullptr;
    QVBoxLayout *m_pipelineLayout = nullptr;
    std::vector<std::pair<QString, int>> m_pipeline;
    std::vector<JobApplication> m_applicationRecords;
    std::vector<providers::StreamSubscription> m_streams;
};

} // namespace veltra::hr
