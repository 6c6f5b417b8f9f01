#pragma once

#include "core/providers/provider_container.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_screen_kit.h"

#include <QDialog>
#include <QMap>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace veltra::presentation {
class FormView;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::saas {
struct TenantProvisionRequest;
struct TenantProvisionResult;
} // namespace veltra::saas

namespace veltra::structure {

// The credentials of a provisioned school, shown once: "Copy" puts the text on the clipboard and keeps the
// dialog open, "Manage tenant" closes it. The text is kept only by the dialog and never logged.
class TenantCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    TenantCredentialsDialog(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *manageButton() const { return m_manage; }
    bool manageChosen() const { return m_manageChosen; }

private:
    QString m_text;
    QPushButton *m_copy;
    QPushButton *m_manage;
    bool m_manageChosen = false;
};

// The credential text of a provisioning result.
QString tenantCredentialText(const saas::TenantProvisionResult &result);

// Creates a school by provisioning a complete tenant (the new route) or edits a loaded school (the edit
// route). The edit route never provisions: it saves only a school it loaded.
class SchoolFormScreen : public QWidget
{
    Q_OBJECT
public:
    SchoolFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                     QWidget *parent = nullptr);
    ~SchoolFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    presentation::VeltraTextField *field(const QString &key) const;
    QCheckBox *activeSwitch() const { return m_active; }
    const std::optional<School> &loadedSchool() const { return m_loaded; }
    bool isSaving() const { return m_saving; }
    QString buttonLabel() const;
    // The credentials dialog while it is open.
    TenantCredentialsDialog *credentialsDialog() const { return m_dialog; }
    // The provisioning request the form values make (trimmed).
    saas::TenantProvisionRequest provisionRequest() const;
    void save();

private:
    void load();
    void fill(const School &school);
    void saveValid();
    void provision();
    void update();
    void setSaving(bool saving);
    void showMessage(const QString &message);
    void showCredentials(const saas::TenantProvisionResult &result);

    providers::ProviderContainer &m_container;
    StructureNavigate m_go;
    std::optional<QString> m_id;
    std::optional<School> m_loaded;
    bool m_loadFailed = false;
    bool m_saving = false;
    presentation::FormView *m_form = nullptr;
    QCheckBox *m_active = nullptr;
    TenantCredentialsDialog *m_dialog = nullptr;
    QMap<QString, presentation::VeltraTextField *> m_lookupFields;
};

} // namespace veltra::structure
