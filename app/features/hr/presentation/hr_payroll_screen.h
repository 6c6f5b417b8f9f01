#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "core/session/app_user.h"
#include "features/hr/domain/hr_models.h"
#include "features/hr/domain/payroll_bank_export.h"
#include "features/hr/domain/payroll_models.h"
#include "features/hr/presentation/hr_providers.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace veltra::presentation {
class DataList;
class KitTableModel;
class ProgressDialog;
class ScreenFrame;
class VeltraPrimaryButton;
} // namespace veltra::presentation

namespace veltra::hr {

class HrPayrollExports;

// The month's payroll ("/dashboard/hr/payroll"): choose the period, generate or reprocess it, list the
// salary structures and the period's payslips, print payslips and the salary register, save the register
// workbook, copy the bank transfer file, void the period.
class HrPayrollScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrPayrollScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrPayrollScreen() override;

    HrPeriod period() const { return m_period; }
    void setPeriod(HrPeriod period);
    bool isBusy() const { return m_busy; }
    const QString &lastRunId() const { return m_lastRunId; }
    const std::vector<Payslip> &payslips() const { return m_payslips; }
    const std::vector<SalaryStructure> &structures() const { return m_structures; }

    QComboBox *monthBox() const { return m_month; }
    QComboBox *yearBox() const { return m_year; }
    presentation::VeltraPrimaryButton *generateButton() const { return m_generate; }
    QPushButton *button(const QString &objectName) const;
    presentation::DataList *payslipList() const { return m_payslipList; }
    presentation::KitTableModel *payslipModel() const { return m_payslipModel; }
    presentation::DataList *structureList() const { return m_structureList; }
    presentation::KitTableModel *structureModel() const { return m_structureModel; }

    void generate();
    void voidPeriod();
    void saveSampleStructure();
    void registerPdf();
    void registerExcel();
    void bankExport();
    // Prints the payslip shown at `row`.
    void printPayslip(int row);
    // Asks where to save and writes the payslip's PDF there, without a printer.
    void savePayslipPdf(int row);
    // The payslip dialog of the payslip shown at `row`.
    void openPayslip(int row);
    void refresh();

    // The years offered: the clock's year and its neighbours, and `selected` when it lies outside them.
    static std::vector<int> yearChoices(int currentYear, int selected);
    // The structure Generate creates for an employee without one, and the "Sample structure".
    static SalaryStructure defaultStructure(const HrEmployee &employee);
    static SalaryStructure sampleStructure(const HrEmployee &employee, HrPeriod period);
    // "Payroll completed: 3 payslips, skipped 1\nRun <id>".
    // What the office reads of a run of `period` ("March 2026"): never the run's id.
    static QString runMessage(const PayrollRunResult &result, const QString &period);
    // "Bank CSV copied (3 valid rows)" or "Bank CSV copied with 2 validation issues\n<first three>".
    static QString bankMessage(const BankExportResult &result);
    static QString payslipTitle(const Payslip &payslip);
    static QString payslipDetails(const Payslip &payslip);
    static QString payslipStatus(const Payslip &payslip);
    static QString structureDetails(const SalaryStructure &structure);
    // The text of the payslip dialog.
    static QString payslipText(const Payslip &payslip);

private:
    friend struct HrPayrollScreenRuns;
    void buildUi();
    void listenToPeriod();
    void rebuildPayslips();
    void rebuildStructures();
    void applyPermissions();
    void setBusy(bool busy);
    std::vector<Payslip> livePayslips() const;
    std::vector<HrEmployee> listedEmployees() const;

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    providers::ProviderSubscription m_periodSubscription;
    std::optional<auth::AppUser> m_user;
    HrPeriod m_period;
    bool m_busy = false;
    QString m_lastRunId;
    std::shared_ptr<HrPayrollExports> m_exports;
    providers::AsyncValue<std::vector<Payslip>> m_payslipState = providers::AsyncValue<std::vector<Payslip>>::loading();
    providers::AsyncValue<std::vector<SalaryStructure>> m_structureState =
        providers::AsyncValue<std::vector<SalaryStructure>>::loading();
    std::vector<Payslip> m_payslips;
    std::vector<SalaryStructure> m_structures;

    presentation::ScreenFrame *m_frame = nullptr;
    QComboBox *m_month = nullptr;
    QComboBox *m_year = nullptr;
    presentation::VeltraPrimaryButton *m_generate = nullptr;
    QLabel *m_lastRun = nullptr;
    presentation::DataList *m_structureList = nullptr;
    presentation::KitTableModel *m_structureModel = nullptr;
    presentation::DataList *m_payslipList = nullptr;
    presentation::KitTableModel *m_payslipModel = nullptr;
    // Shown only to the holders of the school's salary or payroll rights.
    std::vector<QWidget *> m_officeOnly;
};

} // namespace veltra::hr
