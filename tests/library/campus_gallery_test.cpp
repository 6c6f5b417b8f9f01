// The library, visitor desk and facilities screens rendered in both themes, for looking at them: only when
// VELTRA_GALLERY_DIR names a folder.
#include "campus_screens_support.h"

#include "core/presentation/form_view.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/facilities/presentation/facility_screens.h"
#include "features/library/presentation/library_screens.h"
#include "features/visitors/presentation/visitor_screens.h"
#include "support/gallery_themes.h"
#include "veltra/platform/cloud_values.h"

#include <QDialog>
#include <QLineEdit>

#include <nlohmann/json.hpp>

namespace veltra::library {
namespace {

using test::libraryBook;
using test::libraryLoan;
using test::libraryMorning;

// Adds nothing to the campus fixture; the separate suite name lets a test filter pick or leave out
// the gallery on its own.
class CampusGalleryTest : public test::CampusScreensTest
{
};

// Stores one set of documents, then builds and photographs the screens once per theme. The body
// makes no expectations about the pictures, so a pass says only that rendering ran through.
TEST_F(CampusGalleryTest, ScreensInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    // An unset and an empty variable both read as an empty string, so either one skips. The check
    // stands before the first document is stored, which keeps an ordinary run short.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    const char *titles[][2] = {{"Wings of Fire", "A. P. J. Abdul Kalam"}, {"The Discovery of India", "Jawaharlal Nehru"},
                               {"Malgudi Days", "R. K. Narayan"},          {"Godan", "Premchand"},
                               {"Gitanjali", "Rabindranath Tagore"},       {"NCERT Physics Part I", "NCERT"},
                               {"Panchatantra Tales", "Vishnu Sharma"},    {"The Guide", "R. K. Narayan"}};
    // The bound has to match the eight rows of titles. Ids run from b1 to b8, and the last
    // argument of libraryBook cycles through 2, 3 and 4.
    for (int i = 0; i < 8; ++i) {
        Book book = libraryBook(QStringLiteral("b%1").arg(i + 1), QString::fromUtf8(titles[i][0]), 2 + i % 3);
        book.author = QString::fromUtf8(titles[i][1]);
        book.accessionNumber = QStringLiteral("ACC-%1").arg(1001 + i);
        // Steps of 37 keep the numbers distinct, from 978-81-7000 for the first book to
        // 978-81-7259 for the eighth.
        book.isbn = QStringLiteral("978-81-%1").arg(7000 + i * 37);
        putBook(book);
    }
    // Built again with the ids and titles the loop used, so that the loans refer to books already
    // stored: index 0 is b1 and index 2 is b3.
    const Book first = libraryBook(QStringLiteral("b1"), QString::fromUtf8(titles[0][0]));
    const Book third = libraryBook(QStringLiteral("b3"), QString::fromUtf8(titles[2][0]));
    putLoan(libraryLoan(QStringLiteral("L1"), first, QStringLiteral("STU-0012"), libraryMorning().addDays(-20)));
    putLoan(libraryLoan(QStringLiteral("L2"), third, QStringLiteral("STU-0040"), libraryMorning().addDays(-2)));
    // Dated 30 days before the test morning and returned 10 days before it, so the book was out
    // for 20 days. The loan is stored directly and no return operation runs, so status, return
    // date and fine have to be set by hand. The fine of 2000 paise is 20 rupees.
    BookTransaction back = libraryLoan(QStringLiteral("L3"), first, QStringLiteral("TCH-0003"), libraryMorning().addDays(-30));
    back.status = kLoanReturned;
    back.returnDate = libraryMorning().addDays(-10);
    back.fineAmount = Money::fromPaise(2000);
    back.fineStatus = kFinePaid;
    putLoan(back);

    // Fills in what the three entries share, the school and the entry time, so that they differ
    // only in the arguments.
    const auto visitorDoc = [](const char *name, const char *mobile, const char *purpose, const char *meet, const char *status) {
        Json v {{"schoolId", "s1"}, {"name", name}, {"mobile", mobile}, {"purpose", purpose}, {"personToMeet", meet},
                {"entryTime", "2026-03-02T09:10:00.000"}, {"status", status}};
        return v;
    };
    putDoc(QStringLiteral("visitor_entries/1"), visitorDoc("Meena Sharma", "9876500001", "Admission enquiry", "Principal", "In Campus"));
    putDoc(QStringLiteral("visitor_entries/2"), visitorDoc("Ravi Kumar", "9876500002", "Fee payment", "Accounts", "Exited"));
    putDoc(QStringLiteral("visitor_entries/3"), visitorDoc("Courier (Blue Dart)", "9876500003", "Delivery", "Office", "In Campus"));
    putDoc(QStringLiteral("visitor_gatepasses/1"),
           Json {{"schoolId", "s1"}, {"studentName", "Aarav Gupta"}, {"className", "7"}, {"section", "B"},
                 {"reason", "Fever"}, {"approvedBy", "Ms. Rao"}, {"exitTime", "2026-03-02T11:00:00.000"},
                 {"guardianName", "Suresh Gupta"}, {"guardianMobile", "9811122233"}, {"status", "Active"}});
    // Has no returnTime, as the person is still out; the next document has one, 40 minutes after
    // its exit, so the list shows both states.
    putDoc(QStringLiteral("visitor_staffexits/1"),
           Json {{"schoolId", "s1"}, {"staffName", "Kiran Das"}, {"department", "Science"}, {"purpose", "Bank"},
                 {"exitTime", "2026-03-02T12:00:00.000"}, {"approvedBy", "Principal"}, {"status", "Out"}});
    putDoc(QStringLiteral("visitor_staffexits/2"),
           Json {{"schoolId", "s1"}, {"staffName", "Latha Menon"}, {"department", "Office"}, {"purpose", "Post office"},
                 {"exitTime", "2026-03-02T10:00:00.000"}, {"returnTime", "2026-03-02T10:40:00.000"},
                 {"approvedBy", "Principal"}, {"status", "Returned"}});
    // Names its vehicle and driver by id only. The two documents stored next supply the number and
    // the name that the route list shows in their place.
    putDoc(QStringLiteral("transport_routes/r1"),
           Json {{"schoolId", "s1"}, {"routeName", "Route 4 - Whitefield"}, {"source", "Depot"}, {"destination", "School"},
                 {"stops", Json::array({Json {{"stopName", "ITPL Gate"}, {"sequence", 1}}, Json {{"stopName", "Hope Farm"}, {"sequence", 2}}})},
                 {"distance", 14.0}, {"vehicleId", "veh1"}, {"driverId", "d1"}});
    putDoc(QStringLiteral("transport_driver_profiles/d1"), Json {{"schoolId", "s1"}, {"name", "Ramesh"}});
    putDoc(QStringLiteral("transport_vehicles/veh1"), Json {{"schoolId", "s1"}, {"vehicleNumber", "KA-01-AB-1234"}});
    putDoc(QStringLiteral("hostel_rooms/h1"), Json {{"schoolId", "s1"}, {"buildingName", "Block A"}, {"roomNumber", "101"},
                                                    {"capacity", 4}, {"occupiedBeds", 3}, {"type", "Quad"}});
    // Here the entry time is a cloud time stamp made from local time, whereas the visitor_entries
    // above hold plain text.
    putDoc(QStringLiteral("visitor_logs/l1"),
           Json {{"schoolId", "s1"}, {"name", "Asha Verma"}, {"purpose", "PTM"}, {"contactNumber", "98450"},
                 {"entryTime", platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(9, 15))))},
                 {"whomToMeet", "Class teacher 5A"}});

    // The screens are created inside the callback, so each theme gets new widgets, while the
    // documents stored above serve both passes.
    test::inBothThemes(dir, {QSize(1200, 760), 900}, [&](const test::GallerySaver &save) {
        // Needed for the dialog pictures below, which are saved by hand: without it the second
        // theme would overwrite the files of the first.
        const QString suffix = save.suffix();
        LibraryDashboardScreen dashboard(*container, {});
        save(&dashboard, QStringLiteral("library_dashboard"));
        LibraryBooksScreen books(*container, {});
        save(&books, QStringLiteral("library_books"));
        LibraryBookFormScreen form(*container, {});
        // The quantity is a word instead of a number, and form.save() submits the form before the
        // picture is taken, so that its reaction to the input is in the image. The save(&form,
        // ...) that follows is the gallery's own and writes the file.
        form.form()->textField(QStringLiteral("title"))->setText(QStringLiteral("Ignited Minds"));
        form.form()->textField(QStringLiteral("quantity"))->setText(QStringLiteral("two"));
        form.save();
        save(&form, QStringLiteral("library_book_form"));
        LibraryIssueReturnScreen issue(*container);
        save(&issue, QStringLiteral("library_issue_return"));
        LibraryWorkflowScreen workflow(*container);
        workflow.inventory();
        workflow.searchCatalog();
        // Keeps the event loop running so that the inventory and catalogue results can arrive
        // before the picture.
        QTest::qWait(300);
        save(&workflow, QStringLiteral("library_workflow"));
        LibraryReportsScreen reports(*container);
        save(&reports, QStringLiteral("library_reports"));

        visitors::VisitorsDashboardScreen visitorsDashboard(*container, {});
        save(&visitorsDashboard, QStringLiteral("visitors_dashboard"));
        visitors::VisitorRegisterScreen visitorRegister(*container);
        save(&visitorRegister, QStringLiteral("visitor_register"));
        // Has to be set before openForm, which passes its dialog to the hook. The hook shows the
        // dialog, lets it paint for 400 ms, saves it under the current theme's name and closes it.
        visitorRegister.setDialogHook([&](QDialog *dialog) {
            dialog->resize(520, dialog->sizeHint().height());
            dialog->show();
            QTest::qWait(400);
            dialog->grab().save(dir + QStringLiteral("/visitor_form_") + suffix + QStringLiteral(".png"));
            dialog->close();
        });
        visitorRegister.openForm(0);
        visitors::GatePassScreen gatePasses(*container);
        save(&gatePasses, QStringLiteral("gate_pass"));
        gatePasses.setDialogHook([&](QDialog *dialog) {
            dialog->show();
            QTest::qWait(400);
            dialog->grab().save(dir + QStringLiteral("/gate_pass_slip_") + suffix + QStringLiteral(".png"));
            dialog->close();
        });
        // Lets pending events run before the first row's id is read; that row is then selected and
        // printed, which brings up the slip for the hook.
        QTest::qWait(100);
        gatePasses.list()->selectId(gatePasses.list()->idAt(0));
        gatePasses.print(0);
        visitors::StaffExitScreen staffExits(*container);
        save(&staffExits, QStringLiteral("staff_exit"));
        visitors::VisitorReportsScreen visitorReports;
        save(&visitorReports, QStringLiteral("visitor_reports"));

        // The first argument is the navigation callback, left empty because no card is tapped
        // here.
        facilities::FacilitiesDashboardScreen facilitiesDashboard({}, QStringLiteral("/dashboard/facilities"));
        save(&facilitiesDashboard, QStringLiteral("facilities_dashboard"));
        facilities::TransportListScreen routes(*container);
        save(&routes, QStringLiteral("facilities_routes"));
        facilities::HostelListScreen rooms(*container);
        save(&rooms, QStringLiteral("facilities_hostel"));
        facilities::VisitorListScreen log(*container);
        save(&log, QStringLiteral("facilities_visitors"));
    });
    // The theme applies to the whole application, so tests that run later in the same process
    // would otherwise start with the gallery's last one.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}

} // namespace
} // namespace veltra::library
