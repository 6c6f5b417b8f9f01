/*
 * Gives tests of the parent and staff screens a provider container wired to the fixture's back
 * end, an in-memory student list and in-memory preferences. A test seeds records and students,
 * builds a container, shows a screen over it and drives it with the helpers here. The store, the
 * students and the preferences belong to the fixture, so containers built in one test share them.
 * Ids come from a sequential generator that is installed for the length of each test.
 */
#pragma once

#include "parents/people_test_support.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/records/record_list.h"
#include "core/presentation/records/record_navigation.h"
#include "core/presentation/toast.h"
#include "core/providers/provider_container.h"
#include "core/session/auth_providers.h"
#include "features/parents/presentation/parent_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/staff/presentation/staff_providers.h"
#include "features/students/domain/student_repository.h"
#include "features/students/presentation/student_providers.h"
#include "support/confirm_answer.h"
#include "support/record_screen_steps.h"
#include "support/student_writes_stub.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/preferences.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

namespace veltra::test {

// The school's students as a parent's "Link Student" finds them: by name or admission number.
class PeopleStudents : public test::StudentWritesKeepNothing
{
public:
    // Kept in the order added, which is also the order of search results. Records of another
    // school have to be pushed here directly, as add() files its own under "s1".
    std::vector<students::Student> all;

    void add(const QString &id, const QString &first, const QString &last, const QString &admission)
    {
        students::Student s;
        s.id = id;
        s.schoolId = QStringLiteral("s1");
        s.firstName = first;
        s.lastName = last;
        s.admissionNumber = admission;
        all.push_back(s);
    }
    // As the store does, a query names its school and finds that school's students only.
    QCoro::Task<Result<std::vector<students::Student>>> getStudents(students::StudentQueryParams q) override
    {
        // A missing or empty school is a failure and not an empty list, so a screen that forgets
        // to pass its school shows up in the test.
        if (!q.schoolId || q.schoolId->isEmpty()) {
            co_return fail(GenericFailure(QStringLiteral("No school selected — cannot load students (schoolId required).")));
        }
        std::vector<students::Student> found;
        for (const auto &s : all) {
            if (s.schoolId != *q.schoolId) {
                continue;
            }
            // Without a search text the whole school matches. Otherwise part of either text is
            // enough, in any case: "adm-1" finds admission number "ADM-12". Nothing else in the
            // query is looked at.
            if (!q.searchQuery || s.fullName().contains(*q.searchQuery, Qt::CaseInsensitive)
                || s.admissionNumber.contains(*q.searchQuery, Qt::CaseInsensitive)) {
                found.push_back(s);
            }
        }
        co_return found;
    }
    // The id is taken by value so that the coroutine owns it. The lookup is given the whole list,
    // whichever school a student belongs to.
    QCoro::Task<Result<students::Student>> getStudentById(QString id) override { co_return studentIn(all, id); }
};

// The parent and staff screens of school "s1" over the fault-injecting back end, with recorded navigation.
class PeopleScreensTest : public PeopleBackendTest, public test::RecordScreenSteps
{
protected:
    void SetUp() override
    {
        PeopleBackendTest::SetUp();
        // The generator is shared by the whole process. A new one for each test keeps the ids
        // independent of the tests that ran before.
        IdGenerator::setInstance(std::make_shared<SequentialIdGenerator>());
    }
    void TearDown() override
    {
        // Dropped before the base tears down, so that the next test does not inherit this
        // sequence.
        IdGenerator::setInstance(nullptr);
        PeopleBackendTest::TearDown();
    }

    // Call it after SetUp, which creates the store. The admin flag opens or closes document upload
    // for parents and staff together, and an empty school gives the screens no school to work for.
    std::unique_ptr<providers::ProviderContainer> container(bool admin = true, const QString &school = QStringLiteral("s1"))
    {
        std::vector<providers::Override> overrides;
        // The decorator is passed in, so faults set on it during a test reach the screens.
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::static_pointer_cast<platform::DocumentStore>(faulty)));
        overrides.push_back(parents::parentSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(staff::staffSchoolIdProvider.overrideWithValue(school));
        overrides.push_back(parents::parentDocumentUploadAllowedProvider.overrideWithValue(admin));
        overrides.push_back(staff::staffDocumentUploadAllowedProvider.overrideWithValue(admin));
        overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
            std::static_pointer_cast<platform::Preferences>(preferences)));
        overrides.push_back(students::studentRepositoryProvider.overrideWithValue(
            std::static_pointer_cast<students::StudentRepository>(students)));
        return std::make_unique<providers::ProviderContainer>(std::move(overrides));
    }
    std::shared_ptr<PeopleStudents> students = std::make_shared<PeopleStudents>();

    // Answers the next confirmation with its confirm or cancel button and keeps its title and message.
    void answerNextConfirmation(bool confirm) { test::answerNextConfirmation(confirm, confirmation); }
    // The widget Tab moves to from `from`: the next in the focus chain that takes focus by Tab.
    static QWidget *tabFrom(QWidget *from)
    {
        // The focus chain is a ring, so coming back to the start means that no other widget
        // qualifies and the answer is null.
        for (QWidget *w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
            // A widget that takes focus by click alone lacks the Tab bit, while strong focus
            // includes it. Visibility is asked relative to the window, so the answer holds even
            // when the window itself is not shown.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(from->window())) {
                return w;
            }
        }
        return nullptr;
    }
    // Looks from the window down, since the toast need not be a child of the screen. No toast and
    // a hidden toast both give an empty string.
    static QString toastText(QWidget &screen)
    {
        auto *toast = screen.window()->findChild<presentation::Toast *>();
        return toast && toast->isVisible() ? toast->text() : QString();
    }

    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    // Filled when the awaited confirmation is answered, so read it only after the step that opens
    // the dialog.
    QString confirmation;
};

} // namespace veltra::test
