#pragma once

#include "core/providers/provider_container.h"

#include <QSet>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltra::hr {

class HrRowList;
struct CrmLead;
enum class LeadStatus;

// The admission enquiry desk: leads filtered by stage, search and the archived view, moved through their
// stages, archived, restored and deleted singly or in bulk.
class HrCrmScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrCrmScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrCrmScreen() override;

    HrRowList *list() const { return m_list; }
    QLineEdit *searchField() const { return m_search; }
    // The chip of a filter: "Pipeline", a status label or "Archived".
    QPushButton *chip(const QString &label) const;
    QLabel *selectionLabel() const { return m_selectionLabel; }
    QSet<QString> selection() const { return m_selection; }
    void setTicked(const QString &leadId, bool ticked);

    // The actions of the selection bar and of a row's menu.
    void archiveSelected();
    void restoreSelected();
    void deleteSelected();
    void moveLead(const QString &leadId, LeadStatus status, std::optional<LeadStatus> shown = std::nullopt);
    void archiveLead(const QString &leadId);
    void restoreLead(const QString &leadId);
    void deleteLead(const QString &leadId);
    void openNewLead();
    // Replaces the permanent-delete question (tests).
    void setDeleteConfirmer(std::function<bool(int count)> confirmer) { m_confirmDelete = std::move(confirmer); }

private:
    void rebuild();
    void showSelection();
    void runBulk(int kind);

    providers::ProviderContainer &m_container;
    HrRowList *m_list;
    QLineEdit *m_search;
    std::vector<QPushButton *> m_chips;
    QWidget *m_selectionBar;
    QLabel *m_selectionLabel;
    QPushButton *m_archiveSelected;
    QPushButton *m_restoreSelected;
    QPushButton *m_deleteSelected;
    std::optional<LeadStatus> m_status;
    bool m_archivedView = false;
    QSet<QString> m_selection;
    std::vector<CrmLead> m_leads;
    bool m_loaded = false;
    QString m_error;
    std::function<bool(int count)> m_confirmDelete;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::hr
