/*
 * Runs the student form and the student details page as real, shown widgets against the fixture's
 * back end, and checks both what they display and what ends up stored. A test puts documents in
 * place, builds a provider container, opens a screen through its class's open() helper and then
 * polls with waitUntil, because reads and saves finish on the event loop. Navigation goes to
 * recording callbacks: went and pushed collect routes, and backs counts returns, so backs == 1 is
 * the sign of a completed save. The clock, the master data service and the column registry are
 * shared beyond a single test, so values set there must be in place before a screen is opened, and
 * the first two are put back afterwards.
 */
#include "students_screens_support.h"

#include "core/desktop/import/entity_custom_field_service.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/forms/form_fields.h"
#include "core/presentation/leave_guard.h"
#include "core/master_data/master_data_providers.h"
#include "core/presentation/veltra_text_field.h"
#include "core/sync/synced_table_provider.h"
#include "support/shown_toast.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/students/presentation/student_column_registry.h"
#include "features/students/presentation/student_details_screen.h"
#include "features/students/presentation/student_form_screen.h"
#include "features/students/presentation/student_grid_model.h"
#include "features/students/presentation/student_photo_loader.h"
#include "veltra/platform/faulty_file_storage.h"
#include "veltra/platform/file_storage.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace veltra::students {
namespace {

using forms::AppDropdownField;

// Adds to the shared student fixture the means to open a form, read its drop-down slots by what is
// visible, and fill it with a record that passes validation.
class StudentFormScreenTest : public test::StudentScreensTest
{
protected:
    // Returns the form only after waiting for isReady(), so a test may read fields at once. An
    // empty id opens a new student. The check is an EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<StudentFormScreen> open(providers::ProviderContainer &c, const QString &id = {})
    {
        StudentNavigation navigation {[this](const QString &l) { went << l; }, [this](const QString &l) { pushed << l; },
                                      [this] { ++backs; }};
        auto form = std::make_unique<StudentFormScreen>(c, navigation, id);
        form->resize(1000, 900);
        // The form must be shown: the slot helpers below go by isVisible(), which is false for
        // children of a hidden window.
        form->show();
        EXPECT_TRUE(test::waitUntil([&] { return form->isReady(); }));
        return form;
    }
    // Returns the first visible drop-down under the slot, or null when there is none. Look it up
    // again after a change that rebuilds the slot rather than keeping the pointer.
    static AppDropdownField *dropdown(QWidget *slot)
    {
        const auto fields = slot->findChildren<AppDropdownField *>();
        for (AppDropdownField *field : fields) {
            if (field->isVisible()) {
                return field;
            }
        }
        return nullptr;
    }
    // Collects the hint and error texts a user would see; hidden and empty labels are left out, so
    // a leftover hidden hint cannot satisfy a test.
    static QStringList labels(QWidget *slot)
    {
        QStringList texts;
        for (QLabel *label : slot->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->text().isEmpty()) {
                texts << label->text();
            }
        }
        return texts;
    }
    // Gives an empty list while the slot has no visible drop-down, so a test can poll it without a
    // null check.
    static QStringList items(QWidget *slot)
    {
        QStringList names;
        if (AppDropdownField *field = dropdown(slot)) {
            for (int i = 0; i < field->comboBox()->count(); ++i) {
                names << field->comboBox()->itemText(i);
            }
        }
        return names;
    }
    static void fill(StudentFormScreen &form, std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const auto &[key, value] : values) {
            auto *field = form.textField(QString::fromLatin1(key));
            // ASSERT leaves fill() only, not the calling test; the failing key is printed and the
            // remaining values stay unset.
            ASSERT_NE(field, nullptr) << key;
            field->setText(QString::fromUtf8(value));
        }
    }
    // A complete new student in class 6 A, session 2026-27.
    static void fillValid(StudentFormScreen &form, const char *admission)
    {
        fill(form, {{"admissionNumber", admission}, {"firstName", "Asha"}, {"lastName", "Verma"},
                    {"fatherName", "Raj"}, {"motherName", "Rita"}, {"mobile", "9123456780"},
                    {"address", "12 Hill Road"}, {"city", "Pune"}, {"state", "Maharashtra"}, {"country", "India"}});
        form.dateOfBirthField()->setValue(QDateTime(QDate(2015, 3, 14), QTime(0, 0)));
        // The class goes before the section, because choosing another class clears the chosen
        // section.
        form.selectClass(QStringLiteral("cls_6"));
        form.selectSection(QStringLiteral("sec_6a"));
        form.selectSession(QStringLiteral("ay_2026"));
    }
    // Reads stored documents by one field, so a test can tell what a save wrote, or that it wrote
    // nothing.
    std::vector<platform::DocumentSnapshot> studentsWith(const char *field, const char *value)
    {
        return where("students", field, Json(value));
    }
};

TEST_F(StudentFormScreenTest, DropDownsFollowTheStructure)
{
    {
        // Takes the classes out of the fixture for this block and keeps them for the later ones;
        // the container is built afterwards, so the form starts with none.
        const auto kept = std::exchange(classes, {});
        auto c = container();
        auto form = open(*c);
        ASSERT_TRUE(test::waitUntil([&] { return labels(form->classSlot()).contains("No classes in Class Master — add classes first"); }));
        // With no classes the drop-down stays in place but is disabled, with a dash as its sole
        // entry.
        EXPECT_FALSE(dropdown(form->classSlot())->isEnabled());
        EXPECT_EQ(items(form->classSlot()), QStringList {"—"});
        EXPECT_TRUE(labels(form->sectionSlot()).contains("Select a class first"));
        classes = kept;
    }
    {
        // The error text set here must come through to the label under the class field. It is
        // cleared below so that the next container loads normally.
        structureError = QStringLiteral("boom");
        auto c = container();
        auto form = open(*c);
        ASSERT_TRUE(test::waitUntil([&] { return labels(form->classSlot()).contains("Class Master error: boom"); }));
        structureError.clear();
    }
    // A fresh container and form, now with the classes back and no error.
    auto c = container();
    auto form = open(*c);
    ASSERT_TRUE(test::waitUntil([&] { return items(form->classSlot()) == QStringList {"Class 5", "Class 6", "Class 7"}; }));
    EXPECT_TRUE(labels(form->sectionSlot()).contains("Select a class first"));
    // Sessions are listed newest first.
    EXPECT_EQ(items(form->sessionSlot()), (QStringList {"2026-27", "2025-26"}));

    // Choosing a class from the drop-down offers its sections; another class starts without a section.
    AppDropdownField *classField = dropdown(form->classSlot());
    // Index 1 is Class 6. Changing the index from code does not emit activated, which Qt sends for
    // a user's choice, so the test emits it as well.
    classField->comboBox()->setCurrentIndex(1);
    emit classField->comboBox()->activated(1);
    ASSERT_TRUE(test::waitUntil([&] { return items(form->sectionSlot()) == QStringList {"A", "B"}; }));
    // Section B of class 6 is chosen first, so that the switch to class 5 has something to clear.
    form->selectSection(QStringLiteral("sec_6b"));
    form->selectClass(QStringLiteral("cls_5"));
    EXPECT_FALSE(form->selectedSection().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return items(form->sectionSlot()) == QStringList {"A"}; }));
    // An index of -1 is a combo box with no selection: section A is offered but not chosen for the
    // user, though it is the only one.
    EXPECT_EQ(dropdown(form->sectionSlot())->comboBox()->currentIndex(), -1);
    form->selectClass(QStringLiteral("cls_7"));
    ASSERT_TRUE(test::waitUntil([&] { return labels(form->sectionSlot()).contains("No sections for selected class"); }));

    // Saving without placement names what is missing, in order.
    fillValid(*form, "501");
    // Going through class 5 drops the section that fillValid chose; back in class 6, the section
    // is the one thing missing.
    form->selectClass(QStringLiteral("cls_5"));
    form->selectClass(QStringLiteral("cls_6"));
    form->save();
    // The message is read straight after save() with no wait, so the check on placement has to
    // answer before any asynchronous work.
    EXPECT_EQ(form->lastMessage(), "Select a section");
    form->selectSection(QStringLiteral("sec_6a"));
    form->save();
    // The same form saves once the section is given: a refused save leaves it usable.
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << form->lastMessage().toStdString();
}

TEST_F(StudentFormScreenTest, ANewStudentStartsInTheCurrentSessionAndKeepsTheOfficesChoice)
{
    // The sessions begin on 1 April 2025 and 2026: the current one is the latest that has begun by today.
    const std::pair<QDate, const char *> cases[] = {{QDate(2026, 2, 10), "2025-26"},
                                                    {QDate(2026, 6, 2), "2026-27"},
                                                    {QDate(2027, 1, 5), "2026-27"}};
    // On 10 February 2026 the session of April 2026 has not begun, so 2025-26 is current. On 2
    // June 2026 it has, and on 5 January 2027 it still is the latest one begun.
    for (const auto &[today, session] : cases) {
        // The clock is replaced before the container and form exist, because the starting session
        // is picked from today's date as the form loads.
        Clock::setInstance(std::make_shared<FakeClock>(QDateTime(today, QTime(9, 30))));
        auto c = container();
        auto form = open(*c);
        // The session list arrives later than the form itself, so the wait covers both a missing
        // drop-down and an incomplete list.
        ASSERT_TRUE(test::waitUntil([&] { return dropdown(form->sessionSlot()) != nullptr && items(form->sessionSlot()).size() == 2; }))
            << today.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(dropdown(form->sessionSlot())->comboBox()->currentText(), QString::fromLatin1(session))
            << today.toString(Qt::ISODate).toStdString();
        // Guards the dereference below.
        ASSERT_TRUE(form->selectedSession().has_value());

        // Another session chosen by the office stays when the drop-downs are rebuilt.
        const QString other = *form->selectedSession() == QLatin1String("ay_2026") ? QStringLiteral("ay_2025")
                                                                                     : QStringLiteral("ay_2026");
        form->selectSession(other);
        // Choosing a class is what rebuilds the drop-downs. The wait for sections A and B makes
        // sure the rebuild has happened before the session is checked again.
        form->selectClass(QStringLiteral("cls_6"));
        ASSERT_TRUE(test::waitUntil([&] { return items(form->sectionSlot()) == QStringList {"A", "B"}; }));
        EXPECT_EQ(form->selectedSession(), other);
        // The form's own value and the entry shown in the drop-down are checked separately, since
        // a rebuild could reset one and not the other.
        EXPECT_EQ(dropdown(form->sessionSlot())->comboBox()->currentData().toString(), other);
    }
    // The clock is shared by the whole process, so the fake one is taken out for the tests that
    // follow.
    Clock::setInstance(nullptr);
}

// Calls duplicateMessage directly with a small list of students, so no form, container or back end
// is involved.
TEST_F(StudentFormScreenTest, DuplicateRules)
{
    // Builds a stored student; without a PEN argument penNumber stays unset, which is different
    // from an empty string.
    const auto stored = [](const char *id, const char *admission, const char *pen = nullptr) {
        Student s;
        s.id = QString::fromLatin1(id);
        s.admissionNumber = QString::fromLatin1(admission);
        if (pen) {
            s.penNumber = QString::fromLatin1(pen);
        }
        return s;
    };
    const std::vector<Student> school {stored("a", "ADM-7b"), stored("b", "12", "555"), stored("c", "13")};
    // The editing field is the id of the student being edited, empty for a new one; an expected
    // value of nullopt means that no clash is reported.
    struct Case
    {
        const char *admission;
        std::optional<QString> pen;
        const char *editing;
        std::optional<QString> expected;
    };
    // The first row shows that case is ignored: "adm-7B" meets "ADM-7b". In the last two rows
    // admission number 14 is free, so PEN 555 decides: student b holds it, which stops a new
    // student but not b itself.
    const Case cases[] = {
        {"adm-7B", std::nullopt, "", QStringLiteral("Admission Number already exists for another student")},
        {" 12 ", std::nullopt, "b", std::nullopt},                   // its own number
        {"14", QStringLiteral(""), "", std::nullopt},                // empty PEN is shared
        {"14", QStringLiteral("555"), "", QStringLiteral("PEN Number already exists")},
        {"14", QStringLiteral("555"), "b", std::nullopt},
    };
    for (const Case &c : cases) {
        Student candidate;
        candidate.admissionNumber = QString::fromLatin1(c.admission);
        candidate.penNumber = c.pen;
        EXPECT_EQ(StudentFormScreen::duplicateMessage(school, candidate, QString::fromLatin1(c.editing)), c.expected)
            << c.admission;
    }
    // The admission numbers 99 and 98 differ, so the shared register number 77 is the only
    // possible clash.
    Student sr;
    sr.admissionNumber = QStringLiteral("99");
    sr.schoolRegisterNumber = QStringLiteral("77");
    Student other = stored("d", "98");
    other.schoolRegisterNumber = QStringLiteral("77");
    EXPECT_EQ(StudentFormScreen::duplicateMessage({other}, sr, {}), QStringLiteral("School Register Number already exists"));
}

TEST_F(StudentFormScreenTest, DuplicatesAreFoundAcrossTheWholeSchool)
{
    // Sixty students and an archived one; the list is filtered to girls on its second page.
    for (int i = 0; i < 60; ++i) {
        putStudentDoc(QStringLiteral("p%1").arg(i), Json {{"admissionNumber", std::to_string(100 + i)}, {"gender", "Female"}});
    }
    // The archived student holds two values tried below: admission number 900 and NIC number 4242.
    putStudentDoc(QStringLiteral("gone"), Json {{"admissionNumber", "900"}, {"archived", true}, {"nicNumber", "4242"}});
    auto c = container();
    StudentQueryParams filtered;
    filtered.gender = QStringLiteral("Female");
    // With 60 matching students, an offset of 50 leaves 10 in the list. A duplicate check that
    // looked at the listed rows alone would miss 101.
    filtered.offset = 50;
    filtered.limit = 50;
    // The filter is set in the same container the form uses, so the form sees the list's narrowed
    // state.
    c->read(studentQueryParamsProvider.notifier()).setQuery(filtered);
    auto form = open(*c);
    fillValid(*form, "101"); // on the first page, not the one listed
    form->save();
    // The duplicate check has to read the back end, so its message is there only when the save has
    // ended.
    ASSERT_TRUE(test::waitUntil([&] { return !form->isSaving(); }, 10000));
    EXPECT_EQ(form->lastMessage(), "Admission Number already exists for another student");
    form->textField(QStringLiteral("admissionNumber"))->setText(QStringLiteral("900")); // archived
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return !form->isSaving(); }, 10000));
    EXPECT_EQ(form->lastMessage(), "Admission Number already exists for another student");
    // 901 is free, so the check gets past the admission number and reaches the NIC number.
    form->textField(QStringLiteral("admissionNumber"))->setText(QStringLiteral("901"));
    form->textField(QStringLiteral("nicNumber"))->setText(QStringLiteral("4242"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return !form->isSaving(); }, 10000));
    EXPECT_EQ(form->lastMessage(), "NIC Number already exists");
    EXPECT_EQ(backs, 0);
    // A refused save must leave no record behind, not even a partial one.
    EXPECT_TRUE(studentsWith("admissionNumber", "901").empty());
}

TEST_F(StudentFormScreenTest, CreatesAStudentWithTheFormsDates)
{
    // The form is given no admission date in this test, so the day set here is the one expected in
    // the stored record at the end.
    Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2026, 6, 2), QTime(9, 30))));
    // This document defines an extra field for the school's students. The form has to offer an
    // input under its fieldKey, and the column registry a column with its label.
    putDoc(QStringLiteral("entity_custom_fields/s1_student_house_colour"),
           Json {{"schoolId", "s1"}, {"entityType", "student"}, {"fieldKey", "house_colour"}, {"label", "House Colour"}});
    auto c = container();
    auto form = open(*c);
    // The definitions load after the form is ready, so the input appears later than the built-in
    // ones.
    ASSERT_TRUE(test::waitUntil([&] { return form->textField(QStringLiteral("house_colour")) != nullptr; }));
    EXPECT_EQ(StudentColumnRegistry::byKey().at(QStringLiteral("house_colour")).label, "House Colour");

    // Without a date of birth a new student is refused.
    fillValid(*form, "701");
    // Clears only the date that fillValid set; the rest of the form is complete, so the refusal
    // can come from nothing else.
    form->dateOfBirthField()->setValue(std::nullopt);
    form->save();
    EXPECT_EQ(form->dateOfBirthField()->errorText(), "Date of Birth is required");
    // The refusal is immediate: the form has not entered the saving state.
    EXPECT_FALSE(form->isSaving());

    form->dateOfBirthField()->setValue(QDateTime(QDate(2015, 3, 14), QTime(0, 0)));
    // The spaces around the value are deliberate; the stored value is expected as "Red".
    form->textField(QStringLiteral("house_colour"))->setText(QStringLiteral(" Red "));
    form->textField(QStringLiteral("penNumber"))->setText(QStringLiteral("31"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << form->lastMessage().toStdString();
    const auto created = studentsWith("admissionNumber", "701");
    // Stops the test before front() is called on an empty list, and also catches a student saved
    // twice.
    ASSERT_EQ(created.size(), 1u);
    const Json &s = created.front().data;
    EXPECT_EQ(s.at("schoolId"), "s1");
    EXPECT_EQ(s.at("classId"), "cls_6");
    EXPECT_EQ(s.at("sectionId"), "sec_6a");
    EXPECT_EQ(s.at("academicYearId"), "ay_2026");
    EXPECT_EQ(s.at("penNumber"), "31");
    // The roll number was left blank, and a blank optional field is stored as null rather than as
    // an empty string.
    EXPECT_TRUE(s.at("rollNumber").is_null());
    EXPECT_EQ(s.at("active"), true);
    EXPECT_EQ(s.at("archived"), false);
    EXPECT_EQ(s.at("transportEnabled"), false);
    EXPECT_EQ(s.at("customFields").at("house_colour"), "Red");
    // Read back through the repository, so that the dates are checked after both writing and
    // reading: 14 March 2015 must not move to a neighbouring day.
    auto read = wait(cloudRepo->getStudentById(created.front().id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->dateOfBirth.date(), QDate(2015, 3, 14));
    EXPECT_EQ(read->admissionDate.date(), QDate(2026, 6, 2));
    Clock::setInstance(nullptr);
}

TEST_F(StudentFormScreenTest, EditingKeepsWhatTheFormDoesNotShow)
{
    // The id holds an ampersand on purpose, as the upload route below has to encode it. The other
    // values are ones a save built from the form's inputs alone would lose.
    putStudentDoc(QStringLiteral("st&1"), Json {{"admissionNumber", "42"},
                                                {"middleName", "Kumar"},
                                                {"bloodGroup", "O+"},
                                                {"guardianName", "Uncle Vikram"},
                                                {"photoUrl", "file:///photos/st1.png"},
                                                {"houseId", "blue"},
                                                {"transportEnabled", true},
                                                {"customFields", {{"house_colour", "Blue"}}}});
    putDoc(QStringLiteral("entity_custom_fields/s1_student_house_colour"),
           Json {{"schoolId", "s1"}, {"entityType", "student"}, {"fieldKey", "house_colour"}, {"label", "House Colour"}});
    auto c = container();
    auto form = open(*c, QStringLiteral("st&1"));
    EXPECT_EQ(form->textField(QStringLiteral("admissionNumber"))->text(), "42");
    EXPECT_EQ(form->selectedClass(), "cls_6");
    // The custom input may not exist yet, or may exist before its value is filled in, so the wait
    // tests for both.
    ASSERT_TRUE(test::waitUntil([&] {
        auto *field = form->textField(QStringLiteral("house_colour"));
        return field && field->text() == QStringLiteral("Blue");
    }));
    // The ampersand of the id becomes %26; left plain, it would end the studentId parameter after
    // "st".
    EXPECT_EQ(form->uploadRoute(QStringLiteral("Aadhaar")),
              "/dashboard/documents/upload?category=Student&kind=Aadhaar&lock=1&studentId=st%261&ownerId=st%261");
    // The button hands its route to the push callback and not to the one that replaces the page,
    // so the form being edited is not left.
    form->findChild<QPushButton *>(QStringLiteral("studentUploadAadhaar"))->click();
    EXPECT_EQ(pushed, QStringList {form->uploadRoute(QStringLiteral("Aadhaar"))});

    form->textField(QStringLiteral("firstName"))->setText(QStringLiteral("Arjun"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << form->lastMessage().toStdString();
    // The raw document is examined, because a field the form does not show would give no visible
    // sign of being dropped.
    const Json s = *doc(QStringLiteral("students/st&1"));
    EXPECT_EQ(s.at("firstName"), "Arjun");
    EXPECT_EQ(s.at("admissionNumber"), "42");
    EXPECT_EQ(s.at("middleName"), "Kumar");
    EXPECT_EQ(s.at("bloodGroup"), "O+");
    EXPECT_EQ(s.at("guardianName"), "Uncle Vikram");
    EXPECT_EQ(s.at("photoUrl"), "file:///photos/st1.png");
    EXPECT_EQ(s.at("houseId"), "blue");
    EXPECT_EQ(s.at("transportEnabled"), true);
    // The custom value was loaded into its input and not touched, so the save must write it back
    // unchanged.
    EXPECT_EQ(s.at("customFields").at("house_colour"), "Blue");
}

TEST_F(StudentFormScreenTest, NothingCanBeTypedUntilTheEditedStudentIsRead)
{
    putStudentDoc(QStringLiteral("st1"), Json {{"firstName", "Kabir"}, {"mobile", "9822001111"}});
    auto c = container();
    // The back end answers slowly, so the form is open before its record arrives (a quick answer can arrive
    // while the form is being built).
    faulty->setDelay(std::chrono::milliseconds(300));
    StudentNavigation navigation {[this](const QString &l) { went << l; }, [this](const QString &l) { pushed << l; },
                                  [this] { ++backs; }};
    // Built directly instead of through open(), which would wait until the form is ready and skip
    // the very period under test.
    StudentFormScreen form(*c, navigation, QStringLiteral("st1"));
    form.resize(1000, 900);
    form.show();
    // Before the record arrives, typing reaches no field and Save does nothing.
    QLineEdit *mobile = form.textField(QStringLiteral("mobile"))->lineEdit();
    // If the record were already here, the checks that follow would prove nothing, so the test
    // stops.
    ASSERT_FALSE(form.isReady());
    EXPECT_FALSE(mobile->isEnabled());
    // Key events sent to a disabled line edit have no effect, so the field must still be empty
    // afterwards.
    QTest::keyClicks(mobile, QStringLiteral("9"));
    form.save();
    EXPECT_TRUE(mobile->text().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return form.isReady(); }));
    // The delay belongs to the fixture's back end and is taken off once the slow read is done.
    faulty->setDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(mobile->text(), "9822001111");
    EXPECT_EQ(form.textField(QStringLiteral("firstName"))->text(), "Kabir");
    // Once it has arrived, the form is the office's to edit and nothing overwrites what is typed.
    EXPECT_TRUE(mobile->isEnabled());
    // Selecting the loaded number first makes the typed digits replace it instead of being added
    // to it.
    mobile->selectAll();
    QTest::keyClicks(mobile, QStringLiteral("9822002222"));
    // Lets queued updates run, so that a late refresh from the record would show up as overwritten
    // text.
    QCoreApplication::processEvents();
    EXPECT_EQ(mobile->text(), "9822002222");
    // Also covers the save() called before the record arrived: it must not have counted as a save.
    EXPECT_EQ(backs, 0);
}

// Opening, or saving, the editor of a student another desk removed goes back to the list and says why, never
// to the details page of a student that is not there.
TEST_F(StudentFormScreenTest, AStudentRemovedElsewhereLeavesTheEditorForTheList)
{
    auto c = container();
    // No student has this id. The form still has to become ready, since open() waits for that; a
    // read that finds nothing ends the loading too.
    auto gone = open(*c, QStringLiteral("nobody"));
    ASSERT_TRUE(test::waitUntil([&] { return !went.isEmpty(); }));
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/students/list")});
    EXPECT_EQ(test::shownToast(), QStringLiteral("This student was removed elsewhere."));
    EXPECT_EQ(backs, 0);
    // The first form and its recorded route are dropped, so the checks below see only what the
    // second form does.
    gone.reset();
    went.clear();

    putStudentDoc(QStringLiteral("st1"), Json {{"admissionNumber", "42"}});
    auto form = open(*c, QStringLiteral("st1"));
    EXPECT_EQ(form->textField(QStringLiteral("admissionNumber"))->text(), "42");
    EXPECT_TRUE(went.isEmpty());
    // Removes the record straight from the cloud store, behind the form's back, as another desk
    // would.
    ASSERT_TRUE(QCoro::waitFor(platform->cloud->remove(QStringLiteral("students/st1"))).has_value());
    form->textField(QStringLiteral("firstName"))->setText(QStringLiteral("Arjun"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return !went.isEmpty(); }, 10000)) << form->lastMessage().toStdString();
    EXPECT_EQ(went, QStringList {QStringLiteral("/dashboard/students/list")});
    EXPECT_EQ(test::shownToast(), QStringLiteral("This student was removed elsewhere."));
    EXPECT_EQ(backs, 0);
    // The save must not bring the removed student back by writing its document anew.
    EXPECT_FALSE(doc(QStringLiteral("students/st1")));
}

TEST_F(StudentFormScreenTest, RequiredLabelsAreMarkedAndTypedInputAsksBeforeItIsLeft)
{
    // Reads the label as drawn, including the " *" that marks a required field.
    const auto shownLabel = [](presentation::VeltraTextField *field) {
        return field->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text();
    };
    putStudentDoc(QStringLiteral("st2"), Json {{"admissionNumber", "43"}});
    auto c = container();
    auto form = open(*c, QStringLiteral("st2"));
    for (const char *key : {"firstName", "lastName", "fatherName", "motherName", "address", "city", "admissionNumber",
                            "mobile", "state", "country"}) {
        EXPECT_TRUE(shownLabel(form->textField(QString::fromLatin1(key))).endsWith(QStringLiteral(" *"))) << key;
    }
    EXPECT_EQ(shownLabel(form->textField(QStringLiteral("fatherName"))), QStringLiteral("Father Name *"));
    EXPECT_EQ(shownLabel(form->textField(QStringLiteral("email"))), QStringLiteral("Email"));
    // An edited student keeps its date of birth when the field is left empty; a new one must give it.
    EXPECT_EQ(shownLabel(form->dateOfBirthField()), QStringLiteral("Date of Birth"));
    // A second form, without an id, is opened only for this comparison and is destroyed at the end
    // of the statement.
    EXPECT_EQ(shownLabel(open(*c)->dateOfBirthField()), QStringLiteral("Date of Birth *"));

    int asked = 0;
    bool discard = false;
    // Replaces the question to the user with a counter and a fixed answer; false means that the
    // user chooses to stay.
    form->leaveGuard()->setConfirmer([&] {
        ++asked;
        return discard;
    });
    // The loaded record is no edit.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({form.get()}));
    // Filling the inputs from the stored record must not count as typing, or an untouched form
    // would ask.
    EXPECT_EQ(asked, 0);

    // Uses key events rather than setText, so the edit reaches the form as it does from a user.
    QTest::keyClicks(form->textField(QStringLiteral("firstName"))->lineEdit(), QStringLiteral("Arjun"));
    // The guard passes on the answer: asked once and told to stay, it refuses the leave.
    EXPECT_FALSE(presentation::LeaveGuard::confirmLeave({form.get()}));
    EXPECT_EQ(asked, 1);

    // Saved, the form is left without a question.
    fill(*form, {{"firstName", "Arjun"}, {"lastName", "Verma"}, {"fatherName", "Raj"}, {"motherName", "Rita"},
                 {"mobile", "9123456780"}, {"address", "12 Hill Road"}, {"city", "Pune"}, {"state", "Maharashtra"},
                 {"country", "India"}});
    form->selectClass(QStringLiteral("cls_6"));
    form->selectSection(QStringLiteral("sec_6a"));
    form->selectSession(QStringLiteral("ay_2026"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << form->lastMessage().toStdString();
    // The confirmer would still answer false, so a true result with the count still at 1 shows
    // that no question was put.
    EXPECT_TRUE(presentation::LeaveGuard::confirmLeave({form.get()}));
    EXPECT_EQ(asked, 1);
}

// Tab walks the pairs of the form as they read: admission number, roll number, first name, last name, the
// father before the mother, and the address, the PIN code beside the city, state, district and country.
TEST_F(StudentFormScreenTest, TabWalksThePairsInReadingOrder)
{
    auto c = container();
    auto form = open(*c);
    const QStringList keys {"admissionNumber", "rollNumber", "firstName", "lastName", "fatherName", "motherName",
                            "address", "pincode", "city", "state", "district", "country"};
    // Holds the line edits in the same order as keys, so a position in one list names the entry in
    // the other.
    QList<QWidget *> edits;
    for (const QString &key : keys) {
        edits << form->textField(key)->lineEdit();
    }
    QStringList order;
    for (QWidget *w = edits.front(); order.size() < keys.size() * 8 && w; w = w->nextInFocusChain()) {
        // The focus chain also runs through widgets that are not in the list; for these the index
        // is -1 and they are passed over.
        const int at = int(edits.indexOf(w));
        if (at >= 0 && !order.contains(keys[at])) {
            order << keys[at];
        }
        if (order.size() == keys.size()) {
            break;
        }
    }
    EXPECT_EQ(order, keys);
}

// The admission number is the school's own numbering, kept as typed: "ADM-001" is stored as "ADM-001".
TEST_F(StudentFormScreenTest, TheAdmissionNumberIsKeptAsTyped)
{
    auto c = container();
    auto form = open(*c);
    // The number 1 is a filler, replaced below by typed input.
    fillValid(*form, "1");
    QLineEdit *admission = form->textField(QStringLiteral("admissionNumber"))->lineEdit();
    admission->clear();
    admission->setFocus();
    // Typed key by key because setText passes by a line edit's validator, whereas typed letters
    // and the hyphen would be held back by one that allows digits only.
    QTest::keyClicks(admission, QStringLiteral("ADM-001"));
    EXPECT_EQ(admission->text(), QStringLiteral("ADM-001"));
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return backs == 1; }, 10000)) << form->lastMessage().toStdString();
    EXPECT_EQ(studentsWith("admissionNumber", "ADM-001").size(), 1u);
    // Nothing may be stored under the digits alone.
    EXPECT_TRUE(studentsWith("admissionNumber", "001").empty());
}

TEST_F(StudentFormScreenTest, NewStudentUploadsCarryNoOwnerAndAPlaceholderSchoolIsRefused)
{
    // The school id "school_1" is treated as a placeholder, not as a real school.
    auto c = container(QStringLiteral("school_1"));
    auto form = open(*c);
    // A new student has no id yet, so the route ends after lock=1, without studentId or ownerId.
    EXPECT_EQ(form->uploadRoute(QStringLiteral("ProfilePhoto")),
              "/dashboard/documents/upload?category=Student&kind=ProfilePhoto&lock=1");
    EXPECT_EQ(form->uploadRoute(QStringLiteral("BirthCertificate")),
              "/dashboard/documents/upload?category=Student&kind=BirthCertificate&lock=1");
    fillValid(*form, "801");
    form->save();
    ASSERT_TRUE(test::waitUntil([&] { return !form->isSaving(); }, 10000));
    // The form is complete, so the refusal comes from the school id alone.
    EXPECT_EQ(form->lastMessage(), "Cannot save student: no school selected (schoolId required).");
    EXPECT_TRUE(studentsWith("admissionNumber", "801").empty());
    EXPECT_EQ(backs, 0);
}

// Address master data that loads when the test lets it.
class FormGatedMasterData : public master_data::MasterDataService
{
public:
    // The gate: the test sets it to true, and ensureLoaded() notices at its next look.
    bool open = false;
    bool loaded = false;

    // Looks at the gate every 5 ms. Awaiting the timer hands control back to the event loop, so
    // the test and the form keep running on the same thread; a blocking wait here would hang them.
    QCoro::Task<> ensureLoaded() override
    {
        while (!open) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(5);
            co_await qCoro(wait).waitForTimeout();
        }
        loaded = true;
    }
    bool isLoaded() const override { return loaded; }
    // The searches find nothing, since the test is about when the fields open and not about
    // suggestions.
    QStringList searchCountries(const QString &) const override { return {}; }
    QStringList searchStates(const QString &) const override { return {}; }
    QStringList searchDistricts(const QString &, const QString &) const override { return {}; }
    QCoro::Task<std::vector<master_data::PincodeRecord>> resolvePincode(QString) override { co_return {}; }
};

TEST_F(StudentFormScreenTest, AddressFieldsWaitForTheMasterData)
{
    auto gated = std::make_shared<FormGatedMasterData>();
    // Installed before the container is built, so that the readiness provider finds this service.
    master_data::MasterDataService::setInstance(gated);
    auto c = container();
    {
        auto form = open(*c);
        auto *pin = form->findChild<forms::PinCodeField *>(QStringLiteral("studentPinCode"));
        ASSERT_NE(pin, nullptr);
        // Only the fields that depend on the master data: PIN code, state, district and country.
        // The city is plain text and is checked separately.
        const std::vector<QWidget *> fields {pin, form->textField(QStringLiteral("state")),
                                             form->textField(QStringLiteral("district")),
                                             form->textField(QStringLiteral("country"))};
        for (QWidget *field : fields) {
            ASSERT_NE(field, nullptr);
            EXPECT_FALSE(field->isEnabled());
        }
        EXPECT_TRUE(form->textField(QStringLiteral("city"))->isEnabled());
        gated->open = true;
        // Waits on the country field alone; the loop below then checks without further waiting
        // that the others opened along with it.
        EXPECT_TRUE(test::waitUntil([&] { return fields.back()->isEnabled(); }));
        for (QWidget *field : fields) {
            EXPECT_TRUE(field->isEnabled());
        }
        // The form and this check read the same provider, whose value is now true.
        EXPECT_EQ(c->read(master_data::masterDataReadyProvider).valueOrPrevious(), std::optional<bool>(true));
    }
    // Without master data the provider completes at once with false.
    master_data::MasterDataService::setInstance(nullptr);
    // A new container, because the one above has already completed with true.
    auto bare = container();
    EXPECT_TRUE(test::waitUntil([&] { return !bare->read(master_data::masterDataReadyProvider).isLoading(); }));
    EXPECT_EQ(bare->read(master_data::masterDataReadyProvider).valueOrPrevious(), std::optional<bool>(false));
}

// ---- details ----

class StudentDetailsScreenTest : public test::StudentScreensTest
{
protected:
    // Opens the details page at a given width, as the layout depends on it. Only the first
    // navigation callback is supplied. The wait ends when the state leaves "loading", which here
    // gives "profile" or "message".
    std::unique_ptr<StudentDetailsScreen> open(providers::ProviderContainer &c, const QString &id, int width)
    {
        auto screen = std::make_unique<StudentDetailsScreen>(c, StudentNavigation {[this](const QString &l) { went << l; }, {}, {}}, id);
        screen->resize(width, 800);
        screen->show();
        EXPECT_TRUE(test::waitUntil([&] { return screen->state() != QStringLiteral("loading"); }, 10000));
        return screen;
    }
};

TEST_F(StudentDetailsScreenTest, ShowsEveryFieldWithNaAndCustomLabels)
{
    // Of the two custom fields, only house_colour gets a definition below; bus_stop is left
    // without one and with an empty value.
    putStudentDoc(QStringLiteral("d1"), Json {{"rollNumber", "7"},
                                              {"customFields", {{"house_colour", "Green"}, {"bus_stop", ""}}}});
    desktop::EntityCustomFieldDef known;
    known.fieldKey = QStringLiteral("house_colour");
    known.label = QStringLiteral("House Colour");
    // The registry is static, so the label is merged before the page is built.
    StudentColumnRegistry::mergeCustomFieldDefs({known});
    classes = {{QStringLiteral("cls_6"), QStringLiteral("s1"), {}, QStringLiteral("Class 6"), 6, true}};
    sections = {{QStringLiteral("sec_6a"), QStringLiteral("cls_6"), QStringLiteral("A"), true}};
    std::vector<providers::Override> names;
    // The class and section lists are served from the fixture's own members, so the page can turn
    // cls_6 and sec_6a into "Class 6" and "A".
    names.push_back(structure::classListProvider.overrideWith(
        [this](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> { co_return std::vector<structure::ClassEntity>(classes); }));
    names.push_back(structure::sectionListProvider.overrideWith(
        [this](providers::Ref &) -> QCoro::Task<std::vector<structure::Section>> { co_return std::vector<structure::Section>(sections); }));
    auto c = container(QStringLiteral("s1"), std::move(names));
    auto screen = open(*c, QStringLiteral("d1"), 700);
    ASSERT_EQ(screen->state(), "profile");
    // At 700 pixels the two columns still fit; the end of the test shows that 699 is already too
    // narrow.
    EXPECT_TRUE(screen->isSideBySide());
    EXPECT_FALSE(screen->showsPhoto());
    // Classes and sections by name once the structure has arrived; never an id.
    EXPECT_TRUE(test::waitUntil([&] { return screen->value("Academic Details", "Class & Section") == "Class 6 - A"; }))
        << screen->value("Academic Details", "Class & Section").toStdString();
    // Said once: no second class, section or roll number.
    EXPECT_TRUE(screen->value("Academic Details", "Class").isNull());
    // A null string from value() means that there is no such row, unlike a row whose value is
    // "N/A".
    EXPECT_TRUE(screen->value("Academic Details", "Roll No").isNull());
    EXPECT_EQ(screen->value("Academic Details", "Roll Number"), "7");
    EXPECT_EQ(screen->value("Academic Details", "PEN Number"), "N/A");
    EXPECT_EQ(screen->value("Academic Details", "House"), "N/A");
    EXPECT_EQ(screen->value("Basic Information", "Blood Group"), "N/A");
    EXPECT_EQ(screen->value("Basic Information", "Date of Birth"), "12/05/2014");
    EXPECT_EQ(screen->value("Parents & Guardian", "Guardian"), "N/A");
    EXPECT_EQ(screen->value("Academic Details", "Status"), "Active");
    EXPECT_EQ(screen->value("Custom Fields", "House Colour"), "Green");
    EXPECT_EQ(screen->value("Custom Fields", "bus_stop"), "—"); // never merged: the raw key
    EXPECT_EQ(screen->value("Address", "City/State"), "Pune, Maharashtra");
    EXPECT_TRUE(screen->value("Import / Audit Metadata", "Student ID").isNull());
    EXPECT_EQ(screen->sectionTitles(),
              (QStringList {"Academic Details", "Basic Information", "Parents & Guardian",
                            "Transport / Hostel", "Custom Fields", "Import / Audit Metadata", "Address", "Facilities"}));
    // Goes through all rows, so an id showing up in a row not named above is caught as well; the
    // label of the offending row is printed.
    for (const auto &row : screen->rows()) {
        EXPECT_FALSE(row.value.contains(QStringLiteral("d1")) || row.value.contains(QStringLiteral("cls_"))
                     || row.value.contains(QStringLiteral("sec_")) || row.value.startsWith(QStringLiteral("See ")))
            << row.label.toStdString() << ": " << row.value.toStdString();
    }
    screen->findChild<QPushButton *>(QStringLiteral("studentDetailsIdCard"))->click();
    EXPECT_EQ(went, QStringList {"/dashboard/id-cards"});

    screen->resize(699, 800);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->isSideBySide());
}

// An open details page follows the back end as the open list does: a synchronisation run that writes the
// students' table (another desk saved the student) shows the record as it now is, without reopening.
TEST_F(StudentDetailsScreenTest, AnOpenPageShowsWhatARunBroughtWithoutReopening)
{
    // An empty object adds nothing to the fixture's standard student, whose address is the one
    // checked below.
    putStudentDoc(QStringLiteral("d2"), Json::object());
    auto c = container(QStringLiteral("s1"));
    auto screen = open(*c, QStringLiteral("d2"), 700);
    ASSERT_EQ(screen->state(), "profile");
    ASSERT_EQ(screen->value("Address", "Line 1"), "4 Lake View");

    putStudentDoc(QStringLiteral("d2"), Json {{"address", "7 Park Street"}, {"mobile", "9123456780"}});
    // Stands in for the end of a synchronisation run: it reports the student table as written,
    // which is what makes the open page read its record again.
    sync::noteSyncedTables(*c, {database::LocalEntityType::student});
    EXPECT_TRUE(test::waitUntil([&] { return screen->value("Address", "Line 1") == "7 Park Street"; }))
        << screen->value("Address", "Line 1").toStdString();
    EXPECT_EQ(screen->value("Parents & Guardian", "Mobile"), "9123456780");
    EXPECT_EQ(screen->state(), "profile");
    // The page content is rebuilt for the new record; a second name label would mean that the old
    // content was left beneath it.
    EXPECT_EQ(screen->findChildren<QLabel *>(QStringLiteral("studentDetailsName")).size(), 1);
}

TEST_F(StudentDetailsScreenTest, PhotosFromStorageShowAndUnreadableOnesKeepThePlaceholder)
{
    QTemporaryDir root;
    auto embedded = std::make_shared<platform::EmbeddedFileStorage>(root.path());
    // The test writes files through the embedded storage, while the loader reads through this
    // wrapper, which can be told to refuse.
    auto storage = std::make_shared<platform::FaultyFileStorage>(embedded);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Writes one file and stops at a failure; the lambda returns nothing, which ASSERT needs.
    const auto stored = [&](const char *path, const QByteArray &bytes) {
        ASSERT_TRUE(test::run(embedded->putData(QString::fromLatin1(path), bytes)).has_value()) << path;
    };
    // p1 and p4 get a real picture, p2 gets bytes that are not one, and p3 gets no file at all.
    stored("attachments/s1/student/p1/photo.png", png);
    stored("attachments/s1/student/p2/photo.png", "not a picture");
    stored("attachments/s1/student/p4/photo.png", png);
    putStudentDoc(QStringLiteral("p1"), Json {{"photoUrl", "attachments/s1/student/p1/photo.png"}});
    putStudentDoc(QStringLiteral("p2"), Json {{"photoUrl", "attachments/s1/student/p2/photo.png"}});
    putStudentDoc(QStringLiteral("p3"), Json {{"photoUrl", "attachments/s1/student/p3/missing.png"}});
    putStudentDoc(QStringLiteral("p4"), Json {{"photoUrl", "attachments/s1/student/p4/photo.png"}});
    auto photos = std::make_shared<StudentPhotoLoader>(storage);
    // The loader is shared between the pages and the test, so the test can ask it whether an
    // address has failed.
    auto c = container(QStringLiteral("s1"), {studentPhotoLoaderProvider.overrideWithValue(photos)});

    {
        auto screen = open(*c, QStringLiteral("p1"), 700);
        EXPECT_TRUE(test::waitUntil([&] { return screen->showsPhoto(); }));
    }
    // Not a picture, no such object, refused by the storage: the placeholder stays.
    for (const char *id : {"p2", "p3", "p4"}) {
        SCOPED_TRACE(id);
        // Refusal is switched on for p4 only. Its file is sound, so the storage's answer is the
        // only reason for the placeholder.
        storage->faults().setPermissionDenied(id == std::string("p4"));
        auto screen = open(*c, QString::fromLatin1(id), 700);
        const QString address = QStringLiteral("attachments/s1/student/%1/%2")
                                    .arg(QString::fromLatin1(id), QString::fromLatin1(id == std::string("p3") ? "missing.png" : "photo.png"));
        // A page shows no photo while loading either, so the test waits for the recorded failure
        // before it checks for the placeholder.
        EXPECT_TRUE(test::waitUntil([&] { return photos->hasFailed(address); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(screen->showsPhoto());
    }
    storage->faults().setPermissionDenied(false);

    // The list's photo column: the picture once it has loaded, the icon for an unreadable one.
    StudentGridModel model;
    // Picks two columns from the registry in whatever order it lists them, which is why
    // photoColumn is worked out further down.
    std::vector<StudentColumnDef> columns;
    for (const StudentColumnDef &column : StudentColumnRegistry::all()) {
        if (column.key == QLatin1String("photoUrl") || column.key == QLatin1String("admissionNumber")) {
            columns.push_back(column);
        }
    }
    model.setColumns(columns);
    // This loader has already loaded p1's picture and failed on p2's, so the model can answer at
    // once, without waiting.
    model.setPhotoLoader(photos);
    Student withPhoto;
    withPhoto.id = QStringLiteral("p1");
    withPhoto.photoUrl = QStringLiteral("attachments/s1/student/p1/photo.png");
    Student unreadable;
    unreadable.id = QStringLiteral("p2");
    unreadable.photoUrl = QStringLiteral("attachments/s1/student/p2/photo.png");
    model.setStudents({withPhoto, unreadable});
    const int photoColumn = columns[0].key == QLatin1String("photoUrl") ? 0 : 1;
    EXPECT_EQ(model.data(model.index(0, photoColumn), Qt::DecorationRole).typeId(), QMetaType::QPixmap);
    EXPECT_EQ(model.data(model.index(1, photoColumn), Qt::DecorationRole).typeId(), QMetaType::QIcon);
}

TEST_F(StudentDetailsScreenTest, MissingOrForeignStudentSaysNotFound)
{
    // This student exists but belongs to school s2, while the container works for s1; the page
    // must give the same answer as for an unknown id.
    putDoc(QStringLiteral("students/other"), Json {{"schoolId", "s2"}, {"firstName", "Other"}});
    auto c = container();
    for (const char *id : {"nobody", "other"}) {
        auto screen = open(*c, QString::fromLatin1(id), 900);
        EXPECT_EQ(screen->state(), "message");
        EXPECT_EQ(screen->message(), "Student not found");
    }
}

} // namespace
} // namespace veltra::students
