#pragma once

#include "features/academics/domain/academic_records.h"
#include "features/structure/presentation/structure_form_screens.h"
#include "features/structure/presentation/structure_list_screens.h"

#include <QWidget>

class QComboBox;

namespace veltra::academics {

using structure::StructureNavigate;

// The academics hub: the school-structure lists, terms, exams and the timetable builder.
class AcademicDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AcademicDashboardScreen(StructureNavigate go, QWidget *parent = nullptr);
};

// Terms with their dates; a row opens the term form. Refresh (F5) reloads.
class TermListScreen : public structure::StructureListScreen
{
    Q_OBJECT
public:
    TermListScreen(providers::ProviderContainer &container, StructureNavigate go, QWidget *parent = nullptr);

protected:
    void invalidateList() override;
    QCoro::Task<Result<structure::Unit>> removeRecord(QString id) override;
    bool canDelete() const override { return false; }
};

// A term: name, academic year (the school's; the current one first), dates and the active flag. A new term
// runs from now to 180 days later; an edit keeps its stored year and dates unless changed.
class TermFormScreen : public structure::StructureFormScreen
{
    Q_OBJECT
public:
    TermFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                   QWidget *parent = nullptr);
    QComboBox *yearChoice() const { return m_year; }
    QDateEdit *startDate() const { return m_start; }
    QDateEdit *endDate() const { return m_end; }
    QCheckBox *activeSwitch() const { return m_active; }
    const std::optional<Term> &loadedTerm() const { return m_loaded; }

protected:
    void load() override;
    void saveValid() override;

private:
    void fill(const Term &term);
    void showYears();

    QComboBox *m_year;
    QDateEdit *m_start;
    QDateEdit *m_end;
    QCheckBox *m_active;
    std::optional<Term> m_loaded;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::academics
