#pragma once

#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_lifecycle_providers.h"
#include "features/students/presentation/student_providers.h"
#include "students_lifecycle_support.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace veltra::test {

// The student screens over the back end of school "s1": the cloud student repository, the lifecycle
// repository, and the structure lists the test sets (or fails with `structureError`).
class StudentScreensTest : public LifecycleBackendTest
{
protected:
    StudentScreensTest();
    ~StudentScreensTest() override;
    void SetUp() override;

    std::unique_ptr<providers::ProviderContainer> container(std::optional<QString> school = QStringLiteral("s1"),
                                                            std::vector<providers::Override> extra = {});

    // A student document of "s1" with the fields given on top of a complete record.
    void putStudentDoc(const QString &id, Json fields);

    // Answers the next modal confirmation with confirm or cancel.
    void answerNextConfirmation(bool confirm);

    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    std::vector<structure::ClassEntity> classes;
    std::vector<structure::Section> sections;
    std::vector<structure::AcademicYear> years;
    QString structureError;
    QStringList went;
    QStringList pushed;
    int backs = 0;
};

} // namespace veltra::test
