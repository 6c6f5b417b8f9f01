#pragma once

#include "core/providers/provider_container.h"
#include "features/visitors/domain/visitor_records.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QLineEdit;

namespace veltra::presentation {
class ActionList;
class EnterpriseKpiCard;
class FormDialog;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::visitors {

using VisitorNavigate = std::function<void(const QString &location)>;

// "/dashboard/facilities/visitors": the four desks and the registers' totals.
class VisitorsDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    VisitorsDashboardScreen(providers::ProviderContainer &container, VisitorNavigate go, QWidget *parent = nullptr);
    ~VisitorsDashboardScreen() override;

    QString countText(const QString &title) const;

private:
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::EnterpriseKpiCard *m_visitors = nullptr;
    presentation::EnterpriseKpiCard *m_passes = nullptr;
    presentation::EnterpriseKpiCard *m_exits = nullptr;
};

// What the three registers share: the frame with its search and create action, the list, the record form
// and slip dialogs, the confirmation before a delete and the printing of slips.
class VisitorDeskScreen : public QWidget
{
    Q_OBJECT
public:
    ~VisitorDeskScreen() override;

    presentation::ActionList *list() const { return m_list; }
    QLineEdit *searchField() const;
    // Applies a search at once (the field applies it after a short pause).
    void setFilter(const QString &text);
    // The record form of a new record (row -1) or of the record shown at `row`.
    virtual presentation::FormDialog *createForm(int row) = 0;
    void openForm(int row);
    // Tests take the dialogs (forms and slips) instead of running them, and answer the confirmations.
    void setDialogHook(std::function<void(QDialog *)> hook) { m_dialogHook = std::move(hook); }
    void setConfirmer(std::function<bool(const QString &question)> confirmer) { m_confirmer = std::move(confirmer); }

protected:
    VisitorDeskScreen(providers::ProviderContainer &container, const QString &title, const QString &objectName,
                      const QString &searchHint, const QString &createLabel, QWidget *parent);

    // Rebuilds the rows from the records and the search.
    virtual void showRows() = 0;
    void showState(bool loading, const QString &error);
    void runDialog(QDialog *dialog);
    bool confirm(const QString &question, const QString &message);
    // The slip dialog: the lines as selectable text, "Close" and "Print".
    void openSlip(const QString &title, const QStringList &lines);
    // Hands the slip to the print dialog; says "Sent to printer…" once the job was handed over.
    void printSlip(const QString &title, const QStringList &lines);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::ActionList *m_list = nullptr;
    QString m_filter;
    // The records shown, by row.
    std::vector<int> m_shown;

private:
    std::function<void(QDialog *)> m_dialogHook;
    std::function<bool(const QString &)> m_confirmer;
};

// "/dashboard/facilities/visitors/register".
class VisitorRegisterScreen : public VisitorDeskScreen
{
    Q_OBJECT
public:
    explicit VisitorRegisterScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    presentation::FormDialog *createForm(int row) override;
    const VisitorEntry &entryAt(int row) const { return m_entries[size_t(m_shown[size_t(row)])]; }
    void markExit(int row);
    void print(int row);
    void remove(int row);

protected:
    void showRows() override;

private:
    std::vector<VisitorEntry> m_entries;
};

// "/dashboard/facilities/visitors/gate-pass".
class GatePassScreen : public VisitorDeskScreen
{
    Q_OBJECT
public:
    explicit GatePassScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    presentation::FormDialog *createForm(int row) override;
    const GatePass &passAt(int row) const { return m_passes[size_t(m_shown[size_t(row)])]; }
    void markReturned(int row);
    void print(int row);
    void remove(int row);

protected:
    void showRows() override;

private:
    std::vector<GatePass> m_passes;
};

// "/dashboard/facilities/visitors/staff-exit".
class StaffExitScreen : public VisitorDeskScreen
{
    Q_OBJECT
public:
    explicit StaffExitScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    presentation::FormDialog *createForm(int row) override;
    const StaffExit &exitAt(int row) const { return m_exits[size_t(m_shown[size_t(row)])]; }
    void markReturn(int row);
    void remove(int row);

protected:
    void showRows() override;

private:
    std::vector<StaffExit> m_exits;
};

// "/dashboard/facilities/visitors/reports": the registers' report titles.
class VisitorReportsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit VisitorReportsScreen(QWidget *parent = nullptr);
};

} // namespace veltra::visitors
