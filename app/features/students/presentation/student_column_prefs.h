#pragma once

#include "core/providers/state_notifier_provider.h"
#include "features/students/presentation/student_column_registry.h"
#include "veltra/foundation/json.h"

#include <QSet>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace veltra::platform {
class Preferences;
}
namespace veltra::desktop {
class EntityCustomFieldService;
}

namespace veltra::students {

// The user's grid columns: their order, the visible ones and saved widths. Kept in the preferences store
// under "student_grid_columns_v1_" and the user id ("anon" when nobody is signed in).
struct StudentColumnPrefs
{
    QStringList order;
    QSet<QString> visible;
    std::map<QString, double> widths;

    static StudentColumnPrefs defaults();
    // "order" and "visible" as lists of text, each falling back to the defaults when missing; "widths" as a
    // map whose values are read as numbers, unreadable ones left out.
    static StudentColumnPrefs fromJson(const Json &json);
    Json toJson() const;
    StudentColumnPrefs copyWith(std::optional<QStringList> order, std::optional<QSet<QString>> visible) const;
    // The columns to show: the visible keys in the saved order, then any other visible catalogue column.
    std::vector<StudentColumnDef> visibleColumns() const;

    bool operator==(const StudentColumnPrefs &) const = default;
};

QString studentColumnPrefsKey(const QString &userId);

class StudentColumnPrefsNotifier : public providers::StateNotifier<StudentColumnPrefs>
{
public:
    // Starts the load at once (custom field columns of the school, then the saved choice).
    StudentColumnPrefsNotifier(std::shared_ptr<platform::Preferences> preferences, QString userId, QString schoolId,
                               std::shared_ptr<desktop::EntityCustomFieldService> customFields);

    void reorder(int oldIndex, int newIndex);
    void setVisible(const QString &key, bool visible);
    void resetDefaults();
    bool loaded() const { return m_loaded; }

private:
    static QCoro::Task<> load(QPointer<StudentColumnPrefsNotifier> self, std::shared_ptr<desktop::EntityCustomFieldService> customFields,
                              QString schoolId);
    void save();

    std::shared_ptr<platform::Preferences> m_preferences;
    QString m_userId;
    bool m_loaded = false;
};

enum class StudentModuleView { list, classView };

// The module view, kept under "student_module_view_v1" as "list" or "class".
class StudentModuleViewNotifier : public providers::StateNotifier<StudentModuleView>
{
public:
    explicit StudentModuleViewNotifier(std::shared_ptr<platform::Preferences> preferences);
    void setView(StudentModuleView view);

private:
    std::shared_ptr<platform::Preferences> m_preferences;
};

} // namespace veltra::students
