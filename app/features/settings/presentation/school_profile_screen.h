#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QStackedLayout;

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers
namespace veltra::presentation {
class DataList;
class FormDialog;
class KitTableModel;
class VeltraPrimaryButton;
} // namespace veltra::presentation

namespace veltra::settings {

struct AppSetting;
struct SchoolProfile;

// The school's profile; administrators who manage settings edit it ("Edit Profile").
class SchoolProfileScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SchoolProfileScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~SchoolProfileScreen() override;

    // Opens the "Edit Profile" dialog prefilled with the profile shown (none without the right or a profile).
    presentation::FormDialog *openEditDialog();
    // The shown value of a row ("Institution Name", "Address", ...).
    QString rowValue(const QString &label) const;
    QString errorText() const;

private:
    void showState();
    // Saves what the dialog holds as an edit of `opened`, the profile the dialog opened with.
    void save(presentation::FormDialog *dialog, const SchoolProfile &opened);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QStackedLayout *m_stack = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_details = nullptr;
    presentation::VeltraPrimaryButton *m_edit = nullptr;
    bool m_mayEdit = false;
};

// The school's application settings of the category "General"; administrators who manage settings edit a
// value by choosing its row.
class GeneralSettingsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettingsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~GeneralSettingsScreen() override;

    // Opens "Edit <key>" for the setting of that row (none without the right).
    presentation::FormDialog *openEditDialog(int row);
    presentation::DataList *list() const { return m_list; }
    QString stateText() const;

private:
    void showState();
    void save(presentation::FormDialog *dialog, const AppSetting &opened);

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QStackedLayout *m_stack = nullptr;
    QLabel *m_message = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    bool m_mayEdit = false;
    bool m_editing = false;
};

} // namespace veltra::settings
