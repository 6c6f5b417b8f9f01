#pragma once

#include "features/compliance/domain/compliance_item.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::compliance {

class ComplianceRepository;

// Who may change items: super administrators, holders of complianceManage and administrators.
bool complianceCanEdit(providers::ProviderContainer &container);
// The school the compliance screens work on: the effective school, else the signed-in user's.
QString complianceSchoolId(providers::ProviderContainer &container);
// The official site of a portal key ("udise", "saras"/"cbse", "psp", other: the ministry's), from the
// deployment settings; empty when that address is not configured.
QString compliancePortalAddress(const QString &portalKey);
// The content type an evidence file is uploaded with, from its extension.
QString complianceContentType(const QString &fileName);
// Completed items × 100 / items, remainder dropped (0 without items).
int completedShare(const QList<ComplianceItem> &items);

// One item: status, responsible person, remarks and evidence. Save uploads a chosen file, then updates the
// item; a failure is shown and the dialog stays open with its values.
class ComplianceItemDialog : public QDialog
{
    Q_OBJECT
public:
    ComplianceItemDialog(providers::ProviderContainer &container, ComplianceItem item, bool canEdit,
                         QWidget *parent = nullptr);
    // Reads a file into the dialog as the chosen evidence (the picker calls it).
    bool chooseFile(const QString &path);
    void save();
    bool isBusy() const { return m_busy; }
    QString errorText() const;

private:
    providers::ProviderContainer &m_container;
    ComplianceItem m_item;
    QComboBox *m_status = nullptr;
    QLineEdit *m_responsible = nullptr;
    QPlainTextEdit *m_remarks = nullptr;
    QPushButton *m_upload = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_error = nullptr;
    QString m_fileName;
    QByteArray m_fileBytes;
    bool m_busy = false;
};

// Opens the item dialog (non-modal, deleted on close) and answers it.
ComplianceItemDialog *openComplianceItem(providers::ProviderContainer &container, const ComplianceItem &item,
                                         bool canEdit, QWidget *parent);

class ComplianceDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    ComplianceDashboardScreen(providers::ProviderContainer &container, std::function<void(const QString &)> go,
                              QWidget *parent = nullptr);
    ~ComplianceDashboardScreen() override;

    const QList<ComplianceItem> &items() const { return m_items; }
    // Asked before "Load demo data" replaces the school's demo items; tests replace it.
    std::function<bool(QWidget *parent)> confirmDemo;
    void loadDemo();
    void runReminders();
    QDialog *openReports();
    bool catalogRequested() const { return m_catalogAsked; }

private:
    void setItems(const QList<ComplianceItem> &items);

    struct Data;
    std::unique_ptr<Data> d;
    providers::ProviderContainer &m_container;
    QList<ComplianceItem> m_items;
    bool m_catalogAsked = false;
};

class CompliancePortalScreen : public QWidget
{
    Q_OBJECT
public:
    CompliancePortalScreen(providers::ProviderContainer &container, std::function<void(const QString &)> back,
                           QString portalKey, QWidget *parent = nullptr);
    ~CompliancePortalScreen() override;

    const QList<ComplianceItem> &items() const { return m_items; }
    QString progressText() const;
    void launchPortal();

private:
    void setItems(const QList<ComplianceItem> &all);

    struct Data;
    std::unique_ptr<Data> d;
    providers::ProviderContainer &m_container;
    QString m_key;
    CompliancePortal m_portal;
    QList<ComplianceItem> m_items;
};

class ComplianceCalendarScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ComplianceCalendarScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~ComplianceCalendarScreen() override;

    // Section titles with their rows' first lines, as shown.
    QList<QPair<QString, QStringList>> sections() const { return m_sections; }

private:
    void setItems(const QList<ComplianceItem> &all);

    struct Data;
    std::unique_ptr<Data> d;
    providers::ProviderContainer &m_container;
    QList<QPair<QString, QStringList>> m_sections;
};

} // namespace veltra::compliance
