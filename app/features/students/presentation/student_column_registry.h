#pragma once

#include "features/students/domain/student.h"

#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace veltra::desktop {
struct EntityCustomFieldDef;
}

// The column catalogue of the student grid: the 37 core columns and the custom-field columns added at run
// time (they only grow, for the whole process).
namespace veltra::students {

struct StudentColumnDef
{
    QString key;
    QString label;
    std::function<QString(const Student &)> value;
    bool defaultVisible = false;
    double width = 96;
};

class StudentColumnRegistry
{
public:
    StudentColumnRegistry() = delete;

    // Core columns, then custom columns (a new list each call).
    static std::vector<StudentColumnDef> all();
    static std::map<QString, StudentColumnDef> byKey();
    static QSet<QString> defaultVisibleKeys();
    static QStringList defaultOrder();
    // Adds a column (visible by default, width 96) for each definition whose key is not a custom column yet.
    static void mergeCustomFieldDefs(const std::vector<desktop::EntityCustomFieldDef> &definitions);
};

} // namespace veltra::students
