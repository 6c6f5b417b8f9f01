#pragma once

#include "core/providers/provider_container.h"
#include "features/students/domain/student.h"
#include "features/students/presentation/student_list_screen.h"
#include "veltra/foundation/json.h"

#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltra::forms {
class AppDropdownField;
class NumericField;
class PhoneField;
class PinCodeField;
class SafeDateField;
class SearchableDropdown;
} // namespace veltra::forms
namespace veltra::presentation {
class LeaveGuard;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation
namespace veltra::desktop {
struct EntityCustomFieldDef;
}

namespace veltra::students {

// Creates a student (no id) or edits one: academic placement from the school's structure, personal,
// identity, parent and address details and the school's custom fields. Duplicates of the admission number
// and the government identifiers are refused against every student of the school.
class StudentFormScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 800;

    StudentFormScreen(providers::ProviderContainer &container, StudentNavigation navigation, QString studentId = {},
                      QWidget *parent = nullptr);
    ~StudentFormScreen() override;

    bool isEditing() const { return !m_studentId.isEmpty(); }
    // The stored student was read (edit) or there is none to read (create).
    bool isReady() const { return m_ready; }
    bool isSaving() const { return m_saving; }
    // The last message the form showed (validation, duplicate or save failure).
    QString lastMessage() const { return m_lastMessage; }
    const std::vector<desktop::EntityCustomFieldDef> &customFieldDefs() const { return m_customDefs; }
    // Asks "Discard changes?" before typed input is left (the router asks it).
    presentation::LeaveGuard *leaveGuard() const { return m_guard; }

    presentation::VeltraTextField *textField(const QString &key) const;
    forms::SafeDateField *dateOfBirthField() const { return m_dateOfBirth; }
    forms::SafeDateField *admissionDateField() const { return m_admissionDate; }
    QComboBox *genderBox() const { return m_gender; }
    // The drop-down widgets of class, section and session as they show now (rebuilt on every change).
    QWidget *classSlot() const { return m_classSlot; }
    QWidget *sectionSlot() const { return m_sectionSlot; }
    QWidget *sessionSlot() const { return m_sessionSlot; }
    std::optional<QString> selectedClass() const { return m_classId; }
    std::optional<QString> selectedSection() const { return m_sectionId; }
    std::optional<QString> selectedSession() const { return m_sessionId; }
    void selectClass(const QString &classId);
    void selectSection(const QString &sectionId);
    void selectSession(const QString &sessionId);

    // The upload route of one document kind ("ProfilePhoto", "Aadhaar", "BirthCertificate").
    QString uploadRoute(const QString &kind) const;
    void save();

    // The message that refuses the candidate: another student (not `editedId`) with the same admission
    // number ignoring letter case, or the same non-empty PEN, SR or NIC.
    static std::optional<QString> duplicateMessage(const std::vector<Student> &others, const Student &candidate,
                                                   const QString &editedId);

signals:
    // The student was stored; the screen closes.
    void saved(const QString &studentId);

private:
    void buildUi();
    void listenToStructure();
    void waitForMasterData(std::vector<QWidget *> addressFields);
    void refreshDropdowns();
    void rebuildSlot(QWidget *slot, const QString &label, const QString &hint,
                     const std::vector<std::pair<QString, QString>> &items, const std::optional<QString> &value,
                     bool loading, const QString &error, const QString &emptyError, bool enabled,
                     const QString &emptyHint, const QString &objectName, std::function<void(QString)> onChosen);
    void fillFrom(const Student &student);
    void applyCustomFields(std::vector<desktop::EntityCustomFieldDef> definitions);
    void showMessage(const QString &message, bool error = true);
    bool validateFields();
    void setSaving(bool saving);
    // The student edited here no longer exists: back to the list, saying so.
    void leaveRemovedStudent();

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    QString m_studentId;
    std::optional<Student> m_stored;
    // The custom values of the stored student as the form was filled ({"key": value}).
    Json m_storedCustom;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    presentation::ScreenFrame *m_frame = nullptr;
    // The page of fields; read-only while the edited record is read.
    QWidget *m_body = nullptr;
    presentation::LeaveGuard *m_guard = nullptr;
    std::map<QString, presentation::VeltraTextField *> m_fields;
    QComboBox *m_gender = nullptr;
    forms::SafeDateField *m_dateOfBirth = nullptr;
    forms::SafeDateField *m_admissionDate = nullptr;
    forms::PinCodeField *m_pin = nullptr;
    QWidget *m_classSlot = nullptr;
    QWidget *m_sectionSlot = nullptr;
    QWidget *m_sessionSlot = nullptr;
    QWidget *m_customBox = nullptr;
    QVBoxLayout *m_customLayout = nullptr;
    presentation::VeltraPrimaryButton *m_saveButton = nullptr;
    std::vector<desktop::EntityCustomFieldDef> m_customDefs;
    std::map<QString, presentation::VeltraTextField *> m_customFields;
    std::optional<QString> m_classId;
    std::optional<QString> m_sectionId;
    std::optional<QString> m_sessionId;
    bool m_sessionDefaulted = false;
    QString m_lastMessage;
    bool m_ready = false;
    bool m_saving = false;
};

} // namespace veltra::students
