#pragma once

#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/saas/data/cloud_instance_providers.h"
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
    void SetUp() override
    {
        LifecycleBackendTest::SetUp();
        putStructure();
        classes = {{QStringLiteral("cls_5"), QStringLiteral("s1"), {}, QStringLiteral("Class 5"), 5, true},
                   {QStringLiteral("cls_6"), QStringLiteral("s1"), {}, QStringLiteral("Class 6"), 6, true},
                   {QStringLiteral("cls_7"), QStringLiteral("s1"), {}, QStringLiteral("Class 7"), 7, true}};
        sections = {{QStringLiteral("sec_6a"), QStringLiteral("cls_6"), QStringLiteral("A"), true},
                    {QStringLiteral("sec_6b"), QStringLiteral("cls_6"), QStringLiteral("B"), true},
                    {QStringLiteral("sec_5a"), QStringLiteral("cls_5"), QStringLiteral("A"), true}};
        for (const auto &[id, name, year] : {std::tuple {"ay_2026", "2026-27", 2026}, std::tuple {"ay_2025", "2025-26", 2025}}) {
            structure::AcademicYear session;
            session.id = QString::fromLatin1(id);
            session.schoolId = QStringLiteral("s1");
            session.name = QString::fromLatin1(name);
            session.startDate = QDateTime(QDate(year, 4, 1), QTime(0, 0));
            years.push_back(session);
        }
    }

    std::unique_ptr<providers::ProviderContainer> container(std::optional<QString> school = QStringLiteral("s1"),
                                                            std::vector<providers::Override> extra = {})
    {
        std::vector<providers::Override> overrides = std::move(extra);
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(platform->cloud)));
        overrides.push_back(students::studentSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(students::studentUserIdProvider.overrideWithValue(QStringLiteral("u-admin")));
        overrides.push_back(students::studentOfflineBootstrapProvider.overrideWithValue(bootstrap.get()));
        overrides.push_back(students::studentRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<students::StudentRepository>(cloudRepo)));
        overrides.push_back(students::studentLifecycleRepositoryProvider.overrideWithValue(lifecycle));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(theme::appearancePreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(students::studentModuleClassesProvider.overrideWith(
            [this](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> {
                if (!structureError.isEmpty()) {
                    throw std::runtime_error(structureError.toStdString());
                }
                co_return std::vector<structure::ClassEntity>(classes);
            }));
        overrides.push_back(students::studentModuleSectionsProvider.overrideWith(
            [this](providers::Ref &) -> QCoro::Task<std::vector<structure::Section>> { co_return std::vector<structure::Section>(sections); }));
        overrides.push_back(structure::academicYearListProvider.overrideWith(
            [this](providers::Ref &) -> QCoro::Task<std::vector<structure::AcademicYear>> { co_return std::vector<structure::AcademicYear>(years); }));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }

    // A student document of "s1" with the fields given on top of a complete record.
    void putStudentDoc(const QString &id, Json fields)
    {
        Json doc {{"schoolId", "s1"},       {"firstName", id.toStdString()}, {"lastName", "Rao"},
                  {"admissionNumber", "1"}, {"classId", "cls_6"},          {"sectionId", "sec_6a"},
                  {"gender", "Male"},       {"fatherName", "Ravi"},        {"motherName", "Latha"},
                  {"mobile", "9876543210"}, {"address", "4 Lake View"},    {"city", "Pune"},
                  {"state", "Maharashtra"}, {"country", "India"},          {"pincode", "411001"},
                  {"academicYearId", "ay_2026"}, {"active", true},         {"archived", false},
                  {"dateOfBirth", "2014-05-12"}};
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            doc[it.key()] = it.value();
        }
        putDoc(QStringLiteral("students/") + id, doc);
    }

    // Answers the next modal confirmation with confirm or cancel.
    void answerNextConfirmation(bool confirm)
    {
        QTimer::singleShot(30, [confirm] {
            QWidget *modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            const auto buttons = modal->findChildren<QPushButton *>();
            for (QPushButton *button : buttons) {
                if (button->text() == (confirm ? QStringLiteral("Confirm") : QStringLiteral("Cancel"))) {
                    button->click();
                    return;
                }
            }
            FAIL() << "no button to answer the confirmation";
        });
    }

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
