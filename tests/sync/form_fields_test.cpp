/*
 * Drives the address and entry fields of the forms with real key events and checks their text,
 * error messages and signals. The PIN tests share a fixture that joins a small master data folder
 * and a local pincode server to one address service, then types PINs and waits for the lookup to
 * fill the linked line edits. The other tests build fields directly and replace the process-wide
 * clock or master data instance where a field depends on it. Such a replacement has to be undone
 * before the test ends, since later tests in the process see the same instance.
 */
#include "core/forms/form_fields.h"
#include "core/master_data/address_master_data.h"
#include "pincode_double/pincode_double.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace veltra;
using namespace veltra::forms;
using namespace std::chrono_literals;

namespace {

// Longer than the 20000 ms the service is given in SetUp, so a lookup that runs into its own limit
// still ends within the wait.
constexpr int kLookupWaitMs = 30000;

// Holds what a PIN field needs around it: the server double, the service that asks it, and a form
// with the four address edits. SetUp creates no field, so a test can put text in the edits or post
// offices in the double first and then call openPin.
class FormFieldsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Started first because the service takes the double's base URL when it is constructed
        // below.
        ASSERT_TRUE(pins.start());
        // A fresh folder per test keeps the master data of one test out of another. The trailing
        // slash matters, as the file paths are made by plain appending.
        const QString root = QDir(test::veltraHome()).filePath(
            QStringLiteral("fields-%1/").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QDir().mkpath(root + QStringLiteral("assets/master_data"));
        QFile file(root + QStringLiteral("assets/master_data/india_pincode_master_v1.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"([{"pin":"560001","state":"Karnataka","district":"Bengaluru","city":"Bengaluru","postOffice":"Bangalore GPO"}])");
        // Closing writes out the buffered text before the service can read the file.
        file.close();
        QFile states(root + QStringLiteral("assets/master_data/india_states_v1.json"));
        ASSERT_TRUE(states.open(QIODevice::WriteOnly));
        // Spelled as the bundled list spells it.
        states.write(R"([{"code":"KA","name":"Karnataka"},{"code":"MH","name":"Mahārāshtra"}])");
        states.close();
        // A loaded machine answers slowly; the lookups here are about order, never about the time limit.
        service = std::make_shared<master_data::AddressMasterDataService>(root, pins.baseUrl(), 20000ms);
        // The edits become children of the form, which deletes them; TearDown leaves them alone.
        for (QLineEdit **edit : {&state, &district, &locality, &country}) {
            *edit = new QLineEdit(&form);
        }
    }
    // Takes things down in the order of their use: the field first, then the load it may have
    // started, then the service, and the server last.
    void TearDown() override
    {
        // The service's keep-alive connection would hold the double until it times out.
        delete field;
        // The destructor has already taken the field out of the form's children, so the form does
        // not delete it again.
        field = nullptr;
        // A field starts loading the master data; the load must end before the service goes.
        QCoro::waitFor(service->ensureLoaded());
        // Drops the fixture's share. A test that also handed the service to a global holder must
        // clear that holder itself, or the service lives on past this point.
        service.reset();
        pins.stop();
    }

    // Builds the field over the four edits and shows the form, so that focus and visibility checks
    // work. Meant for one call per test: a second call would overwrite the pointer, and TearDown
    // deletes just the field it points to.
    PinCodeField *openPin(bool required = true)
    {
        field = new PinCodeField(state, district, locality, country, required, service, &form);
        form.show();
        return field;
    }
    // Sends key events instead of setting the text, so the input's own limits apply as they do for
    // a user. The keys are added to what is already there, which is why tests clear the input
    // before typing a second PIN.
    void typePin(const QString &text)
    {
        QLineEdit *input = field->pinField()->lineEdit();
        input->setFocus();
        QTest::keyClicks(input, text);
    }

    tools::PincodeDouble pins;
    std::shared_ptr<master_data::AddressMasterDataService> service;
    // Declared after the service and the double, so it and its remaining child widgets are
    // destroyed before those two members.
    QWidget form;
    QLineEdit *state = nullptr;
    QLineEdit *district = nullptr;
    QLineEdit *locality = nullptr;
    QLineEdit *country = nullptr;
    // Owned by the form as its child until TearDown deletes it; null while no field has been
    // opened.
    PinCodeField *field = nullptr;
};

} // namespace

TEST_F(FormFieldsTest, APinWithOneLocalityFillsTheWholeAddress)
{
    // The test gives the double no post offices for this PIN; the row written by SetUp carries the
    // expected values.
    openPin();
    typePin(QStringLiteral("560001"));
    // Waits for labels and for the end of loading together, so the checks below do not run on a
    // half-finished lookup.
    ASSERT_TRUE(test::waitUntil([&] { return !field->localityLabels().isEmpty() && !field->isLoading(); }, kLookupWaitMs));
    EXPECT_EQ(state->text(), QStringLiteral("Karnataka"));
    EXPECT_EQ(district->text(), QStringLiteral("Bengaluru"));
    EXPECT_EQ(country->text(), QStringLiteral("India"));
    // One record gives two labels here, its post office and its city, in alphabetical order.
    EXPECT_EQ(field->localityLabels(), (QStringList {QStringLiteral("Bangalore GPO"), QStringLiteral("Bengaluru")}));
    EXPECT_FALSE(field->selectedLocality().has_value()) << "two labels: nothing chosen for the user";

    // Typing a 7th digit does nothing; deleting one clears the localities.
    QTest::keyClicks(field->pinField()->lineEdit(), QStringLiteral("9"));
    EXPECT_EQ(field->pin(), QStringLiteral("560001"));
    // Leaves 56000, which is no longer a full PIN, so its localities may not be offered any more.
    QTest::keyClick(field->pinField()->lineEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(field->localityLabels().isEmpty());
    EXPECT_EQ(state->text(), QStringLiteral("Karnataka")) << "what was filled stays";
}

TEST_F(FormFieldsTest, SeveralLocalitiesAreOfferedAndATypedOneStaysChosen)
{
    // Each entry reads as post office, district, state and town. The three offices share the town
    // New Delhi, which is listed once, so the labels are three offices plus one town: four.
    pins.setPostOffices("110001", {{"Connaught Place", "New Delhi", "Delhi", "New Delhi"},
                                   {"Parliament Street", "New Delhi", "Delhi", "New Delhi"},
                                   {"Janpath", "Central Delhi", "Delhi", "New Delhi"}});
    // Office and town have the same name, so the two merge into a single label.
    pins.setPostOffices("123456", {{"Solo Post", "Rewari", "Haryana", "Solo Post"}});
    // Typed before the PIN and in lower case: the match with the label Janpath has to ignore case.
    locality->setText(QStringLiteral("janpath"));
    openPin();
    typePin(QStringLiteral("110001"));
    ASSERT_TRUE(test::waitUntil([&] { return field->localityLabels().size() == 4 && !field->isLoading(); }, kLookupWaitMs));
    EXPECT_EQ(field->localityLabels(), (QStringList {QStringLiteral("Connaught Place"), QStringLiteral("Janpath"),
                                                     QStringLiteral("New Delhi"), QStringLiteral("Parliament Street")}));
    EXPECT_EQ(field->selectedLocality(), QStringLiteral("Janpath"));
    EXPECT_EQ(locality->text(), QStringLiteral("Janpath")) << "the label as listed replaces the typed text";
    // Two of the three records say New Delhi; Central Delhi can come only from the Janpath record,
    // which shows that the choice decides and not the first record.
    EXPECT_EQ(district->text(), QStringLiteral("Central Delhi")) << "the chosen post office's record fills the address";
    auto *chooser = field->findChild<QComboBox *>(QStringLiteral("pinCodeLocality"));
    ASSERT_TRUE(chooser->isVisibleTo(&form));
    // The choice has its own caption: the address's "City / Village / Locality" field it fills is not named twice.
    for (auto *label : field->findChildren<QLabel *>()) {
        if (label->isVisibleTo(&form)) {
            EXPECT_FALSE(label->text().startsWith(QStringLiteral("City / Village / Locality"))) << label->text().toStdString();
        }
    }
    EXPECT_EQ(field->findChild<QLabel *>(QStringLiteral("pinCodeLocalityCaption"))->text(),
              QStringLiteral("Localities of this PIN *"));
    // Calling the signal plays the user's pick. Index 0 is the first label in sorted order,
    // Connaught Place, and the district has to follow it from Central Delhi to New Delhi.
    chooser->activated(0);
    EXPECT_EQ(locality->text(), QStringLiteral("Connaught Place"));
    EXPECT_EQ(district->text(), QStringLiteral("New Delhi"));

    // One locality: chosen at once, and the "Locality: " line shows it.
    field->pinField()->lineEdit()->clear();
    typePin(QStringLiteral("123456"));
    ASSERT_TRUE(test::waitUntil([&] { return field->localityLabels().size() == 1 && !field->isLoading(); }, kLookupWaitMs));
    // The test does not clear the locality edit between the two PINs, yet the sole label goes in.
    EXPECT_EQ(locality->text(), QStringLiteral("Solo Post"));
    auto *single = field->findChild<QLabel *>(QStringLiteral("pinCodeSingleLocality"));
    EXPECT_TRUE(single->isVisibleTo(&form));
    EXPECT_EQ(single->text(), QStringLiteral("Locality: Solo Post"));
}

// The office types the town before or after the PIN; a PIN whose list names post offices rather than the town
// keeps what was typed, and a required field is satisfied by it.
TEST_F(FormFieldsTest, ATypedTownThePinListDoesNotNameIsKept)
{
    locality->setText(QStringLiteral("Bangalore"));
    openPin(true);
    typePin(QStringLiteral("560001"));
    ASSERT_TRUE(test::waitUntil([&] { return field->localityLabels().size() == 2 && !field->isLoading(); }, kLookupWaitMs));
    // The labels are Bangalore GPO and Bengaluru. The typed town is merely the start of the first,
    // and that is not enough to count as choosing it.
    EXPECT_EQ(locality->text(), QStringLiteral("Bangalore"));
    EXPECT_EQ(state->text(), QStringLiteral("Karnataka"));
    EXPECT_TRUE(field->validate());

    // The result of validate follows the locality edit as it stands at the call: emptied it fails,
    // filled again it passes, with no new lookup in between.
    locality->clear();
    EXPECT_FALSE(field->validate()) << "several localities and none given";
    locality->setText(QStringLiteral("Bangalore"));
    EXPECT_TRUE(field->validate()) << "typed after the PIN";
}

TEST_F(FormFieldsTest, ALateAnswerIsIgnoredAndAServiceDownLeavesTheAddress)
{
    pins.setPostOffices("111111", {{"Old Office", "Old District", "Old State", "Old"}});
    // Holds the first answer back long enough for the second PIN to be typed and answered before
    // it.
    pins.setDelay("111111", 600ms);
    pins.setPostOffices("222222", {{"New Office", "New District", "New State", "New"}});
    openPin();
    typePin(QStringLiteral("111111"));
    // Clears the input while the first request is still open, which makes its answer out of date.
    field->pinField()->lineEdit()->clear();
    typePin(QStringLiteral("222222"));
    ASSERT_TRUE(test::waitUntil([&] { return state->text() == QLatin1String("New State"); }, kLookupWaitMs));
    // 900 ms outlasts the 600 ms delay, so the old answer has had time to arrive; without this
    // wait the test could end before it and prove nothing.
    QTest::qWait(900);
    EXPECT_EQ(state->text(), QStringLiteral("New State")) << "the answer for the old PIN came late and was dropped";
    EXPECT_EQ(field->localityLabels(), (QStringList {QStringLiteral("New"), QStringLiteral("New Office")}));

    state->setText(QStringLiteral("Typed State"));
    // From here a lookup cannot reach the server, and 333333 is not in the master file either, so
    // no source knows this PIN.
    pins.stop();
    field->pinField()->lineEdit()->clear();
    typePin(QStringLiteral("333333"));
    ASSERT_TRUE(test::waitUntil([&] { return !field->isLoading(); }, kLookupWaitMs));
    // Gives events still queued after loading some time to run, because the checks below are about
    // things that must not change.
    QTest::qWait(100);
    EXPECT_TRUE(field->localityLabels().isEmpty());
    // A failed lookup has nothing to fill in and must not blank or replace what the user typed.
    EXPECT_EQ(state->text(), QStringLiteral("Typed State"));
}

TEST_F(FormFieldsTest, PinValidationFollowsRequired)
{
    openPin(false);
    EXPECT_TRUE(field->validate()) << "a blank PIN of an optional field passes";
    // A second field over the same edits, this time required. It is left to the form to delete, as
    // TearDown knows just the one from openPin.
    auto *required = new PinCodeField(state, district, locality, country, true, service, &form);
    EXPECT_FALSE(required->validate());
    EXPECT_EQ(required->pinField()->errorText(), QStringLiteral("PIN code is required"));
}

TEST(FormFieldWidgets, DropdownsNumbersPhonesAndDates)
{
    // The pairs are shown text and stored value. X is the initial value and matches neither M nor
    // F.
    AppDropdownField dropdown(QStringLiteral("Gender"), {{QStringLiteral("Male"), QStringLiteral("M")}, {QStringLiteral("Female"), QStringLiteral("F")}},
                              QStringLiteral("X"));
    EXPECT_FALSE(dropdown.value().has_value()) << "a stale value leaves the drop-down empty";
    dropdown.setValue(QStringLiteral("F"));
    EXPECT_EQ(dropdown.value(), QVariant(QStringLiteral("F")));

    NumericField roll(QStringLiteral("Roll number"), true, 4);
    EXPECT_EQ(roll.label(), QStringLiteral("Roll number *"));
    // The letter is dropped and the limit of 4 cuts the rest: 12a345 becomes 12345 and then 1234.
    QTest::keyClicks(roll.lineEdit(), QStringLiteral("12a345"));
    EXPECT_EQ(roll.text(), QStringLiteral("1234"));
    roll.setText(QString());
    EXPECT_FALSE(roll.validate());
    EXPECT_EQ(roll.errorText(), QStringLiteral("Roll number is required"));

    PhoneField phone(QStringLiteral("Mobile"));
    EXPECT_EQ(phone.label(), QStringLiteral("Mobile *"));
    QTest::keyClicks(phone.lineEdit(), QStringLiteral("98765"));
    // No validate call comes before this: five digits typed are enough to bring up the message.
    EXPECT_EQ(phone.errorText(), QStringLiteral("Mobile number must be exactly 10 digits")) << "checked while typing";
    // Six more digits make eleven. The tenth completes 9876543210, and the final 9 is not taken.
    QTest::keyClicks(phone.lineEdit(), QStringLiteral("432109"));
    EXPECT_EQ(phone.text(), QStringLiteral("9876543210"));
    EXPECT_TRUE(phone.errorText().isEmpty());

    SafeDateField date(QStringLiteral("Date of birth"), std::nullopt);
    // Records the signals in order; an entry without a value means that the date was cleared.
    std::vector<std::optional<QDateTime>> changed;
    QObject::connect(&date, &SafeDateField::dateChanged, [&](std::optional<QDateTime> d) { changed.push_back(d); });
    QTest::keyClicks(date.lineEdit(), QStringLiteral("1/2/202"));
    EXPECT_EQ(int(changed.size()), 0) << "seven characters are not read yet";
    // The eighth character completes 1/2/2024, which is read day first as 1 February and rewritten
    // with leading zeros.
    QTest::keyClicks(date.lineEdit(), QStringLiteral("4"));
    ASSERT_EQ(int(changed.size()), 1);
    EXPECT_EQ(date.text(), QStringLiteral("01/02/2024"));
    EXPECT_EQ(date.value()->date(), QDate(2024, 2, 1));

    date.setText(QStringLiteral("next tuesday"));
    // Emitted by hand because the test never moves focus out of the input; it stands for the user
    // leaving the field.
    emit date.lineEdit()->editingFinished();
    EXPECT_EQ(date.errorText(), QStringLiteral("Use dd/MM/yyyy, dd-MM-yyyy or yyyy-MM-dd"));
    // Still the one change from before: a refused entry is reported as an error and not as a
    // change of date.
    EXPECT_EQ(int(changed.size()), 1);
    date.setText(QString());
    // Enter on an empty input counts as clearing the date: the old error goes and a change without
    // a value is sent.
    emit date.lineEdit()->returnPressed();
    EXPECT_TRUE(date.errorText().isEmpty());
    ASSERT_EQ(int(changed.size()), 2);
    EXPECT_FALSE(changed.back().has_value());

    // Midnight UTC on 1 January 1970 is the value that stands for an unknown date; an ordinary
    // date set later is shown day first.
    SafeDateField unknown(QStringLiteral("Admission"), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_TRUE(unknown.text().isEmpty()) << "the unknown date shows as nothing";
    unknown.setValue(QDateTime(QDate(2023, 6, 5), QTime(0, 0)));
    EXPECT_EQ(unknown.text(), QStringLiteral("05/06/2023"));

    // The calendar starts on today for an empty field, and a picked date is taken like a typed one.
    auto clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 7, 10), QTime(9, 0)));
    Clock::setInstance(clock);
    SafeDateField picked(QStringLiteral("Joining"), std::nullopt);
    // The timer has to be set before openCalendar, which does not return until its modal dialog
    // closes. The callback runs in the dialog's event loop, picks a day and accepts; without it
    // the test would hang.
    QTimer::singleShot(50, [] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto *calendar = dialog->findChild<QCalendarWidget *>(QStringLiteral("safeDatePickerCalendar"));
        EXPECT_EQ(calendar->selectedDate(), QDate(2025, 7, 10));
        EXPECT_EQ(calendar->maximumDate(), QDate(2030, 1, 1));
        calendar->setSelectedDate(QDate(2025, 7, 1));
        dialog->accept();
    });
    picked.openCalendar();
    // Puts the real clock back before the remaining fields are built.
    Clock::setInstance(std::make_shared<SystemClock>());
    EXPECT_EQ(picked.text(), QStringLiteral("01/07/2025"));

    // A day whose midnight the clocks skip (Sao Paulo, 4 November 2018) is picked as that day.
    const test::ScopedTimeZone zone("America/Sao_Paulo");
    SafeDateField skipped(QStringLiteral("Birth"), std::nullopt);
    QTimer::singleShot(50, [] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QCalendarWidget *>(QStringLiteral("safeDatePickerCalendar"))->setSelectedDate(QDate(2018, 11, 4));
        dialog->accept();
    });
    skipped.openCalendar();
    ASSERT_TRUE(skipped.value().has_value());
    // Clocks there went from midnight straight to 01:00, so 00:00 does not exist on this day. The
    // checks ask for a valid value on the right date and leave its time open.
    EXPECT_TRUE(skipped.value()->isValid());
    EXPECT_EQ(skipped.value()->date(), QDate(2018, 11, 4));
    EXPECT_EQ(skipped.text(), QStringLiteral("04/11/2018"));
}

// A date typed into a date field is the date typed, or it is refused with what is wrong and the form to use:
// eight digits are the field's own form without its separators; a month or day that does not exist never
// carries into the next month or year; a date of birth is neither in the future nor more than 120 years back.
TEST(SafeDateFieldEntry, TakesTheDateTypedOrSaysWhatIsWrong)
{
    // Today is 17 December 2026 for the whole table; the date of birth limits in it are counted
    // from this day.
    Clock::setInstance(std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 17), QTime(9, 0))));
    // A guard and not a last statement, because a failed ASSERT returns early and would leave the
    // fake clock to later tests.
    const auto restore = qScopeGuard([] { Clock::setInstance(std::make_shared<SystemClock>()); });
    // Eight digits split as day, month, year: 12191985 gives month 19, 85051985 gives day 85, and
    // 20240305 gives day 20 and month 24. 12/05/85 also has eight characters, but with separators,
    // so its short year is refused.
    const struct
    {
        const char *typed;
        // Turns on the two age limits. 18/12/2026 is tomorrow: refused as a date of birth, taken
        // otherwise. 17/12/1906 is exactly 120 years back and passes, while one day earlier fails.
        bool birthDate;
        QDate date; // null when refused
        // Empty for an accepted entry, otherwise the exact message expected.
        const char *error;
    } cases[] = {
        {"12051985", true, QDate(1985, 5, 12), ""},
        {"15032015", true, QDate(2015, 3, 15), ""},
        {"12/05/1985", true, QDate(1985, 5, 12), ""},
        {"1985-05-12", true, QDate(1985, 5, 12), ""},
        {"5.3.2015", false, QDate(2015, 3, 5), ""},
        {"29/02/2024", false, QDate(2024, 2, 29), ""},
        {"12191985", true, {}, "There is no month 19: use dd/MM/yyyy"},
        {"85051985", true, {}, "May 1985 has no day 85: use dd/MM/yyyy"},
        {"2024-13-01", false, {}, "There is no month 13: use dd/MM/yyyy"},
        {"31/02/2024", false, {}, "February 2024 has no day 31: use dd/MM/yyyy"},
        {"29/02/2023", false, {}, "February 2023 has no day 29: use dd/MM/yyyy"},
        {"00/05/1985", true, {}, "May 1985 has no day 0: use dd/MM/yyyy"},
        {"12/05/85", true, {}, "Use dd/MM/yyyy, dd-MM-yyyy or yyyy-MM-dd"},
        {"20240305", false, {}, "There is no month 24: use dd/MM/yyyy"},
        {"18/12/2026", true, {}, "A date of birth cannot be in the future"},
        {"18/12/2026", false, QDate(2026, 12, 18), ""},
        {"17/12/2026", true, QDate(2026, 12, 17), ""},
        {"16/12/1906", true, {}, "A date of birth cannot be more than 120 years ago"},
        {"17/12/1906", true, QDate(1906, 12, 17), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.birthDate ? " (date of birth)" : ""));
        // A new field per row, so no value or error carries over from the row before.
        SafeDateField field(QStringLiteral("Date of Birth"), std::nullopt);
        // Set before typing, because the field already reads the entry while keys come in.
        field.setBirthDate(c.birthDate);
        // A ten-character entry passes through eight characters on its way, such as 12/05/19, and
        // must still end as the year 1985.
        QTest::keyClicks(field.lineEdit(), QString::fromLatin1(c.typed));
        emit field.lineEdit()->editingFinished();
        // A default QDate is invalid, so rows with empty braces take the refused branch.
        if (c.date.isValid()) {
            ASSERT_TRUE(field.value().has_value());
            EXPECT_EQ(field.value()->date(), c.date);
            EXPECT_EQ(field.text(), c.date.toString(QStringLiteral("dd/MM/yyyy")));
            EXPECT_TRUE(field.errorText().isEmpty()) << field.errorText().toStdString();
            EXPECT_TRUE(field.checkEntry());
        } else {
            // The message after the check is evaluated only when the check fails, that is when a
            // value exists, so the empty optional is not dereferenced.
            EXPECT_FALSE(field.value().has_value()) << field.value()->toString(Qt::ISODate).toStdString();
            EXPECT_EQ(field.text(), QString::fromLatin1(c.typed)) << "the entry stays as typed to be mended";
            EXPECT_EQ(field.errorText(), QString::fromLatin1(c.error));
            EXPECT_EQ(field.entryProblem(), std::optional<QString>(QString::fromLatin1(c.error)));
            EXPECT_FALSE(field.checkEntry());
        }
    }

    // A wrong entry over a date read before: the form is told not to save (the earlier date is not the one typed).
    SafeDateField born(QStringLiteral("Date of Birth"), QDateTime(QDate(1990, 1, 2), QTime(0, 0)));
    born.setBirthDate(true);
    // Selecting the text makes the first key replace the old date instead of adding to it.
    born.lineEdit()->selectAll();
    QTest::keyClicks(born.lineEdit(), QStringLiteral("12191985"));
    EXPECT_FALSE(born.checkEntry());
    EXPECT_EQ(born.errorText(), QStringLiteral("There is no month 19: use dd/MM/yyyy"));
}

// Enter on an address suggestion takes the suggestion and submits nothing; the State field takes only a
// state of the list.
TEST_F(FormFieldsTest, EnterOnASuggestionTakesItAndStateComesFromTheList)
{
    // createStateField is given just the form, so the list of states reaches the field through
    // this process-wide instance, set beforehand.
    master_data::MasterDataService::setInstance(service);
    // searchStates answers at once from what is loaded, so the load has to finish first.
    QCoro::waitFor(service->ensureLoaded());
    const QStringList states = service->searchStates(QStringLiteral("Karn"));
    ASSERT_TRUE(states.contains(QStringLiteral("Karnataka"))) << states.join(QLatin1Char(',')).toStdString();
    SearchableDropdown *stateField = createStateField(&form);
    int submitted = 0;
    QObject::connect(stateField, &presentation::VeltraTextField::submitted, [&] { ++submitted; });
    form.show();
    stateField->lineEdit()->setFocus();
    QTest::keyClicks(stateField->lineEdit(), QStringLiteral("Karn"));
    QAbstractItemView *popup = stateField->lineEdit()->completer()->popup();
    ASSERT_TRUE(test::waitUntil([&] { return popup->isVisible(); }));
    // The key goes to the popup, which receives the keyboard while it is open; sent to the line
    // edit it would not test the choice of a suggestion.
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(stateField->text(), QStringLiteral("Karnataka"));
    EXPECT_EQ(submitted, 0) << "Enter on a suggestion does not submit the form";
    EXPECT_FALSE(popup->isVisible());

    // Whole names pass whatever their case, and with or without the marks of the listed
    // Mahārāshtra. A beginning such as Mahar, or a line that merely contains it, does not.
    const struct
    {
        const char *typed;
        bool accepted;
    } cases[] = {{"Karnataka", true},   {"karnataka", true}, {"Maharashtra", true}, {"Mahārāshtra", true},
                 {"Mahar", false},      {"Pune, Mahar - 411001", false}, {"", false}};
    for (const auto &c : cases) {
        // The table holds UTF-8 text; the marked letters would be lost if it were read as Latin-1.
        stateField->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(stateField->validate(), c.accepted) << c.typed;
    }
    // Left over from the last row of the table, the empty one, so that row has to stay last.
    EXPECT_EQ(stateField->errorText(), QStringLiteral("State is required"));
    stateField->setText(QStringLiteral("Mahar"));
    stateField->validate();
    EXPECT_EQ(stateField->errorText(), QStringLiteral("Choose a state from the list"));
    // Clears the global holder before TearDown, which expects to let go of the service and then
    // stop the server.
    master_data::MasterDataService::setInstance(nullptr);
}
