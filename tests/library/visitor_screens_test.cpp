// The visitor desk's screens offscreen over the embedded back end: the dashboard's totals, the registers'
// search, forms, row actions and confirmations, and slips printed into a PDF file.
#include "campus_screens_support.h"

#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_text_field.h"
#include "features/visitors/presentation/visitor_screens.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include <nlohmann/json.hpp>

namespace veltra::visitors {
namespace {

using test::libraryMorning;

// Drives the visitor desk's screens as a user would, by clicking row actions and filling in forms,
// and then checks the stored documents. A test writes its records first, shows a screen, waits
// until the rows are there and only then acts, because loading and saving run on the event loop.
// Dialogs and confirmation questions are answered by callbacks set on the screen beforehand, so no
// test waits for a person. Saved times come from a fixed clock and can be compared exactly.
class VisitorScreensTest : public test::CampusScreensTest
{
protected:
    void putVisitor(const VisitorEntry &entry, const char *school = "s1")
    {
        // The school is added to the JSON after conversion, so one record builder serves both the
        // own school and a foreign one.
        Json data = visitorEntryToJson(entry);
        data["schoolId"] = school;
        putDoc(QStringLiteral("visitor_entries/") + entry.id, data);
    }
    void putPass(const GatePass &pass, const char *school = "s1")
    {
        Json data = gatePassToJson(pass);
        data["schoolId"] = school;
        putDoc(QStringLiteral("visitor_gatepasses/") + pass.id, data);
    }
    void putExit(const StaffExit &exit, const char *school = "s1")
    {
        Json data = staffExitToJson(exit);
        data["schoolId"] = school;
        putDoc(QStringLiteral("visitor_staffexits/") + exit.id, data);
    }
    // Builds an entry that differs from others in id, name, mobile and status only. The shared
    // values matter: a search for the person to meet finds every visitor made here.
    static VisitorEntry visitor(const char *id, const char *name, const char *mobile, const char *status = "In Campus")
    {
        VisitorEntry v;
        v.id = QString::fromLatin1(id);
        v.name = QString::fromLatin1(name);
        v.mobile = QString::fromLatin1(mobile);
        v.purpose = QStringLiteral("Admission enquiry");
        v.personToMeet = QStringLiteral("Principal");
        v.address = QStringLiteral("12 MG Road");
        // The day before the test clock's time, so a time written by the screen can be told from a
        // prepared one.
        v.entryTime = QStringLiteral("2026-03-01T09:30:00.000");
        v.status = QString::fromLatin1(status);
        // Only a visitor who has left gets an exit time, as in a real register.
        if (v.status == QLatin1String("Exited")) {
            v.exitTime = QStringLiteral("2026-03-01T10:00:00.000");
        }
        return v;
    }
    static GatePass pass(const char *id, const char *student, const char *status = "Active")
    {
        GatePass p;
        p.id = QString::fromLatin1(id);
        p.studentName = QString::fromLatin1(student);
        p.className = QStringLiteral("7");
        p.section = QStringLiteral("B");
        p.reason = QStringLiteral("Fever");
        p.approvedBy = QStringLiteral("Ms. Rao");
        p.exitTime = QStringLiteral("2026-03-01T11:00:00.000");
        p.guardianName = QStringLiteral("Suresh");
        p.guardianMobile = QStringLiteral("9811122233");
        p.status = QString::fromLatin1(status);
        // A returned pass carries 12:00 on 1 March, so a test can see whether a second return
        // replaces it.
        if (p.status == QLatin1String("Returned")) {
            p.returnTime = QStringLiteral("2026-03-01T12:00:00.000");
        }
        return p;
    }
    // Unlike the two builders above, this one sets no return time, even for the status "Returned".
    static StaffExit staffExit(const char *id, const char *name, const char *status = "Out")
    {
        StaffExit e;
        e.id = QString::fromLatin1(id);
        e.staffName = QString::fromLatin1(name);
        e.department = QStringLiteral("Science");
        e.purpose = QStringLiteral("Bank");
        e.exitTime = QStringLiteral("2026-03-01T13:00:00.000");
        e.approvedBy = QStringLiteral("Principal");
        e.status = QString::fromLatin1(status);
        return e;
    }
    // Gives nothing when the document does not exist; tests use that to recognise a finished
    // deletion.
    std::optional<Json> stored(const char *collection, const char *id)
    {
        return doc(QString::fromLatin1(collection) + QLatin1Char('/') + QString::fromLatin1(id));
    }
    // The clock's time as the screens store it. It has to stay the same moment as
    // libraryMorning(), from which the id of a new entry is worked out below.
    static QString nowIso() { return QStringLiteral("2026-03-02T10:00:00.000"); }
};

TEST_F(VisitorScreensTest, DashboardTotalsEveryDayOfTheSchoolAndOpensTheDesks)
{
    putVisitor(visitor("v1", "Anil", "9800011111"));
    // Months old and already gone, yet part of the total: the dashboard counts all days, not
    // today's visitors.
    VisitorEntry older = visitor("v2", "Bina", "9800022222", "Exited");
    older.entryTime = QStringLiteral("2025-12-01T09:00:00.000");
    putVisitor(older);
    // Belongs to s2 and must stay out of the count, so the total is 2 and not 3.
    putVisitor(visitor("v3", "Other school", "1"), "s2");
    putPass(pass("g1", "Ravi"));
    putExit(staffExit("e1", "Kiran"));
    // An exit that has ended counts as well, which gives 3 staff exits.
    putExit(staffExit("e2", "Latha", "Returned"));
    putExit(staffExit("e3", "Mohan"));
    QStringList visited;
    // The callback only notes the requested route, so the test sees where a tile leads without any
    // other screen being opened.
    auto screen = show(std::make_unique<VisitorsDashboardScreen>(*container, [&](const QString &to) { visited << to; }));
    // All three totals are checked in one condition, so the wait ends only when they are right
    // together.
    ASSERT_TRUE(test::waitUntil([&] {
        return screen->countText(QStringLiteral("Total Visitors")) == QLatin1String("2")
            && screen->countText(QStringLiteral("Gate Passes Issued")) == QLatin1String("1")
            && screen->countText(QStringLiteral("Staff Exits")) == QLatin1String("3");
    }, 20000));
    for (const char *card : {"register", "gate-pass", "staff-exit", "reports"}) {
        auto *tile = screen->findChild<presentation::DashboardCard *>(QStringLiteral("visitorsCard:") + QString::fromLatin1(card));
        ASSERT_NE(tile, nullptr) << card;
        // Emits the tile's signal directly, which tests the route behind it and not the mouse
        // handling.
        emit tile->tapped();
    }
    EXPECT_EQ(visited.size(), 4);
    EXPECT_EQ(visited.first(), "/dashboard/facilities/visitors/register");
    EXPECT_EQ(visited.last(), "/dashboard/facilities/visitors/reports");
}

TEST_F(VisitorScreensTest, RegisterSearchesMarksExitsEditsAndDeletesAfterConfirmation)
{
    putVisitor(visitor("v1", "Anil Kumar", "9800011111"));
    putVisitor(visitor("v2", "Bina Das", "9800022222", "Exited"));
    auto screen = show(std::make_unique<VisitorRegisterScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    ASSERT_EQ(screen->list()->rowCount(), 2);

    const struct
    {
        const char *query;
        // "00222" is found inside 9800022222, "ANIL" shows that case is ignored, and "principal"
        // matches the person to meet in both entries. The search without a match must stay last,
        // because the empty panel is checked right after the loop.
        QStringList ids;
    } searches[] = {{"00222", {QStringLiteral("v2")}}, {"ANIL", {QStringLiteral("v1")}}, {"principal", {QStringLiteral("v1"), QStringLiteral("v2")}},
                    {"nobody", {}}};
    for (const auto &s : searches) {
        screen->setFilter(QString::fromLatin1(s.query));
        QStringList ids;
        for (int r = 0; r < screen->list()->rowCount(); ++r) {
            ids << screen->list()->idAt(r);
        }
        EXPECT_EQ(ids, s.ids) << s.query;
    }
    EXPECT_EQ(screen->list()->visiblePanel(), "empty");
    // Brings back both rows; the row numbers used from here on refer to the unfiltered list.
    screen->setFilter(QString());

    // "Mark Exit" only for a visitor inside.
    EXPECT_FALSE(action(screen->list(), QStringLiteral("visitorMarkExit"), 1)->isEnabled());
    QPushButton *markExit = action(screen->list(), QStringLiteral("visitorMarkExit"), 0);
    ASSERT_TRUE(markExit->isEnabled());
    markExit->click();
    ASSERT_TRUE(test::waitUntil([&] { return stored("visitor_entries", "v1")->at("status") == "Exited"; }, 20000));
    EXPECT_EQ(stored("visitor_entries", "v1")->at("exitTime"), nowIso().toStdString());
    // The button is looked up again at each poll, since the row may have been rebuilt after
    // saving. It must end up disabled, so an exit cannot be marked twice.
    ASSERT_TRUE(test::waitUntil([&] { return !action(screen->list(), QStringLiteral("visitorMarkExit"), 0)->isEnabled(); }, 20000));

    // Editing keeps the entry time and status; a cleared address is stored as absent.
    QDialog *seen = nullptr;
    // Runs on the dialog while it is open and plays the user. Noting the dialog proves that the
    // hook ran at all; otherwise the checks inside could be skipped unnoticed.
    screen->setDialogHook([&](QDialog *dialog) {
        seen = dialog;
        // The cast is unchecked and relies on openForm showing a FormDialog.
        auto *form = static_cast<presentation::FormDialog *>(dialog)->form();
        EXPECT_EQ(dialog->windowTitle(), "Edit Visitor");
        EXPECT_EQ(form->textField(QStringLiteral("name"))->text(), "Bina Das");
        form->textField(QStringLiteral("address"))->setText(QStringLiteral("  "));
        form->textField(QStringLiteral("remarks"))->setText(QStringLiteral("Left early"));
        form->submit();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    });
    // A row number opens that row for editing; -1 further down opens an empty form.
    screen->openForm(1);
    ASSERT_NE(seen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return stored("visitor_entries", "v2")->at("remarks") == "Left early"; }, 20000));
    // One copy is taken, so the checks below all look at the same saved state.
    const Json edited = *stored("visitor_entries", "v2");
    EXPECT_EQ(edited.at("entryTime"), "2026-03-01T09:30:00.000");
    EXPECT_EQ(edited.at("status"), "Exited");
    // "Absent" means the key is there with a null value; at() would throw if the key were missing.
    EXPECT_TRUE(edited.at("address").is_null());

    // An incomplete form names the missing field and keeps what was typed.
    screen->setDialogHook([&](QDialog *dialog) {
        auto *form = static_cast<presentation::FormDialog *>(dialog)->form();
        form->textField(QStringLiteral("name"))->setText(QStringLiteral("Chitra"));
        form->textField(QStringLiteral("purpose"))->setText(QStringLiteral("Meeting"));
        form->submit();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        // Both missing fields are reported by the same submit, not one after the other.
        EXPECT_EQ(form->textField(QStringLiteral("mobile"))->errorText(), "Mobile is required");
        EXPECT_EQ(form->textField(QStringLiteral("personToMeet"))->errorText(), "Person to meet is required");
        EXPECT_EQ(form->textField(QStringLiteral("name"))->text(), "Chitra");
        // Completed, it saves a new entry inside the campus.
        form->textField(QStringLiteral("mobile"))->setText(QStringLiteral("9800033333"));
        // The refused form stays open and usable: filling in the two fields is enough to save it.
        form->textField(QStringLiteral("personToMeet"))->setText(QStringLiteral("Accounts"));
        form->submit();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    });
    screen->openForm(-1);
    // A new entry's id is the clock's time in milliseconds since the epoch. The clock stands
    // still, so the id can be worked out here; two entries made at the same moment would share it.
    const QString newId = QString::number(libraryMorning().toMSecsSinceEpoch());
    ASSERT_TRUE(test::waitUntil([&] { return doc(QStringLiteral("visitor_entries/") + newId).has_value(); }, 20000));
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/") + newId)->at("status"), "In Campus");
    EXPECT_EQ(doc(QStringLiteral("visitor_entries/") + newId)->at("entryTime"), nowIso().toStdString());

    // Delete asks; "Cancel" deletes nothing.
    ASSERT_TRUE(test::waitUntil([&] { return screen->list()->rowCount() == 3; }, 20000));
    QStringList asked;
    bool answer = false;
    // Stands in for the question box. The answer is captured by reference, so changing the
    // variable later changes the reply without setting a new confirmer.
    screen->setConfirmer([&](const QString &question) {
        asked << question;
        return answer;
    });
    // Looked up by id because the new entry may have moved the rows.
    const int v1 = screen->list()->rowOf(QStringLiteral("v1"));
    action(screen->list(), QStringLiteral("visitorDelete"), v1)->click();
    // Nothing is expected to happen, so there is nothing to poll for; a short fixed wait gives a
    // wrong deletion time to show.
    QTest::qWait(50);
    EXPECT_EQ(asked, QStringList {QStringLiteral("Delete visitor entry?")});
    EXPECT_TRUE(stored("visitor_entries", "v1"));
    answer = true;
    // The refused deletion changed no row, so the same row number still holds.
    action(screen->list(), QStringLiteral("visitorDelete"), v1)->click();
    ASSERT_TRUE(test::waitUntil([&] { return !stored("visitor_entries", "v1"); }, 20000));
}

TEST_F(VisitorScreensTest, GatePassesReturnAgainRefuseABlankSectionAndDeleteAfterConfirmation)
{
    putPass(pass("g1", "Ravi", "Returned"));
    auto screen = show(std::make_unique<GatePassScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    // The first column joins name, class and section: Ravi, 7 and B become "Ravi (7-B)".
    EXPECT_EQ(rowsOf(screen->list()), QStringList {QStringLiteral("Ravi (7-B)|Fever|Ms. Rao|Returned")});
    QPushButton *returned = action(screen->list(), QStringLiteral("gatePassMarkReturned"), 0);
    // Unlike a visitor's exit, a pass can be marked as returned again, so the button stays
    // enabled.
    ASSERT_TRUE(returned->isEnabled());
    returned->click();
    // Waits for the time and not the status, which was "Returned" from the start. The prepared
    // 12:00 of 1 March is replaced by the clock's 10:00 of 2 March.
    ASSERT_TRUE(test::waitUntil([&] { return stored("visitor_gatepasses", "g1")->at("returnTime") == nowIso().toStdString(); }, 20000));

    screen->setDialogHook([&](QDialog *dialog) {
        auto *form = static_cast<presentation::FormDialog *>(dialog)->form();
        EXPECT_EQ(dialog->windowTitle(), "Issue Gate Pass");
        // Fills in every required field but the section, so the refusal can be traced to that one
        // field.
        for (const char *key : {"studentName", "className", "reason", "approvedBy", "guardianName", "guardianMobile"}) {
            form->textField(QString::fromLatin1(key))->setText(QStringLiteral("x"));
        }
        form->submit();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(form->textField(QStringLiteral("section"))->errorText(), "Section is required");
    });
    screen->openForm(-1);
    QTest::qWait(50);
    // Only the prepared pass is there: the refused form stored nothing.
    EXPECT_EQ(countDocs(QStringLiteral("visitor_gatepasses")), 1);

    QStringList asked;
    screen->setConfirmer([&](const QString &question) {
        asked << question;
        // Says no to the first question and yes to the second: the list holds one entry at the
        // first call and two at the next.
        return asked.size() > 1;
    });
    action(screen->list(), QStringLiteral("gatePassDelete"), 0)->click();
    QTest::qWait(50);
    EXPECT_TRUE(stored("visitor_gatepasses", "g1"));
    action(screen->list(), QStringLiteral("gatePassDelete"), 0)->click();
    ASSERT_TRUE(test::waitUntil([&] { return !stored("visitor_gatepasses", "g1"); }, 20000));
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(asked, (QStringList {QStringLiteral("Delete gate pass?"), QStringLiteral("Delete gate pass?")}));
}

TEST_F(VisitorScreensTest, StaffExitsMarkTheReturnOnceAndAskBeforeDeleting)
{
    putExit(staffExit("e1", "Kiran"));
    putExit(staffExit("e2", "Latha", "Returned"));
    auto screen = show(std::make_unique<StaffExitScreen>(*container));
    ASSERT_TRUE(listShows(screen->list(), "rows"));
    // Row 1 is Latha, who is already back; here a return can be marked only once, unlike a gate
    // pass.
    EXPECT_FALSE(action(screen->list(), QStringLiteral("staffExitMarkReturn"), 1)->isEnabled());
    action(screen->list(), QStringLiteral("staffExitMarkReturn"), 0)->click();
    ASSERT_TRUE(test::waitUntil([&] { return stored("visitor_staffexits", "e1")->at("status") == "Returned"; }, 20000));
    EXPECT_EQ(stored("visitor_staffexits", "e1")->at("returnTime"), nowIso().toStdString());

    QStringList asked;
    screen->setConfirmer([&](const QString &question) {
        asked << question;
        return true;
    });
    // Deletes the finished exit in row 1. Marking Kiran's return must not have changed the order
    // of the rows for this to hit the right one.
    action(screen->list(), QStringLiteral("staffExitDelete"), 1)->click();
    ASSERT_TRUE(test::waitUntil([&] { return !stored("visitor_staffexits", "e2"); }, 20000));
    // One click leads to exactly one question.
    EXPECT_EQ(asked, QStringList {QStringLiteral("Delete staff exit?")});
}

TEST_F(VisitorScreensTest, SlipsPrintThroughThePrintServiceAndACancelSaysNothing)
{
    putVisitor(visitor("v1", "Anil Kumar", "9800011111"));
    putPass(pass("g1", "Ravi"));
    auto visitors = show(std::make_unique<VisitorRegisterScreen>(*container));
    ASSERT_TRUE(listShows(visitors->list(), "rows"));
    // Makes every slip opened later press the named button. The hook stays until it is replaced,
    // so several prints can follow one call.
    const auto printFromSlip = [&](VisitorDeskScreen *screen, const char *button) {
        screen->setDialogHook([button](QDialog *dialog) {
            dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
        });
    };
    // Turns the printed PDF back into text with the pdftotext program, which must be installed and
    // on the path. Every call reads the same slip.pdf, so a slip has to be read before the next
    // one is printed.
    const auto pdfText = [&] {
        QProcess pdftotext;
        // "-layout" keeps a label and its value on one line, as the comparisons need; the last "-"
        // sends the text to standard output instead of a file.
        pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), folder.filePath(QStringLiteral("slip.pdf")), QStringLiteral("-")});
        EXPECT_TRUE(pdftotext.waitForFinished(20000));
        return QString::fromUtf8(pdftotext.readAllStandardOutput());
    };

    // Closing the slip prints nothing; a cancelled print dialog says nothing.
    printFromSlip(visitors.get(), "visitorSlipClose");
    action(visitors->list(), QStringLiteral("visitorPrint"), 0)->click();
    // From here the print double acts as if the user had cancelled the print dialog.
    printing->cancel = true;
    printFromSlip(visitors.get(), "visitorSlipPrint");
    action(visitors->list(), QStringLiteral("visitorPrint"), 0)->click();
    QTest::qWait(100);
    // Covers both attempts, the closed slip and the cancelled print: neither counts as a job.
    EXPECT_EQ(printing->jobs, 0);
    EXPECT_TRUE(toastOf(visitors.get()).isEmpty());

    printing->cancel = false;
    // The hook set for the cancelled attempt is still in place and presses the print button again.
    action(visitors->list(), QStringLiteral("visitorPrint"), 0)->click();
    ASSERT_TRUE(test::waitUntil([&] { return printing->jobs == 1; }, 20000));
    // Waited for separately, since the message may appear a moment after the job has been counted.
    ASSERT_TRUE(test::waitUntil([&] { return !toastOf(visitors.get()).isEmpty(); }, 20000));
    EXPECT_EQ(toastOf(visitors.get()), QStringLiteral("Sent to printer\u2026"));
    const QString slip = pdfText();
    // The slip shows times for reading, not as stored: 2026-03-01T09:30:00.000 becomes 01/03/2026
    // 09:30.
    for (const char *line : {"Visitor slip", "Name: Anil Kumar", "Mobile: 9800011111", "Purpose: Admission enquiry",
                             "To meet: Principal", "Entry: 01/03/2026 09:30", "Status: In Campus"}) {
        EXPECT_TRUE(slip.contains(QString::fromLatin1(line))) << line << "\n" << slip.toStdString();
    }

    // A second screen using the same print double, so its job is counted as number 2.
    auto passes = show(std::make_unique<GatePassScreen>(*container));
    ASSERT_TRUE(listShows(passes->list(), "rows"));
    printFromSlip(passes.get(), "visitorSlipPrint");
    action(passes->list(), QStringLiteral("gatePassPrint"), 0)->click();
    ASSERT_TRUE(test::waitUntil([&] { return printing->jobs == 2; }, 20000));
    const QString gatePass = pdfText();
    // Some lines join several fields: class 7 and section B give "7-B", and the guardian's mobile
    // follows the name in brackets.
    for (const char *line : {"Student: Ravi", "Class: 7-B", "Reason: Fever", "Guardian: Suresh (9811122233)",
                             "Approved by: Ms. Rao", "Exit: 01/03/2026 11:00", "Status: Active"}) {
        EXPECT_TRUE(gatePass.contains(QString::fromLatin1(line))) << line << "\n" << gatePass.toStdString();
    }
}

} // namespace
} // namespace veltra::visitors
