// The office's first day, end to end, done only with what the screens show: the back-end console makes the
// operator and a school, the program starts as the runner starts it (its plugins, the application's entry
// point, the start-up sequence, the embedded back end and the checked services, offscreen), and from there on
// every step is a click on a visible button, a row or a menu entry, text typed into a labelled field or an
// entry chosen in a labelled drop-down, and every check is a text the office can read. The teacher and the
// parent then sign in on programs of their own and see what is theirs.
//
// Every screen the road passes is grabbed in the light and the dark theme at 1600x1000 and 1024x700 into
// VELTRA_E2E_SCREENS, or else the folder "office_first_day_screens" beside the test program.
#include "backend_console/backend_console.h"
#include "core/theme/app_theme.h"
#include "generated_plugin_registrant.h"
#include "support/program_desk.h"
#include "support/test_env.h"
#include "support/visible_ui.h"
#include "veltra/foundation/money.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/failure_watch.h"
#include "veltra/platform/plugin_registry.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

namespace veltra::test {

namespace {

namespace ui = veltra::test::ui;

// The program as the runner starts it, on a wide screen.
class OfficeDesk : public ProgramDesk
{
public:
    OfficeDesk()
        : ProgramDesk(QSize(1600, 1000))
    {
    }
};

// Lets the screen settle after a resize or a theme change: layouts, style polish and short animations.
void officeSettle()
{
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(30);
    }
}

// What no screen of the road may show the office: a record's id, an error code, a page other than a role's home
// titled "Dashboard", the words of how the program is built, filler, and a count or an amount written wrong.
// Each case names what it is for the failure's message.
struct OfficeUnsaid
{
    const char *what;
    const char *pattern;
};
constexpr OfficeUnsaid kOfficeUnsaid[] = {
    {"a record id", "\\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\b"},
    {"a generated document id", "\\b(?=[A-Za-z0-9]*[0-9])(?=[A-Za-z0-9]*[a-z])(?=[A-Za-z0-9]*[A-Z])[A-Za-z0-9]{20}\\b"},
    {"a class, section or session id", "\\b(cls|sec|sess|session)_[A-Za-z0-9_]+"},
    {"a record's short id", "\\bID: [0-9a-f]{8}\\b"},
    {"a code's payload as text", "\\bQR: |\\bpayslip:[^ ]|\\breport:[a-z]"},
    {"an error code", "\\b(permission-denied|not-found|failed-precondition|already-exists|invalid-argument|unauthenticated|"
                      "resource-exhausted|deadline-exceeded)\\b"},
    {"how the program is built", "Cloud Functions|Firebase|Firestore|Mock provider|schoolOverview|_pct\\b|\\bnullptr\\b|"
                                 "\\bQString\\b|\\bJson\\b|\\bundefined\\b|\\bNaN\\b|^null$|: null\\b"},
    {"a demo in a real school", "\\bLoad demo\\b"},
    {"filler", "Unknown City|See Attendance module|Sd/-|School Seal|Totals: Details"},
    {"a count of one in the plural", "(^|[^0-9.,])1 (students|ledgers|transactions|report cards|teachers|books|payments|records|"
                                     "employees|parents|classes|sections|subjects|tasks|examinations|refunds|payslips|"
                                     "receipts|marks|fee payments|fee ledgers)\\b"},
    {"a number of the machine's", "\\bPAY-[0-9]{6}-[0-9]{6,}|(^|[^0-9])1[0-9]{12}([^0-9]|$)"},
    {"a raw floating-point figure", "(^|[^0-9.])[0-9]+\\.[0-9]{5,}\\b"},
    {"a status as stored", "Status: (present|absent|late|halfDay|leave|processed|pending|paid|completed)\\b"},
    {"a sign after the rupee", "\u20b9-"},
};

void expectNothingUnsaid(QMainWindow &window, const QString &screen)
{
    QStringList shown = ui::visibleTexts(&window);
    if (QWidget *open = QApplication::activeModalWidget(); open && open != &window && open->isVisible()) {
        shown << ui::visibleTexts(open);
    }
    const QString size = QStringLiteral("%1x%2").arg(window.width()).arg(window.height());
    for (const OfficeUnsaid &unsaid : kOfficeUnsaid) {
        const QRegularExpression pattern(QString::fromUtf8(unsaid.pattern), QRegularExpression::MultilineOption);
        for (const QString &text : std::as_const(shown)) {
            EXPECT_FALSE(pattern.match(text).hasMatch())
                << screen.toStdString() << " at " << size.toStdString() << " shows " << unsaid.what << ": "
                << text.toStdString();
        }
    }
    // Only a role's home is its "Dashboard"; every other page is titled by what it is.
    if (auto *title = window.findChild<QLabel *>(QStringLiteral("topBarTitle")); title && title->isVisible()) {
        EXPECT_TRUE(title->text() != QLatin1String("Dashboard") || screen == QLatin1String("dashboard"))
            << screen.toStdString() << " at " << size.toStdString() << " is titled \"Dashboard\"";
    }
}

// Grabs the window (and an open dialog) in both themes at both sizes, switching the theme with the top bar's
// own button where the screen has one.
class OfficeScreens
{
public:
    // The office's program empties the folder first; a colleague's desk adds its screens with its own prefix.
    explicit OfficeScreens(QString prefix = {})
        : m_prefix(std::move(prefix))
    {
        m_folder = qEnvironmentVariable("VELTRA_E2E_SCREENS");
        if (m_folder.isEmpty()) {
            m_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/office_first_day_screens");
        }
        if (m_prefix.isEmpty()) {
            QDir(m_folder).removeRecursively();
        }
        QDir().mkpath(m_folder);
    }
    QString folder() const { return m_folder; }

    void take(QMainWindow &window, const QString &name)
    {
        const QSize original = window.size();
        ++m_count;
        const QString stem = QStringLiteral("%1/%2%3_%4").arg(m_folder, m_prefix).arg(m_count, 2, 10, QLatin1Char('0')).arg(name);
        QElapsedTimer spent;
        spent.start();
        // The theme shown first, large then small; the other theme small then large, and it stays for the
        // road's next steps: one theme switch and two resizes a screen.
        const bool shown = theme::AppTheme::current().isDark();
        for (const bool dark : {shown, !shown}) {
            setDark(window, dark);
            const QSize large(1600, 1000);
            const QSize small(1024, 700);
            for (const QSize size : {dark == shown ? large : small, dark == shown ? small : large}) {
                if (window.size() != size && !(size == small && window.height() == small.height())) {
                    window.resize(size);
                    officeSettle();
                }
                // Named by the size the window took: the program keeps a minimum width of its own.
                const QString suffix = QStringLiteral("_%1_%2x%3.png")
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                           .arg(window.width())
                                           .arg(window.height());
                write(window.grab().toImage(), stem + suffix);
                expectNothingUnsaid(window, name);
                if (QWidget *open = QApplication::activeModalWidget(); open && open != &window && open->isVisible()) {
                    write(open->grab().toImage(), stem + QStringLiteral("_dialog") + suffix);
                }
            }
        }
        if (window.size() != original) {
            window.resize(original);
            officeSettle();
        }
        m_spentMs += spent.elapsed();
    }
    ~OfficeScreens()
    {
        for (auto &[file, written] : m_writes) {
            EXPECT_TRUE(written.result()) << file.toStdString();
        }
        // For the notes on the road's length; nothing is timed.
        std::cout << "[screens] " << m_count << " screens grabbed in " << m_spentMs / 1000 << " s" << std::endl;
    }

private:
    // Written beside the road, lightly compressed: hundreds of screens on every run.
    void write(QImage shot, const QString &file)
    {
        m_writes.emplace_back(file, QtConcurrent::run([shot = std::move(shot), file] { return shot.save(file, "PNG", 80); }));
    }

    void setDark(QMainWindow &window, bool dark)
    {
        if (theme::AppTheme::current().isDark() == dark) {
            return;
        }
        // The top bar's switch names the theme it switches to.
        if (QAbstractButton *toggle = ui::button(dark ? QStringLiteral("Dark mode") : QStringLiteral("Light mode"), &window)) {
            QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
        } else {
            // Screens outside the main frame (sign-in) have no switch: the theme is applied as the switch does.
            theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        }
        officeSettle();
    }

    QString m_prefix;
    QString m_folder;
    int m_count = 0;
    qint64 m_spentMs = 0;
    std::vector<std::pair<QString, QFuture<bool>>> m_writes;
};

// Signs in from the sign-in screen: the role chip, the e-mail and the password, then "Sign In".
bool officeSignIn(const QString &role, const QString &email, const QString &password)
{
    return ui::click(role) && ui::type(QStringLiteral("Email Address"), email) &&
           ui::type(QStringLiteral("Password"), password) && ui::click(QStringLiteral("Sign In"));
}

// The text of a PDF the road saved: empty unless the file came and is a PDF. `said` gathers what the screen
// said meanwhile (a message that comes and goes), for a failure's message.
QString officePdfText(const QString &path, std::string *said = nullptr)
{
    const QStringList before = ui::visibleTexts();
    QStringList news;
    const bool written = waitUntil(
        [&] {
            for (const QString &text : ui::visibleTexts()) {
                if (!before.contains(text) && !news.contains(text)) {
                    news << text;
                }
            }
            return QFileInfo(path).size() > 0;
        },
        ui::kUiWaitMs);
    if (said) {
        *said = news.join(QLatin1Char('\n')).toStdString();
    }
    QFile file(path);
    if (!written || !file.open(QIODevice::ReadOnly) || !file.read(5).startsWith("%PDF")) {
        return {};
    }
    const QString text = pdfText(path).simplified();
    // What a saved page prints is read as the screens are: no id, no code's payload.
    for (const OfficeUnsaid &unsaid : kOfficeUnsaid) {
        const QRegularExpression pattern(QString::fromUtf8(unsaid.pattern), QRegularExpression::MultilineOption);
        const auto found = pattern.match(text);
        EXPECT_FALSE(found.hasMatch()) << QFileInfo(path).fileName().toStdString() << " prints " << unsaid.what
                                       << ": " << found.captured().toStdString();
    }
    return text.isEmpty() ? QStringLiteral("%PDF") : text;
}

// The height in points of the tallest box of `word` on the PDF's pages (as poppler lays the words out): the
// size the word prints at. Zero when the word is not there.
double officePdfWordHeight(const QString &path, const QString &word)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    if (!tool.waitForFinished(30000)) {
        return 0;
    }
    static const QRegularExpression box(
        QStringLiteral(R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re"));
    double tallest = 0;
    auto found = box.globalMatch(QString::fromUtf8(tool.readAllStandardOutput()));
    while (found.hasNext()) {
        const auto match = found.next();
        if (match.captured(3) == word) {
            tallest = std::max(tallest, match.captured(2).toDouble() - match.captured(1).toDouble());
        }
    }
    return tallest;
}

// Whether the widget lies whole on its screen's free area (a button a person can reach).
bool officeOnScreen(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || !widget->screen()) {
        return false;
    }
    const QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    // Inside every scroll area and dialog it sits in, and on the screen.
    for (const QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        const QRect around(up->mapToGlobal(QPoint(0, 0)), up->size());
        if (!around.contains(shown)) {
            return false;
        }
        if (up->isWindow()) {
            break;
        }
    }
    // On the screen's free height (the offscreen screen is narrower than an office's).
    const QRect free = widget->screen()->availableGeometry();
    return shown.top() >= free.top() && shown.bottom() <= free.bottom();
}

// After a save: the list that shows `name`, reached from the hub's `list` card when the form went back there.
bool officeListOrHub(const QString &name, const QString &list)
{
    if (!waitUntil([&] { return ui::shows(name) || ui::shows(list); }, ui::kUiWaitMs)) {
        return false;
    }
    if (!ui::shows(name) && !ui::click(list)) {
        return false;
    }
    return ui::waitForText(name);
}

// The visible text that starts with `prefix`, without it.
QString officeShownAfter(const QString &prefix)
{
    for (const QString &text : ui::visibleTexts()) {
        if (const auto at = text.indexOf(prefix); at >= 0) {
            return text.mid(at + prefix.size()).trimmed();
        }
    }
    return {};
}

// Teachers -> Add Teacher, filled as the office fills it: her name, e-mail and mobile, and the class she
// teaches (its chip). Leaves the form open for a look before "Save Teacher".
bool officeFillTeacher(const QString &employeeId, const QString &first, const QString &last, const QString &email,
                       const QString &mobile, const QString &klass)
{
    if (!ui::click(QStringLiteral("Teachers")) || !ui::click(QStringLiteral("Add Teacher"))) {
        return false;
    }
    const std::pair<QString, QString> teacher[] = {
        {QStringLiteral("Employee ID"), employeeId},
        {QStringLiteral("First Name"), first},
        {QStringLiteral("Last Name"), last},
        {QStringLiteral("Date of Birth"), QStringLiteral("15/06/1988")},
        {QStringLiteral("Department"), QStringLiteral("Mathematics")},
        {QStringLiteral("Designation"), QStringLiteral("TGT")},
        {QStringLiteral("Qualification"), QStringLiteral("M.Sc B.Ed")},
        {QStringLiteral("Experience (Years)"), QStringLiteral("6")},
        {QStringLiteral("Mobile"), mobile},
        {QStringLiteral("Email"), email},
        {QStringLiteral("Emergency Name"), QStringLiteral("Ravi Menon")},
        {QStringLiteral("Emergency Number"), QStringLiteral("9000000001")},
        {QStringLiteral("Emergency Relation"), QStringLiteral("Brother")},
        {QStringLiteral("Address"), QStringLiteral("4 Lake Road")},
        {QStringLiteral("City / Village / Locality"), QStringLiteral("Pune")},
        {QStringLiteral("State"), QStringLiteral("Maharashtra")},
        {QStringLiteral("PIN Code"), QStringLiteral("411001")}};
    for (const auto &[label, value] : teacher) {
        if (!ui::type(label, value)) {
            std::cout << "[road] the teacher form has no field " << label.toStdString() << std::endl;
            return false;
        }
    }
    return ui::click(klass);
}

// The rows of the list showing `text` that contain it.
int officeRowsWith(const QString &text)
{
    const QStringList shown = ui::rows(ui::viewShowing(text));
    return int(std::count_if(shown.begin(), shown.end(), [&](const QString &row) { return row.contains(text); }));
}

// Fails the test that holds it on any request the back end refused during the office's work (in this program,
// whichever account made it) and on any record written beside the work that was not.
class OfficeRefusals
{
public:
    OfficeRefusals() = default;
    OfficeRefusals(const OfficeRefusals &) = delete;
    OfficeRefusals &operator=(const OfficeRefusals &) = delete;
    ~OfficeRefusals()
    {
        const QStringList seen = m_watch.seen();
        EXPECT_TRUE(seen.isEmpty()) << "refused or not written during the office's work:\n"
                                    << seen.join(QLatin1Char('\n')).toStdString();
    }

private:
    platform::FailureWatch m_watch;
};

// Runs a colleague's desk: this test program again, on the office's back end, with a desk of its own.
struct OfficeColleague
{
    int code = -1;
    QString output;
};

OfficeColleague officeColleague(const QStringList &what, const QString &screensFolder)
{
    QProcess desk;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELTRA_CLOUD_DB"), platform::BackendFolders::cloudDatabase());
    environment.insert(QStringLiteral("VELTRA_E2E_DESK"), what.join(QLatin1Char('\n')));
    environment.insert(QStringLiteral("VELTRA_E2E_SCREENS"), screensFolder);
    environment.remove(QStringLiteral("VELTRA_HOME"));
    desk.setProcessEnvironment(environment);
    desk.setProcessChannelMode(QProcess::MergedChannels);
    desk.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=OfficeFirstDayTest.AColleagueAtTheirOwnDesk")});
    OfficeColleague answer;
    if (!desk.waitForStarted(30000)) {
        return answer;
    }
    // This program's event loop goes on meanwhile: its back end serves the other one.
    waitUntil([&] { return desk.state() == QProcess::NotRunning; }, 180000);
    answer.output = QString::fromUtf8(desk.readAll());
    answer.code = desk.state() == QProcess::NotRunning && desk.exitStatus() == QProcess::NormalExit ? desk.exitCode() : -1;
    // A failure says which way the desk ended: still running at the limit, or ended by a signal (its number).
    if (desk.state() != QProcess::NotRunning) {
        answer.output += QStringLiteral("\n[desk] still running after 180 s: stopped\n");
        desk.kill();
        desk.waitForFinished(10000);
    } else if (desk.exitStatus() == QProcess::CrashExit) {
        answer.output += QStringLiteral("\n[desk] ended by signal %1\n").arg(desk.exitCode());
    }
    if (!answer.output.contains(QLatin1String("[  PASSED  ] 1 test"))) {
        answer.code = answer.code == 0 ? -2 : answer.code;
    }
    return answer;
}

// Clicks "Dashboard" in the sidebar; a form that asks about its unsaved changes is told to discard them.
void officeLeaveDiscarding()
{
    QPointer<QObject> watch = ui::whenDialogOpens(
        [](QWidget *asked) {
            if (!ui::click(QStringLiteral("Discard"), asked, 2000)) {
                QTest::keyClick(asked, Qt::Key_Escape);
            }
        },
        nullptr, 10000);
    ui::click(QStringLiteral("Dashboard"), nullptr, 5000);
    officeSettle();
    delete watch.data();
}

// Runs one step of the road. A step that fails stops there (its assertions return from the step); once the
// road has failed, each step ends by closing what it left open, so that the next one starts from the sidebar.
void officeStep(const std::function<void()> &body)
{
    body();
    if (!::testing::Test::HasFailure()) {
        return;
    }
    for (int i = 0; i < 5; ++i) {
        QWidget *open = QApplication::activeModalWidget();
        if (!open) {
            break;
        }
        QTest::keyClick(open, Qt::Key_Escape);
        officeSettle();
    }
    // Leaves the failed screen.
    officeLeaveDiscarding();
}

// ---- The fee desk's refund ---------------------------------------------------------------------------------
// Part of Aarav's instalment goes back from his ledger page: the payment chosen, the amount and the reason, then
// a question that names him, the receipt and the amount. The payment shows what went back, the refund note is
// saved as a PDF and read back, and the fee overview's Today's Collection is the instalment less the refund.
void officeRefundAtTheLedger(QMainWindow &window, OfficeScreens &screens, const QString &home)
{
    ASSERT_TRUE(ui::click(QStringLiteral("Financials"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Student Fee Ledgers"))) << ui::describe();
    ASSERT_TRUE(ui::clickRow(QStringLiteral("Aarav Sharma"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Open ledger"))) << ui::describe();
    ASSERT_TRUE(ui::clickRow(QString::fromUtf8("\u20b95,000.00"))) << ui::describe();
    bool asked = false;
    bool confirmed = false;
    QString question;
    ui::whenDialogOpens(
        [&](QWidget *form) {
            EXPECT_TRUE(ui::type(QString::fromUtf8("Refund amount (\u20b9)"), QStringLiteral("1000"), form)) << ui::describe(form);
            EXPECT_TRUE(ui::type(QStringLiteral("Reason"), QStringLiteral("Sibling discount"), form)) << ui::describe(form);
            screens.take(window, QStringLiteral("fee_refund_form"));
            ui::whenDialogOpens(
                [&](QWidget *confirm) {
                    question = ui::visibleTexts(confirm).join(QLatin1Char('\n'));
                    screens.take(window, QStringLiteral("fee_refund_confirm"));
                    EXPECT_TRUE(ui::click(QStringLiteral("Refund"), confirm)) << ui::describe(confirm);
                },
                &confirmed);
            EXPECT_TRUE(ui::click(QStringLiteral("Refund"), form)) << ui::describe(form);
        },
        &asked);
    ASSERT_TRUE(ui::click(QStringLiteral("Refund"))) << ui::describe();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(ui::waitForText(QString::fromUtf8("Refunded \u20b91,000.00"))) << ui::describe();
    ASSERT_TRUE(confirmed);
    for (const char *named : {"Aarav Sharma", "\u20b91,000.00", "FEE-", "Sibling discount"}) {
        EXPECT_TRUE(question.contains(QString::fromUtf8(named))) << named << '\n' << question.toStdString();
    }
    screens.take(window, QStringLiteral("fee_ledger_refunded"));
    ASSERT_TRUE(ui::clickRow(QString::fromUtf8("\u20b95,000.00"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Refund note"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("REFUND NOTE"))) << ui::describe();
    screens.take(window, QStringLiteral("fee_refund_note"));
    ASSERT_TRUE(ui::click(QStringLiteral("Save as PDF"))) << ui::describe();
    const QString note = QDir(home).filePath(QStringLiteral("refund_note_aarav.pdf"));
    ASSERT_TRUE(ui::saveFileAs(note)) << ui::describe();
    std::string said;
    const QString text = officePdfText(note, &said);
    ASSERT_FALSE(text.isEmpty()) << note.toStdString() << "\nthe screen said:\n" << said;
    for (const char *expected : {"REFUND NOTE", "Sunrise Vidya School", "Aarav Sharma", "\u20b91,000.00", "RFN-", "FEE-"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << '\n' << text.toStdString();
    }
    // Today's Collection: ₹5,000.00 taken, ₹1,000.00 given back.
    ASSERT_TRUE(ui::click(QStringLiteral("Financials"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Today's Collection"))) << ui::describe();
    EXPECT_TRUE(ui::waitForText(QString::fromUtf8("\u20b94,000.00"))) << ui::describe();
    EXPECT_FALSE(ui::shows(QString::fromUtf8("\u20b95,000.00"))) << ui::describe();
    screens.take(window, QStringLiteral("financials_after_refund"));
}

// ---- A parent's children are the ones the office ticks ---------------------------------------------------------
// Kabir's mother signs up naming him and his family's mobile; so does a stranger. The approval of each shows the
// school's Kabir beside what the application names, ticked for neither: the office ticks him for his mother
// only. At their own desks she sees him among her children, the stranger sees no child.
void officeParentsTickTheirChildren(QMainWindow &window, OfficeScreens &screens)
{
    const QString password = QStringLiteral("rao-parent-1");
    const QString kabir = QStringLiteral("Kabir Rao \u00b7 Class 6 A \u00b7 Admission no. 601");
    const struct
    {
        const char *name;
        const char *email;
        bool mother;
    } applicants[] = {{"Sunita Rao", "sunita@rao.example.org", true}, {"Vinod Kale", "vinod@kale.example.org", false}};
    for (const auto &applicant : applicants) {
        const OfficeColleague signedUp = officeColleague(
            {QStringLiteral("signup"), QStringLiteral("Parent"), QString::fromUtf8(applicant.name),
             QString::fromUtf8(applicant.email), QStringLiteral("9822001122"), password, QStringLiteral("Kabir Rao")},
            screens.folder());
        ASSERT_EQ(signedUp.code, 0) << signedUp.output.toStdString();
    }
    ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("User Approval Center"))) << ui::describe();
    for (const auto &applicant : applicants) {
        const QString email = QString::fromUtf8(applicant.email);
        ASSERT_TRUE(ui::clickRow(email)) << ui::describe();
        bool asked = false;
        QString question;
        bool tickedBefore = true;
        QPointer<QObject> watch = ui::whenDialogOpens(
            [&](QWidget *dialog) {
                question = ui::visibleTexts(dialog).join(QLatin1Char('\n'));
                const QAbstractButton *box = ui::button(kabir, dialog);
                tickedBefore = box && box->isChecked();
                if (applicant.mother) {
                    EXPECT_TRUE(ui::click(kabir, dialog)) << ui::describe(dialog);
                    screens.take(window, QStringLiteral("approval_parent_children"));
                }
                EXPECT_TRUE(ui::click(QStringLiteral("Approve parent"), dialog)) << ui::describe(dialog);
            },
            &asked);
        ASSERT_TRUE(ui::click(QStringLiteral("Approve"))) << ui::describe();
        ASSERT_TRUE(waitUntil([&] { return ui::viewShowing(email) == nullptr; }, ui::kUiWaitMs)) << ui::describe();
        delete watch.data();
        ASSERT_TRUE(asked) << applicant.email;
        EXPECT_FALSE(tickedBefore) << "no child is ticked by default";
        for (const QString &text : {QStringLiteral("The application names: Child: Kabir Rao"), kabir}) {
            EXPECT_TRUE(question.contains(text)) << text.toStdString() << '\n' << question.toStdString();
        }
        EXPECT_TRUE(ui::waitForText(applicant.mother ? QStringLiteral("Parent approved and linked to 1 child.")
                                                     : QStringLiteral("Parent approved with no child linked.")))
            << ui::describe();
    }
    for (const auto &applicant : applicants) {
        const OfficeColleague worked = officeColleague({QStringLiteral("children"), QString::fromUtf8(applicant.email), password,
                                                        applicant.mother ? QStringLiteral("Kabir Rao") : QString()},
                                                       screens.folder());
        EXPECT_EQ(worked.code, 0) << applicant.email << '\n' << worked.output.toStdString();
    }
}

// ---- A linked teacher's own day ------------------------------------------------------------------------------
// The office marks Kavya present on the teachers' sheet (her record is the one the office made, which her approval
// linked to her account); at her own desk, "My Attendance" shows that day.
void officeTeachersOwnDay(QMainWindow &window, OfficeScreens &screens, const QString &teacherPassword)
{
    ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Teacher Attendance"))) << ui::describe();
    const QString name = QStringLiteral("Kavya Menon");
    ASSERT_TRUE(ui::clickCell(name, QStringLiteral("Status"))) << ui::describe();
    ASSERT_TRUE(ui::pickInPopup(QStringLiteral("PRESENT"))) << ui::describe();
    ASSERT_TRUE(waitUntil([&] {
        const QStringList shown = ui::rows(ui::viewShowing(name, &window));
        return std::any_of(shown.begin(), shown.end(), [&](const QString &row) {
            return row.contains(name) && row.contains(QLatin1String("PRESENT"), Qt::CaseInsensitive);
        });
    }, ui::kUiWaitMs)) << ui::describe();
    screens.take(window, QStringLiteral("teacher_attendance"));
    const OfficeColleague own = officeColleague(
        {QStringLiteral("own"), QStringLiteral("Teacher"), QStringLiteral("kavya@sunrise.example.org"), teacherPassword},
        screens.folder());
    EXPECT_EQ(own.code, 0) << own.output.toStdString();
}

// At her desk: Salary, then "Payslip" on her month's row opens the payroll page with her payslip alone.
void officeTeachersPayslipAtHerDesk(QMainWindow &window, const QString &email, const QString &password)
{
    OfficeScreens screens(QStringLiteral("teacher_payslip_"));
    ASSERT_TRUE(officeSignIn(QStringLiteral("Teacher"), email, password)) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Welcome"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Salary"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Status: Completed"))) << ui::describe();
    screens.take(window, QStringLiteral("salary"));
    ASSERT_TRUE(ui::clickRow(QStringLiteral("Payslip"), nullptr, true)) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Kavya Menon \u00b7 \u20b9"))) << ui::describe();
    EXPECT_FALSE(ui::shows(QStringLiteral("Access Denied"))) << ui::describe();
    // Hers alone: the office's payslips and its controls are not on her page.
    EXPECT_FALSE(ui::shows(QStringLiteral("Meena Iyer"))) << ui::describe();
    EXPECT_FALSE(ui::shows(QStringLiteral("Generate / Reprocess payroll"))) << ui::describe();
    EXPECT_EQ(officeRowsWith(QStringLiteral("Kavya Menon \u00b7 \u20b9")), 1) << ui::describe();
    screens.take(window, QStringLiteral("payslips"));
}

// At her desk: her own attendance record holds the day the office marked.
void officeTeachersOwnDayAtHerDesk(QMainWindow &window, const QString &email, const QString &password)
{
    OfficeScreens screens(QStringLiteral("teacher_own_"));
    ASSERT_TRUE(officeSignIn(QStringLiteral("Teacher"), email, password)) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Welcome"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("My Attendance"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("My Attendance Record"))) << ui::describe();
    ASSERT_TRUE(waitUntil([&] {
        const QStringList shown = ui::rows(ui::viewShowing(QStringLiteral("Present"), &window));
        return std::any_of(shown.begin(), shown.end(),
                           [](const QString &row) { return row.contains(QLatin1String("Present")); });
    }, ui::kUiWaitMs)) << ui::describe();
    EXPECT_FALSE(ui::shows(QStringLiteral("No attendance recorded yet"))) << ui::describe();
    screens.take(window, QStringLiteral("my_attendance"));
}

// ---- Marks of two subjects ---------------------------------------------------------------------------------
// A second subject and an examination of Class 5 A in both. Processing before the second subject's marks says
// which subject has none; each subject's marks are saved, the grid follows the subject chosen and shows each
// subject's own marks, and the results are processed from both.
void officeMarksOfTwoSubjects(QMainWindow &window, OfficeScreens &screens)
{
    ASSERT_TRUE(ui::click(QStringLiteral("Academics"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Subjects"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Add"))) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Subject Name"), QStringLiteral("Science"))) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Subject Code"), QStringLiteral("SCI"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Save"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Code: SCI"))) << ui::describe();

    const auto openExaminations = [] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Examination"))) << ui::describe();
    };
    openExaminations();
    ASSERT_TRUE(ui::click(QStringLiteral("Exam Management"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("New Exam"))) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Exam Name"), QStringLiteral("Unit Test 2"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Section"), QStringLiteral("A"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Mathematics"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Science"))) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Max Marks"), QStringLiteral("50"))) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Passing Marks"), QStringLiteral("18"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Save Exam"))) << ui::describe();
    // Saved: listed (the form's own field holds the name too).
    ASSERT_TRUE(waitUntil([] { return ui::viewShowing(QStringLiteral("Unit Test 2")) != nullptr; }, ui::kUiWaitMs))
        << ui::describe();

    const auto typeMarks = [](std::initializer_list<std::pair<const char *, const char *>> marks) {
        for (const auto &[name, mark] : marks) {
            ASSERT_TRUE(ui::typeInCell(QString::fromUtf8(name), QStringLiteral("Marks"), QString::fromUtf8(mark)))
                << ui::describe();
        }
    };
    const auto saveMarks = [] {
        // The last save's message gone first, so that this save's is the one read.
        ASSERT_TRUE(waitUntil([] { return !ui::shows(QStringLiteral("Marks saved successfully")); }, ui::kUiWaitMs))
            << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Save Marks"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Marks saved successfully"))) << ui::describe();
    };
    const auto processResults = [&] {
        openExaminations();
        ASSERT_TRUE(ui::click(QStringLiteral("Result Engine"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Examination"), QStringLiteral("Unit Test 2"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Process results"))) << ui::describe();
    };

    openExaminations();
    ASSERT_TRUE(ui::click(QStringLiteral("Marks Entry"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Select Exam"), QStringLiteral("Unit Test 2"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Subject"), QStringLiteral("Mathematics"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Load Students"))) << ui::describe();
    typeMarks({{"Aarav Sharma", "44"}, {"Diya Sharma", "13"}});
    screens.take(window, QStringLiteral("marks_entry_two_subjects"));
    saveMarks();
    // A typo corrected and the grid saved again: the marks are replaced, not stored twice.
    typeMarks({{"Diya Sharma", "31"}});
    saveMarks();

    // Science has no marks yet: processing names it and writes no card.
    processResults();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("No marks entered for Science"))) << ui::describe();
    screens.take(window, QStringLiteral("result_engine_unmarked"));

    // Science's marks, on a grid that follows the subject chosen.
    openExaminations();
    ASSERT_TRUE(ui::click(QStringLiteral("Marks Entry"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Select Exam"), QStringLiteral("Unit Test 2"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Subject"), QStringLiteral("Science"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Load Students"))) << ui::describe();
    typeMarks({{"Aarav Sharma", "39"}, {"Diya Sharma", "27"}});
    saveMarks();
    // Back on Mathematics, its saved marks are shown.
    ASSERT_TRUE(ui::pick(QStringLiteral("Subject"), QStringLiteral("Mathematics"))) << ui::describe();
    ASSERT_TRUE(waitUntil([] {
        const QStringList shown = ui::rows(ui::viewShowing(QStringLiteral("Aarav Sharma")));
        return shown.size() == 2 && shown.join(QLatin1Char('\n')).contains(QLatin1String("44"));
    }, ui::kUiWaitMs)) << ui::describe();

    processResults();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Generated 2 report cards with ranks"))) << ui::describe();
    // Each card lists each subject once: Diya's is 31 + 27 of 100.
    ASSERT_TRUE(ui::click(QStringLiteral("Report cards"))) << ui::describe();
    ASSERT_TRUE(ui::clickRow(QStringLiteral("Diya Sharma"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Open"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Total: 58 / 100"))) << ui::describe();
    const QStringList shown = ui::visibleTexts();
    EXPECT_EQ(shown.count(QStringLiteral("Mathematics")), 1) << ui::describe();
    EXPECT_EQ(shown.count(QStringLiteral("Science")), 1) << ui::describe();
}

} // namespace

// ---- Two desks on one student ---------------------------------------------------------------------------------

// Opens the student's form from the list: the row's Actions, then "Edit".
bool officeEditStudentFromList(const QString &name)
{
    if (!ui::click(QStringLiteral("Students"))) {
        return false;
    }
    if (!officeListOrHub(name, QStringLiteral("Active Students"))
        && !(ui::click(QStringLiteral("List View"), nullptr, 2000) && ui::waitForText(name))) {
        return false;
    }
    if (!ui::clickCell(name, QStringLiteral("Actions"))) {
        return false;
    }
    QMenu *menu = nullptr;
    waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, ui::kUiWaitMs);
    if (!menu) {
        return false;
    }
    for (QAction *action : menu->actions()) {
        if (action->text() == QLatin1String("Edit")) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            // The form is filled once the record is read: its first name shows.
            return ui::waitForText(QStringLiteral("Edit Student")) && waitUntil([&name] {
                       const auto *first = qobject_cast<QLineEdit *>(ui::field(QStringLiteral("First Name")));
                       return first && name.startsWith(first->text() + QLatin1Char(' '));
                   }, ui::kUiWaitMs);
        }
    }
    return false;
}

// The office opens Kabir's form; meanwhile a second desk of the office changes his mobile and saves. The office's
// Save of another mobile is refused with the second desk's value, never written over it.
void officeTwoDesksOnOneStudent(QMainWindow &window, OfficeScreens &screens, const QString &office, const QString &password)
{
    ASSERT_TRUE(officeEditStudentFromList(QStringLiteral("Kabir Rao"))) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Address"), QStringLiteral("9 Lake View"))) << ui::describe();
    const OfficeColleague second = officeColleague(
        {QStringLiteral("student-mobile"), QStringLiteral("School Admin"), office, password, QStringLiteral("Kabir Rao"),
         QStringLiteral("9822009999")},
        screens.folder());
    ASSERT_EQ(second.code, 0) << second.output.toStdString();
    ASSERT_TRUE(ui::type(QStringLiteral("Mobile"), QStringLiteral("9822001199"))) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Save Student"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Another desk changed this student after you opened it"))) << ui::describe();
    EXPECT_TRUE(ui::shows(QStringLiteral("Mobile is now \"9822009999\" there"))) << ui::describe();
    EXPECT_TRUE(ui::shows(QStringLiteral("Edit Student"))) << ui::describe();
    screens.take(window, QStringLiteral("student_changed_elsewhere"));
    // Leaves the form, its changes discarded.
    officeLeaveDiscarding();
    // Opened again, the form shows the second desk's mobile.
    ASSERT_TRUE(officeEditStudentFromList(QStringLiteral("Kabir Rao"))) << ui::describe();
    EXPECT_TRUE(waitUntil([] {
        const auto *mobile = qobject_cast<QLineEdit *>(ui::field(QStringLiteral("Mobile")));
        return mobile && mobile->text() == QLatin1String("9822009999");
    }, ui::kUiWaitMs)) << ui::describe();
    ui::click(QStringLiteral("Dashboard"), nullptr, 5000);
    officeSettle();
}

// ---- Two desks on one fee -------------------------------------------------------------------------------------

// Opens the Record Payment form of the student's fee from the ledgers list.
bool officeCollectFormOf(const QString &student)
{
    return ui::click(QStringLiteral("Financials")) && ui::click(QStringLiteral("Student Fee Ledgers")) && ui::clickRow(student)
        && ui::click(QStringLiteral("Collect")) && ui::waitForText(QStringLiteral("Save Payment"));
}

// The office opens Diya's Record Payment form while her whole fee (₹24,000.00) is due; meanwhile a second desk of
// the office collects ₹3,000.00 of it. The office's ₹24,000.00 is then asked about with the figures as they stand:
// declined, nothing is taken; confirmed, it is taken and her ledger says it is overpaid by ₹3,000.00.
void officeTwoDesksOnOneFee(QMainWindow &window, OfficeScreens &screens, const QString &office, const QString &password)
{
    const QString diya = QStringLiteral("Diya Sharma");
    ASSERT_TRUE(officeCollectFormOf(diya)) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QString::fromUtf8("\u20b924,000.00 pending of \u20b924,000.00"))) << ui::describe();
    const OfficeColleague second = officeColleague(
        {QStringLiteral("fee-collect"), QStringLiteral("School Admin"), office, password, diya, QStringLiteral("3000")},
        screens.folder());
    ASSERT_EQ(second.code, 0) << second.output.toStdString();
    // The open form's figure follows the other desk's payment.
    EXPECT_TRUE(ui::waitForText(QString::fromUtf8("\u20b921,000.00 pending of \u20b924,000.00"))) << ui::describe();
    ASSERT_TRUE(ui::type(QString::fromUtf8("Amount (\u20b9)"), QStringLiteral("24000"))) << ui::describe();
    ASSERT_TRUE(ui::pick(QStringLiteral("Payment Mode"), QStringLiteral("Cash"))) << ui::describe();
    const QString question = QString::fromUtf8("Only \u20b921,000.00 is due for this student; another desk collected \u20b93,000.00 at ");
    QString asked;
    bool declined = false;
    ui::whenDialogOpens(
        [&](QWidget *confirm) {
            asked = ui::visibleTexts(confirm).join(QLatin1Char('\n'));
            screens.take(window, QStringLiteral("fee_above_due"));
            EXPECT_TRUE(ui::click(QStringLiteral("Cancel"), confirm)) << ui::describe(confirm);
        },
        &declined);
    ASSERT_TRUE(ui::click(QStringLiteral("Save Payment"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QString::fromUtf8("Not taken: only \u20b921,000.00 is due for this student"))) << ui::describe();
    ASSERT_TRUE(declined);
    EXPECT_TRUE(asked.contains(question)) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QString::fromUtf8("Collect \u20b924,000.00 anyway?"))) << asked.toStdString();
    bool confirmed = false;
    ui::whenDialogOpens(
        [&](QWidget *confirm) { EXPECT_TRUE(ui::click(QStringLiteral("Collect anyway"), confirm)) << ui::describe(confirm); },
        &confirmed);
    ASSERT_TRUE(ui::click(QStringLiteral("Save Payment"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QString::fromUtf8("overpaid by \u20b93,000.00"))) << ui::describe();
    ASSERT_TRUE(confirmed);
    EXPECT_TRUE(ui::shows(QString::fromUtf8("Paid Amount: \u20b927,000.00"))) << ui::describe();
    screens.take(window, QStringLiteral("fee_ledger_overpaid"));
    ui::click(QStringLiteral("Dashboard"), nullptr, 5000);
    officeSettle();
}

// The amount a card of the fee overview shows, read off the screen ("₹4,000.00"); zero when none is shown.
Money officeFeeCard(QWidget *window, const QString &title)
{
    auto *card = window->findChild<QWidget *>(QStringLiteral("feeFigure:") + title);
    if (!card) {
        return Money();
    }
    for (const QString &text : ui::visibleTexts(card)) {
        if (text.startsWith(QString::fromUtf8("\u20b9"))) {
            QString digits = text.mid(1);
            digits.remove(QLatin1Char(','));
            return Money::fromRupees(digits.toDouble());
        }
    }
    return Money();
}

// The office looks at the fee overview while a second desk collects ₹1,000.00 of Aarav's fee: Today's Collection
// and Total Pending follow without a Refresh, as the ledger list does.
void officeFiguresFollowTheOtherDesk(QMainWindow &window, OfficeScreens &screens, const QString &office, const QString &password)
{
    ASSERT_TRUE(ui::click(QStringLiteral("Financials"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Today's Collection"))) << ui::describe();
    Money today;
    Money pending;
    ASSERT_TRUE(waitUntil([&] {
        today = officeFeeCard(&window, QStringLiteral("Today's Collection"));
        pending = officeFeeCard(&window, QStringLiteral("Total Pending"));
        return today.isPositive() && pending.isPositive();
    }, ui::kUiWaitMs)) << ui::describe();
    const OfficeColleague second = officeColleague(
        {QStringLiteral("fee-collect"), QStringLiteral("School Admin"), office, password, QStringLiteral("Aarav Sharma"),
         QStringLiteral("1000")},
        screens.folder());
    ASSERT_EQ(second.code, 0) << second.output.toStdString();
    // Followed as the lists follow: well before the next periodic run (never half a minute later).
    EXPECT_TRUE(waitUntil([&] {
        return officeFeeCard(&window, QStringLiteral("Today's Collection")) == today + Money::fromRupees(1000)
            && officeFeeCard(&window, QStringLiteral("Total Pending")) == pending - Money::fromRupees(1000);
    }, 15000)) << ui::describe();
    screens.take(window, QStringLiteral("financials_after_other_desk"));
}

TEST(OfficeFirstDayTest, TheOfficesFirstDayThroughTheScreens)
{
    const OfficeRefusals refusals;
    QTemporaryDir userHome;
    ASSERT_TRUE(userHome.isValid());
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(userHome.path()));
    const auto restoreHome = qScopeGuard([realHome] { qputenv("HOME", realHome); });
    OfficeScreens screens;

    // 1. The console: the operator, then the school with its administrator's temporary password.
    const auto operatorMade = runConsole({QStringLiteral("create-superadmin"), QStringLiteral("--email"),
                                             QStringLiteral("operator@example.org"), QStringLiteral("--first-name"),
                                             QStringLiteral("Olga"), QStringLiteral("--password-stdin")},
                                            QStringLiteral("operator-pass-1\n"));
    ASSERT_EQ(operatorMade.code, 0) << operatorMade.err.toStdString();
    const auto school = runConsole({QStringLiteral("create-school"), QStringLiteral("--code"), QStringLiteral("SVS"),
                                       QStringLiteral("--name"), QStringLiteral("Sunrise Vidya School"),
                                       QStringLiteral("--admin-email"), QStringLiteral("office@sunrise.example.org"),
                                       QStringLiteral("--admin-first-name"), QStringLiteral("Farida")});
    ASSERT_EQ(school.code, 0) << school.err.toStdString();
    const QString temporary = QRegularExpression(QStringLiteral("Temporary password \\(shown once; to be changed at the "
                                                                "first sign-in\\): (\\S+)"))
                                  .match(school.out)
                                  .captured(1);
    ASSERT_FALSE(temporary.isEmpty()) << school.out.toStdString();
    const QString office = QStringLiteral("office@sunrise.example.org");
    const QString password = QStringLiteral("sunrise-office-2");

    // 2. The program opens on the sign-in screen; the administrator signs in with the temporary password and
    //    must replace it.
    OfficeDesk desk;
    ASSERT_EQ(desk.code, 0);
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Select your role, then sign in to your portal."))) << ui::describe();
    screens.take(desk.window, QStringLiteral("sign_in"));
    ASSERT_TRUE(officeSignIn(QStringLiteral("School Admin"), office, temporary)) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Change temporary password"))) << ui::describe();
    screens.take(desk.window, QStringLiteral("password_change"));
    ASSERT_TRUE(ui::type(QStringLiteral("New password"), password)) << ui::describe();
    ASSERT_TRUE(ui::type(QStringLiteral("Confirm password"), password)) << ui::describe();
    ASSERT_TRUE(ui::click(QStringLiteral("Save and continue"))) << ui::describe();

    // 3. The school's dashboard.
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Dashboard Quick Menu"))) << ui::describe();
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Total Students"))) << ui::describe();
    screens.take(desk.window, QStringLiteral("dashboard"));

    // 4. A subject: Academics -> Subjects -> Add.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Academics"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Subjects"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("academics"));
        ASSERT_TRUE(ui::click(QStringLiteral("Subjects"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Subject Name"), QStringLiteral("Mathematics"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Subject Code"), QStringLiteral("MATH"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("subject_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Code: MATH"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("subjects"));
    });

    // 5. A teacher who teaches Class 5.
    officeStep([&] {
        ASSERT_TRUE(officeFillTeacher(QStringLiteral("T-001"), QStringLiteral("Kavya"), QStringLiteral("Menon"),
                                      QStringLiteral("kavya@sunrise.example.org"), QStringLiteral("9123456780"),
                                      QStringLiteral("Class 5")))
            << ui::describe();
        screens.take(desk.window, QStringLiteral("teacher_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Teacher"))) << ui::describe();
        // The list with her, straight after saving or from the hub.
        ASSERT_TRUE(officeListOrHub(QStringLiteral("Kavya Menon"), QStringLiteral("Active Teachers"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Kavya Menon"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("teachers"));
    });

    // 6. Two students of Class 5 A, brother and sister, and a boy of Class 6 A whom neither the teacher nor
    //    the parent may see.
    officeStep([&] {
        struct OfficeStudent
        {
            const char *klass;
            const char *admission;
            const char *first;
            const char *last;
            const char *born;
            const char *gender;
            const char *father;
            const char *mother;
            const char *mobile;
            // Her own address, which she proves when she signs up later ("" for none).
            const char *email;
        };
        const OfficeStudent children[] = {
            {"Class 5", "501", "Aarav", "Sharma", "12/03/2016", "Male", "Rohit Sharma", "Neha Sharma", "9876501234", ""},
            {"Class 5", "502", "Diya", "Sharma", "04/09/2017", "Female", "Rohit Sharma", "Neha Sharma", "9876501234",
             "diya@sharma.example.org"},
            {"Class 6", "601", "Kabir", "Rao", "21/01/2015", "Male", "Anil Rao", "Sunita Rao", "9822001122", ""}};
        for (const auto &child : children) {
            ASSERT_TRUE(ui::click(QStringLiteral("Students"))) << ui::describe();
            ASSERT_TRUE(ui::click(QStringLiteral("Add Student"))) << ui::describe();
            ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QString::fromUtf8(child.klass))) << ui::describe();
            ASSERT_TRUE(ui::pick(QStringLiteral("Section"), QStringLiteral("A"))) << ui::describe();
            ASSERT_TRUE(ui::pick(QStringLiteral("Academic Session"), QStringLiteral("2026-"))) << ui::describe();
            const std::pair<const char *, const char *> fields[] = {
                {"Admission Number", child.admission}, {"First Name", child.first},   {"Last Name", child.last},
                {"Date of Birth", child.born},         {"Father Name", child.father}, {"Mother Name", child.mother},
                {"Mobile", child.mobile},              {"Address", "7 Temple Street"}, {"City / Village / Locality", "Pune"},
                {"State", "Maharashtra"}};
            for (const auto &[label, value] : fields) {
                ASSERT_TRUE(ui::type(QString::fromUtf8(label), QString::fromUtf8(value))) << label << '\n' << ui::describe();
            }
            if (*child.email) {
                ASSERT_TRUE(ui::type(QStringLiteral("Email"), QString::fromUtf8(child.email))) << ui::describe();
            }
            ASSERT_TRUE(ui::pick(QStringLiteral("Gender"), QString::fromUtf8(child.gender))) << ui::describe();
            if (&child == &children[0]) {
                screens.take(desk.window, QStringLiteral("student_form"));
            }
            ASSERT_TRUE(ui::click(QStringLiteral("Save Student"))) << ui::describe();
            ASSERT_TRUE(ui::waitForText(QString::fromUtf8(child.first) + QLatin1Char(' ') + QString::fromUtf8(child.last)))
                << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("students"));
    });

    // 7. Their parent, linked to both from the parent's page.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Parents"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add Parent"))) << ui::describe();
        // The first "Mobile" and "Email" are the father's.
        const std::pair<const char *, const char *> parentFields[] = {
            {"Father Name", "Rohit Sharma"}, {"Parent ID", "P-501"}, {"Mobile", "9876501234"},
            {"Email", "rohit@sharma.example.org"}, {"Mother Name", "Neha Sharma"}, {"Contact Name", "Rohit Sharma"},
            {"Contact Number", "9876501234"}, {"Address Line", "7 Temple Street"},
            {"City / Village / Locality", "Pune"}, {"State", "Maharashtra"}, {"PIN Code", "411001"}};
        for (const auto &[label, value] : parentFields) {
            // A form that makes the parent's id itself asks for none.
            if (QLatin1String(label) == QLatin1String("Parent ID") && !ui::field(QStringLiteral("Parent ID"))) {
                continue;
            }
            ASSERT_TRUE(ui::type(QString::fromUtf8(label), QString::fromUtf8(value))) << label << '\n' << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("parent_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Parent"))) << ui::describe();
        // The list with him, straight after saving or from the hub.
        ASSERT_TRUE(officeListOrHub(QStringLiteral("Rohit Sharma"), QStringLiteral("Active Parents"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Rohit Sharma"), nullptr, true)) << ui::describe();
        for (const char *name : {"Aarav Sharma", "Diya Sharma"}) {
            ASSERT_TRUE(ui::click(QStringLiteral("Link Student"))) << ui::describe();
            QWidget *link = ui::dialog(QStringLiteral("Link Student"));
            ASSERT_NE(link, nullptr) << ui::describe();
            ASSERT_TRUE(ui::type(QStringLiteral("Search students by name or admission number"), QString::fromUtf8(name).section(QLatin1Char(' '), 0, 0), link));
            ASSERT_TRUE(ui::clickRow(QString::fromUtf8(name), link)) << ui::describe(link);
            if (QString::fromUtf8(name).startsWith(QLatin1String("Aarav"))) {
                screens.take(desk.window, QStringLiteral("parent_link"));
            }
            ASSERT_TRUE(ui::click(QStringLiteral("Link"), link)) << ui::describe(link);
            ASSERT_TRUE(ui::waitForText(QString::fromUtf8(name))) << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("parent_details"));
    });

    // 8. Attendance: Class 5 A's roster of the day; Aarav present, Diya absent.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Student Attendance"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Section"), QStringLiteral("A"))) << ui::describe();
        for (const auto &[name, status] : {std::pair {"Aarav Sharma", "PRESENT"}, std::pair {"Diya Sharma", "ABSENT"}}) {
            ASSERT_TRUE(ui::clickCell(QString::fromUtf8(name), QStringLiteral("Status"))) << ui::describe();
            ASSERT_TRUE(ui::pickInPopup(QString::fromUtf8(status))) << ui::describe();
            ASSERT_TRUE(waitUntil([&] {
                const QStringList shown = ui::rows(ui::viewShowing(QString::fromUtf8(name)));
                return std::any_of(shown.begin(), shown.end(), [&](const QString &row) {
                    return row.contains(QString::fromUtf8(name)) && row.contains(QString::fromUtf8(status), Qt::CaseInsensitive);
                });
            }, ui::kUiWaitMs)) << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("attendance"));
    });

    // 9. Homework for Class 5 A, from the class's card on the dashboard.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Homework"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("homework_hub"));
        ASSERT_TRUE(ui::click(QStringLiteral("Teacher Homework"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("New Homework"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Title"), QStringLiteral("Fractions worksheet"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Description"), QStringLiteral("Exercises 3.1 to 3.4"))) << ui::describe();
        // The form offers a fixed list of subjects, not the school's (a finding of the notes).
        ASSERT_TRUE(ui::pick(QStringLiteral("Subject"), QStringLiteral("Math"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Section"), QStringLiteral("A"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("homework_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Homework"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Fractions worksheet"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("homework"));
    });

    // 10a. An examination of Class 5 A in Mathematics, from the class's card.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Examination"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("examinations"));
        ASSERT_TRUE(ui::click(QStringLiteral("Exam Management"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("New Exam"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Exam Name"), QStringLiteral("Unit Test 1"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Section"), QStringLiteral("A"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Mathematics"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Max Marks"), QStringLiteral("50"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Passing Marks"), QStringLiteral("18"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("exam_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Exam"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Unit Test 1"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("exams"));
    });

    // 10b. Marks of Unit Test 1, the results processed, and Aarav's report card saved as a PDF (no printer
    //      on this desk).
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Examination"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Marks Entry"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Select Exam"), QStringLiteral("Unit Test 1"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Subject"), QStringLiteral("Mathematics"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Load Students"))) << ui::describe();
        for (const auto &[name, marks] : {std::pair {"Aarav Sharma", "42"}, std::pair {"Diya Sharma", "35"}}) {
            ASSERT_TRUE(ui::typeInCell(QString::fromUtf8(name), QStringLiteral("Marks"), QString::fromUtf8(marks)))
                << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("marks_entry"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Marks"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Marks saved successfully"))) << ui::describe();

        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Examination"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Result Engine"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Examination"), QStringLiteral("Unit Test 1"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Process results"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Generated 2 report cards with ranks"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("result_engine"));
        ASSERT_TRUE(ui::click(QStringLiteral("Report cards"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Aarav Sharma"))) << ui::describe();
        // Published, so that the families see them.
        bool publishAsked = false;
        ui::whenDialogOpens(
            [](QWidget *confirm) { EXPECT_TRUE(ui::click(QStringLiteral("Confirm"), confirm)) << ui::describe(confirm); },
            &publishAsked);
        ASSERT_TRUE(ui::click(QStringLiteral("Publish All"))) << ui::describe();
        ASSERT_TRUE(publishAsked);
        ASSERT_TRUE(waitUntil([] {
            const QStringList shown = ui::rows(ui::viewShowing(QStringLiteral("Aarav Sharma (501)")));
            return shown.size() == 2 && std::all_of(shown.begin(), shown.end(), [](const QString &row) {
                       return row.contains(QLatin1String("Published"));
                   });
        }, ui::kUiWaitMs)) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Aarav Sharma"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("report_cards"));
        ASSERT_TRUE(ui::click(QStringLiteral("Open"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Aarav Sharma (501)"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("report_card"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save as PDF"))) << ui::describe();
        const QString card = QDir(userHome.path()).filePath(QStringLiteral("report_card_aarav.pdf"));
        ASSERT_TRUE(ui::saveFileAs(card)) << ui::describe();
        std::string said;
        const QString text = officePdfText(card, &said);
        ASSERT_FALSE(text.isEmpty()) << card.toStdString() << "\nthe screen said:\n" << said;
        for (const char *expected : {"Sunrise Vidya School", "Aarav Sharma (501)", "Class 5", "Unit Test 1", "Mathematics"}) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << '\n' << text.toStdString();
        }
        // The title lines read at 100 %: the school's name and "Report Card" larger than the body's words.
        const double body = officePdfWordHeight(card, QStringLiteral("Mathematics"));
        EXPECT_GE(body, 8.0) << "a body word of the report card";
        EXPECT_GE(officePdfWordHeight(card, QStringLiteral("Sunrise")), 15.0) << "the school's name heads the card";
        EXPECT_GT(officePdfWordHeight(card, QStringLiteral("Report")), body) << "the title \"Report Card\"";
    });

    // 10c. Marks of two subjects (its own step, above).
    officeStep([&] { officeMarksOfTwoSubjects(desk.window, screens); });

    // ---- Screens of the hubs: from the examination hub the schedule and the analytics of Unit Test 1,
    //      each examination chosen there by name; from the calendar hub the student timetable. ----
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Examination"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Exam Schedule"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Examination"), QStringLiteral("Unit Test 1"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("No schedule found."))) << ui::describe();
        screens.take(desk.window, QStringLiteral("exam_schedule"));

        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open Examination"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Result Analytics"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Examination"), QStringLiteral("Unit Test 1"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Class Result Summary"))) << ui::describe();
        // Aarav's 42 and Diya's 35 of 50 both pass.
        EXPECT_TRUE(officeShownAfter(QStringLiteral("Pass: ")).startsWith(QLatin1String("100"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("result_analytics"));

        ASSERT_TRUE(ui::click(QStringLiteral("Calendar & Timetable"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Student Timetable"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Student / Parent view of the class timetable goes here.")))
            << ui::describe();
        screens.take(desk.window, QStringLiteral("student_timetable"));
    });
    // ---- (end of the screens of the hubs) ----

    // ---- A date of birth typed as eight digits: a month that does not exist is refused with the form to
    //      use, never carried into another year; the digits of a real day are that day. ----
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Teachers"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add Teacher"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Date of Birth"), QStringLiteral("12191985"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("First Name"), QStringLiteral("Asha"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("There is no month 19: use dd/MM/yyyy"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("date_of_birth_refused"));
        ASSERT_TRUE(ui::type(QStringLiteral("Date of Birth"), QStringLiteral("12051985"))) << ui::describe();
        const auto *born = qobject_cast<QLineEdit *>(ui::field(QStringLiteral("Date of Birth")));
        ASSERT_NE(born, nullptr) << ui::describe();
        EXPECT_EQ(born->text(), QStringLiteral("12/05/1985"));
        EXPECT_FALSE(ui::shows(QStringLiteral("There is no month 19: use dd/MM/yyyy"))) << ui::describe();
        // Left unsaved.
        ui::whenDialogOpens([](QWidget *asked) { EXPECT_TRUE(ui::click(QStringLiteral("Discard"), asked)) << ui::describe(asked); });
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Dashboard Quick Menu"))) << ui::describe();
    });
    // ---- (end of the date of birth) ----

    // 10. Fees: a structure for Class 5, its ledgers raised, Aarav's first instalment collected and the
    //     receipt saved as a PDF (no printer on this desk).
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Financials"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("financials"));
        ASSERT_TRUE(ui::click(QStringLiteral("Fee Structures"))) << ui::describe();
        // On the smallest window the program allows: the form fits, Save and Cancel on screen.
        const QSize wide = desk.window.size();
        desk.window.resize(1200, 700);
        officeSettle();
        bool structureAsked = false;
        ui::whenDialogOpens(
            [&](QWidget *form) {
                EXPECT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"), form)) << ui::describe(form);
                EXPECT_TRUE(ui::type(QStringLiteral("Tuition fee"), QStringLiteral("24000"), form)) << ui::describe(form);
                screens.take(desk.window, QStringLiteral("fee_structure_form"));
                EXPECT_TRUE(officeOnScreen(ui::button(QStringLiteral("Cancel"), form))) << ui::describe(form);
                EXPECT_TRUE(officeOnScreen(ui::button(QStringLiteral("Save"), form))) << ui::describe(form);
                EXPECT_TRUE(ui::click(QStringLiteral("Save"), form)) << ui::describe(form);
            },
            &structureAsked);
        ASSERT_TRUE(ui::click(QStringLiteral("Add structure"))) << ui::describe();
        ASSERT_TRUE(structureAsked);
        desk.window.resize(wide);
        officeSettle();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Class 5"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("fee_structures"));
        bool raiseAsked = false;
        ui::whenDialogOpens(
            [&](QWidget *confirm) {
                screens.take(desk.window, QStringLiteral("fee_raise"));
                EXPECT_TRUE(ui::click(QStringLiteral("Raise ledgers"), confirm)) << ui::describe(confirm);
            },
            &raiseAsked);
        ASSERT_TRUE(ui::click(QStringLiteral("Raise ledgers"))) << ui::describe();
        ASSERT_TRUE(raiseAsked);
        ASSERT_TRUE(ui::waitForText(QStringLiteral("2 ledgers raised"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Financials"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Student Fee Ledgers"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Aarav Sharma"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("fee_ledgers"));
        ASSERT_TRUE(ui::click(QStringLiteral("Collect"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Amount (\u20b9)"), QStringLiteral("5000"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Payment Mode"), QStringLiteral("Cash"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("fee_collect"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Payment"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("\u20b95,000.00"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("fee_ledger"));
        // Back from the ledger Collect led to is a page of the program, with its sidebar; the ledger again.
        ASSERT_TRUE(ui::click(QStringLiteral("Back"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Student Fee Ledgers"))) << ui::describe();
        EXPECT_FALSE(ui::shows(QStringLiteral("Page not found"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Student Fee Ledgers"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Aarav Sharma"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Open ledger"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("\u20b95,000.00"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("View receipt"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Sunrise Vidya School"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("fee_receipt"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save as PDF"))) << ui::describe();
        const QString receipt = QDir(userHome.path()).filePath(QStringLiteral("receipt_aarav.pdf"));
        ASSERT_TRUE(ui::saveFileAs(receipt)) << ui::describe();
        std::string said;
        const QString text = officePdfText(receipt, &said);
        ASSERT_FALSE(text.isEmpty()) << receipt.toStdString() << "\nthe screen said:\n" << said;
        for (const char *expected : {"Sunrise Vidya School", "Aarav Sharma", "\u20b95,000.00"}) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << '\n' << text.toStdString();
        }
    });

    // 11. Payroll: the accountant joins HR, the month's payroll runs and her payslip is printed to a PDF.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("HR & Payroll"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("hr"));
        ASSERT_TRUE(ui::click(QStringLiteral("Employees"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add HR Employee"))) << ui::describe();
        QWidget *employee = ui::dialog(QStringLiteral("New Employee"));
        ASSERT_NE(employee, nullptr) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("First name"), QStringLiteral("Meena"), employee)) << ui::describe(employee);
        ASSERT_TRUE(ui::type(QStringLiteral("Last name"), QStringLiteral("Iyer"), employee)) << ui::describe(employee);
        ASSERT_TRUE(ui::type(QStringLiteral("Email"), QStringLiteral("meena@sunrise.example.org"), employee));
        screens.take(desk.window, QStringLiteral("hr_employee_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save"), employee)) << ui::describe(employee);
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Meena Iyer"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("hr_employees"));
        ASSERT_TRUE(ui::click(QStringLiteral("HR & Payroll"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Payroll"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Generate / Reprocess payroll"))) << ui::describe();
        QWidget *defaults = ui::dialog(QStringLiteral("Create default salary structures?"));
        ASSERT_NE(defaults, nullptr) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Create and run"), defaults)) << ui::describe(defaults);
        // The payslip's row, not the salary structure's (both name the employee).
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Meena Iyer · ₹"), nullptr, true)) << ui::describe();
        QWidget *slip = ui::dialog(QStringLiteral("Payslip"));
        ASSERT_NE(slip, nullptr) << ui::describe();
        screens.take(desk.window, QStringLiteral("payslip"));
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Meena Iyer"), slip)) << ui::describe(slip);
        ASSERT_TRUE(ui::click(QStringLiteral("Close"), slip)) << ui::describe(slip);
        // Her payslip chosen in the list and saved as a PDF.
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Meena Iyer · ₹"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Save as PDF"))) << ui::describe();
        const QString payslip = QDir(userHome.path()).filePath(QStringLiteral("payslip_meena.pdf"));
        ASSERT_TRUE(ui::saveFileAs(payslip)) << ui::describe();
        std::string said;
        const QString text = officePdfText(payslip, &said);
        ASSERT_FALSE(text.isEmpty()) << payslip.toStdString() << "\nthe screen said:\n" << said;
        for (const char *expected : {"Sunrise Vidya School", "Meena Iyer"}) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << '\n' << text.toStdString();
        }
    });

    // 11c. Kavya joins HR before she has an account: her employee picked from the teachers by name, with her
    //      e-mail. (After this month's run above, so that the run after her approval is her first payslip.)
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("HR & Payroll"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Employees"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add HR Employee"))) << ui::describe();
        QWidget *employee = ui::dialog(QStringLiteral("New Employee"));
        ASSERT_NE(employee, nullptr) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Teacher (optional link)"), QStringLiteral("Kavya Menon"), employee))
            << ui::describe(employee);
        // Her name and e-mail come from her teacher record.
        EXPECT_TRUE(ui::shows(QStringLiteral("kavya@sunrise.example.org"), employee)) << ui::describe(employee);
        ASSERT_TRUE(ui::type(QStringLiteral("Email"), QStringLiteral("kavya@sunrise.example.org"), employee));
        screens.take(desk.window, QStringLiteral("hr_teacher_employee_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save"), employee)) << ui::describe(employee);
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Kavya Menon"))) << ui::describe();
        EXPECT_EQ(officeRowsWith(QStringLiteral("Kavya Menon")), 1) << ui::describe();
    });

    // 11a. The library: a book added to the catalogue.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Library"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("library"));
        ASSERT_TRUE(ui::click(QStringLiteral("Books Directory"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add Book"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Book Title"), QStringLiteral("Wings of Fire"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Accession Number"), QStringLiteral("ACC-001"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Author"), QStringLiteral("A. P. J. Abdul Kalam"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Quantity"), QStringLiteral("2"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Price"), QStringLiteral("199"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("library_book_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Book"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Wings of Fire"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("library_books"));
        // Lent to Aarav at the desk, the member and the book named as the office knows them.
        ASSERT_TRUE(ui::click(QStringLiteral("Library"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Issue / Return Book"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Member"), QStringLiteral("Aarav Sharma"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Book"), QStringLiteral("Wings of Fire"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Issue"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Book issued"))) << ui::describe();
        ASSERT_TRUE(waitUntil([&] {
            // The desk's own list (the field's suggestions list the book too).
            const QStringList shown = ui::rows(ui::viewShowing(QStringLiteral("Wings of Fire"), &desk.window));
            return std::any_of(shown.begin(), shown.end(), [](const QString &row) { return row.contains(QLatin1String("Aarav Sharma")); });
        }, ui::kUiWaitMs)) << ui::describe();
        screens.take(desk.window, QStringLiteral("library_loan"));
    });

    // 11b. ID cards of Class 5 A, saved as a PDF beside Print (no printer on this desk).
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("ID Cards"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Generate ID Cards"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Aarav Sharma"))) << ui::describe();
        EXPECT_FALSE(ui::shows(QStringLiteral("Kabir Rao"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("id_cards"));
        ASSERT_TRUE(ui::click(QStringLiteral("Preview & Print"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("ID Card Preview"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("id_card_preview"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save as PDF"))) << ui::describe();
        const QString cards = QDir(userHome.path()).filePath(QStringLiteral("id_cards_class5.pdf"));
        ASSERT_TRUE(ui::saveFileAs(cards)) << ui::describe();
        std::string said;
        const QString text = officePdfText(cards, &said);
        ASSERT_FALSE(text.isEmpty()) << cards.toStdString() << "\nthe screen said:\n" << said;
        for (const char *expected : {"Sunrise Vidya School", "Aarav Sharma", "Diya Sharma"}) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << '\n' << text.toStdString();
        }
        EXPECT_FALSE(text.contains(QStringLiteral("Kabir Rao"))) << text.toStdString();
    });

    // The overview's "Recent Activity" tells the day's work in the office's words: the fee collected and the
    // payroll run, by whom.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Recent Activity"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Fee payment collected"))) << ui::describe();
        EXPECT_TRUE(ui::waitForText(QStringLiteral("Payroll processed"))) << ui::describe();
        EXPECT_TRUE(ui::shows(QStringLiteral("\u20b95,000.00 via Cash \u00b7 by Farida"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("recent_activity"));
    });

    // 12. A notice for everyone, composed and published from Communications.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Communications"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Compose"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Subject / Title"), QStringLiteral("Annual sports day"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Message Content"), QStringLiteral("The sports day is on Friday at 9."))) << ui::describe();
        screens.take(desk.window, QStringLiteral("notice_compose"));
        ASSERT_TRUE(ui::click(QStringLiteral("Publish Notice"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Notice published"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Notice Board"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Annual sports day"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("notice_board"));
    });

    // 13. A report exported and read back: the fee payments as CSV, with headings, names and money as the
    //     office writes them.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Reports"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Fee Reports"))) << ui::describe();
        QWidget *formats = ui::dialog(QStringLiteral("Export Fee Reports"));
        ASSERT_NE(formats, nullptr) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("CSV"), formats)) << ui::describe(formats);
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Saved to "))) << ui::describe();
        QFile csv(officeShownAfter(QStringLiteral("Saved to ")));
        screens.take(desk.window, QStringLiteral("reports"));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << csv.fileName().toStdString() << '\n' << ui::describe();
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines[0].trimmed(), QStringLiteral("\"Receipt No\",\"Date\",\"Student\",\"Amount\",\"Refunded\",\"Mode\""));
        for (const char *expected : {"\"Aarav Sharma\"", "\"5000.00\""}) {
            EXPECT_TRUE(lines[1].contains(QString::fromUtf8(expected))) << expected << '\n' << lines[1].toStdString();
        }
    });

    // 14. The fee desk's refund (its own step, above).
    officeStep([&] { officeRefundAtTheLedger(desk.window, screens, userHome.path()); });

    // 20. The teacher, the parent and his daughter sign up on their own desks.
    const QString teacherPassword = QStringLiteral("kavya-teach-1");
    const QString parentPassword = QStringLiteral("rohit-parent-1");
    const QString studentPassword = QStringLiteral("diya-learn-1");
    officeStep([&] {
        for (const QStringList &signup :
             {QStringList {QStringLiteral("signup"), QStringLiteral("Teacher"), QStringLiteral("Kavya Menon"),
                           QStringLiteral("kavya@sunrise.example.org"), QStringLiteral("9123456780"), teacherPassword},
              QStringList {QStringLiteral("signup"), QStringLiteral("Parent"), QStringLiteral("Rohit Sharma"),
                           QStringLiteral("rohit@sharma.example.org"), QStringLiteral("9876501234"), parentPassword},
              QStringList {QStringLiteral("signup"), QStringLiteral("Student"), QStringLiteral("Diya Sharma"),
                           QStringLiteral("diya@sharma.example.org"), QStringLiteral("9876501234"), studentPassword}}) {
            const OfficeColleague signedUp = officeColleague(signup, screens.folder());
            ASSERT_EQ(signedUp.code, 0) << signedUp.output.toStdString();
        }
    });

    // 21. The office approves all three; then each works at their own desk and sees only what is theirs.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("Dashboard"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("User Approval Center"))) << ui::describe();
        for (const char *email : {"kavya@sunrise.example.org", "rohit@sharma.example.org", "diya@sharma.example.org"}) {
            ASSERT_TRUE(ui::clickRow(QString::fromUtf8(email))) << ui::describe();
            if (email[0] == 'k') {
                screens.take(desk.window, QStringLiteral("approvals"));
            }
            // Kavya verified the address the office wrote on her teacher's record: approving her asks first
            // whether her account becomes that record. Rohit verified the address of the family's record the
            // office made: approving him joins it, with the children the office linked there. Diya verified the
            // address on the record the office enrolled her under: approving her joins it, no second student.
            const bool teacher = email[0] == 'k';
            const bool student = email[0] == 'd';
            bool asked = false;
            QString question;
            QPointer<QObject> watch = ui::whenDialogOpens(
                [&](QWidget *confirm) {
                    question = ui::visibleTexts(confirm).join(QLatin1Char('\n'));
                    if (teacher || student) {
                        screens.take(desk.window, student ? QStringLiteral("approval_student_link") : QStringLiteral("approval_link"));
                        EXPECT_TRUE(ui::click(QStringLiteral("Link and approve"), confirm)) << ui::describe(confirm);
                    } else {
                        screens.take(desk.window, QStringLiteral("approval_parent_family"));
                        EXPECT_TRUE(ui::click(QStringLiteral("Approve parent"), confirm)) << ui::describe(confirm);
                    }
                },
                &asked);
            ASSERT_TRUE(ui::click(QStringLiteral("Approve"))) << ui::describe();
            ASSERT_TRUE(waitUntil([&] { return ui::viewShowing(QString::fromUtf8(email)) == nullptr; }, ui::kUiWaitMs))
                << ui::describe();
            delete watch.data();
            EXPECT_TRUE(asked) << email << '\n' << question.toStdString();
            const std::vector<const char *> named = teacher
                ? std::vector<const char *> {"Kavya Menon", "kavya@sunrise.example.org"}
                : student ? std::vector<const char *> {"diya@sharma.example.org",
                                                       "record of Diya Sharma (Class 5, admission no. 502)",
                                                       "its class, attendance, marks and fees"}
                          : std::vector<const char *> {"rohit@sharma.example.org",
                                                       "family record of Rohit Sharma & Neha Sharma",
                                                       "Its children stay linked: Aarav Sharma, Diya Sharma."};
            for (const char *text : named) {
                EXPECT_TRUE(question.contains(QString::fromUtf8(text))) << text << '\n' << question.toStdString();
            }
        }
        for (const QStringList &work :
             {QStringList {QStringLiteral("desk"), QStringLiteral("Teacher"), QStringLiteral("kavya@sunrise.example.org"), teacherPassword},
              QStringList {QStringLiteral("desk"), QStringLiteral("Parent"), QStringLiteral("rohit@sharma.example.org"), parentPassword},
              QStringList {QStringLiteral("desk"), QStringLiteral("Student"), QStringLiteral("diya@sharma.example.org"), studentPassword}}) {
            const OfficeColleague worked = officeColleague(work, screens.folder());
            EXPECT_EQ(worked.code, 0) << worked.output.toStdString();
        }
    });

    // ---- A parent's children are the ones the office ticks (its own step, above). ----
    officeStep([&] { officeParentsTickTheirChildren(desk.window, screens); });

    // ---- A teacher's own task: the office gives Kavya a weekly task; at her own desk she opens it from
    //      "My Tasks" and completes it; its next occurrence is there, hers, at both desks. ----
    officeStep([&] {
        const QString duty = QStringLiteral("Weekly register check");
        ASSERT_TRUE(ui::click(QStringLiteral("Task Manager"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Create task"))) << ui::describe();
        QWidget *editor = ui::dialog(QStringLiteral("Create task"));
        ASSERT_NE(editor, nullptr) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Title"), duty, editor)) << ui::describe(editor);
        ASSERT_TRUE(ui::pick(QStringLiteral("Recurrence"), QStringLiteral("Weekly"), editor)) << ui::describe(editor);
        ASSERT_TRUE(ui::type(QStringLiteral("Search people by name"), QStringLiteral("Kavya"), editor)) << ui::describe(editor);
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Kavya Menon"), editor)) << ui::describe(editor);
        // The picked person's box, ticked from the keyboard.
        QTest::keyClick(ui::viewShowing(QStringLiteral("Kavya Menon"), editor), Qt::Key_Space);
        screens.take(desk.window, QStringLiteral("task_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Create"), editor)) << ui::describe(editor);
        ASSERT_TRUE(waitUntil([&] {
            const QStringList shown = ui::rows(ui::viewShowing(duty, &desk.window));
            return shown.size() == 1 && shown.first().contains(QLatin1String("Kavya Menon"));
        }, ui::kUiWaitMs)) << ui::describe();
        screens.take(desk.window, QStringLiteral("tasks"));

        const OfficeColleague worked = officeColleague(
            {QStringLiteral("tasks"), QStringLiteral("Teacher"), QStringLiteral("kavya@sunrise.example.org"), teacherPassword},
            screens.folder());
        ASSERT_EQ(worked.code, 0) << worked.output.toStdString();

        // The office's list, opened again: the completed task and the next one, pending.
        const auto both = [&] {
            const QStringList shown = ui::rows(ui::viewShowing(duty, &desk.window));
            return shown.size() == 2
                && std::count_if(shown.begin(), shown.end(), [](const QString &row) { return row.contains(QLatin1String("Completed")); }) == 1
                && std::count_if(shown.begin(), shown.end(), [](const QString &row) { return row.contains(QLatin1String("Pending")); }) == 1;
        };
        ASSERT_TRUE(waitUntil([&] {
            ui::click(QStringLiteral("Dashboard"), nullptr, 2000);
            ui::click(QStringLiteral("Task Manager"), nullptr, 2000);
            return waitUntil(both, 5000);
        }, ui::kUiWaitMs * 2)) << ui::describe();
        screens.take(desk.window, QStringLiteral("tasks_after_completion"));
    });
    // ---- (end of the teacher's own task) ----

    // ---- A linked teacher's own attendance (its own helper, above). ----
    officeStep([&] { officeTeachersOwnDay(desk.window, screens, teacherPassword); });

    // 22. HR still lists Kavya once: her approval joined her account to the employee the office made, and
    //     the month's payroll run again pays her with one payslip.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("HR & Payroll"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Employees"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Kavya Menon"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("hr_employees_after_approval"));
        EXPECT_EQ(officeRowsWith(QStringLiteral("Kavya Menon")), 1) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("HR & Payroll"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Payroll"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Generate / Reprocess payroll"))) << ui::describe();
        // Kavya has no salary structure yet: the office takes the default for her, and only for her.
        QWidget *defaults = ui::dialog(QStringLiteral("Create default salary structures?"));
        ASSERT_NE(defaults, nullptr) << ui::describe();
        EXPECT_TRUE(ui::shows(QStringLiteral("No salary structure for Kavya Menon."), defaults)) << ui::describe(defaults);
        ASSERT_TRUE(ui::click(QStringLiteral("Create and run"), defaults)) << ui::describe(defaults);
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Kavya Menon \u00b7 \u20b9"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("payroll_after_approval"));
        EXPECT_EQ(officeRowsWith(QStringLiteral("Kavya Menon \u00b7 \u20b9")), 1) << ui::describe();
        // At her own desk, her Salary page's "Payslip" opens her payslip.
        const OfficeColleague own = officeColleague(
            {QStringLiteral("payslip"), QStringLiteral("Teacher"), QStringLiteral("kavya@sunrise.example.org"), teacherPassword},
            screens.folder());
        EXPECT_EQ(own.code, 0) << own.output.toStdString();
    });

    // 23. A teacher whose account the office makes in User Management, then her record under Teachers with
    //     the same e-mail and Class 6: at her own desk, after replacing the one-time password, her attendance
    //     sheet is Class 6's.
    officeStep([&] {
        ASSERT_TRUE(ui::click(QStringLiteral("User Management"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Add"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("First Name"), QStringLiteral("Ritu"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Last Name"), QStringLiteral("Desai"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Email"), QStringLiteral("ritu@sunrise.example.org"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Role"), QStringLiteral("Teacher"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("user_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save User"))) << ui::describe();
        QWidget *created = ui::dialog(QStringLiteral("User created"));
        ASSERT_NE(created, nullptr) << ui::describe();
        // The one-time password stands under "One-time password for ...:".
        const QStringList said = ui::visibleTexts(created);
        const auto intro = std::find_if(said.begin(), said.end(), [](const QString &text) {
            return text.startsWith(QLatin1String("One-time password for ritu@sunrise.example.org"));
        });
        ASSERT_TRUE(intro != said.end() && intro + 1 != said.end()) << ui::describe(created);
        const QString oneTime = (intro + 1)->trimmed();
        ASSERT_FALSE(oneTime.isEmpty()) << ui::describe(created);
        screens.take(desk.window, QStringLiteral("user_created"));
        ASSERT_TRUE(ui::click(QStringLiteral("Done"), created)) << ui::describe(created);
        ASSERT_TRUE(ui::waitForText(QStringLiteral("ritu@sunrise.example.org"))) << ui::describe();

        ASSERT_TRUE(officeFillTeacher(QStringLiteral("T-002"), QStringLiteral("Ritu"), QStringLiteral("Desai"),
                                      QStringLiteral("ritu@sunrise.example.org"), QStringLiteral("9123456781"),
                                      QStringLiteral("Class 6")))
            << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Save Teacher"))) << ui::describe();
        ASSERT_TRUE(officeListOrHub(QStringLiteral("Ritu Desai"), QStringLiteral("Active Teachers"))) << ui::describe();

        const OfficeColleague worked = officeColleague(
            {QStringLiteral("first"), QStringLiteral("Teacher"), QStringLiteral("ritu@sunrise.example.org"), oneTime},
            screens.folder());
        EXPECT_EQ(worked.code, 0) << worked.output.toStdString();
    });

    // 24. Two desks of the office on one student: the second desk's change of Kabir's mobile stands, and the
    //     office's form, opened before it, is told on Save.
    officeStep([&] { officeTwoDesksOnOneStudent(desk.window, screens, office, password); });

    // 25. Two desks of the office on one fee: the second desk's collection stands, and the office's payment of the
    //     whole fee it read before is asked about with the figures as they stand, and marked overpaid when taken.
    officeStep([&] { officeTwoDesksOnOneFee(desk.window, screens, office, password); });

    // 26. The fee overview follows a second desk's collection, without a Refresh.
    officeStep([&] { officeFiguresFollowTheOtherDesk(desk.window, screens, office, password); });
}

// A colleague at their own desk, started by the road above on its back end (never on its own): signs up.
TEST(OfficeFirstDayTest, AColleagueAtTheirOwnDesk)
{
    const QStringList what = qEnvironmentVariable("VELTRA_E2E_DESK").split(QLatin1Char('\n'));
    if (what.size() < 3) {
        GTEST_SKIP() << "started by TheOfficesFirstDayThroughTheScreens";
    }
    const OfficeRefusals refusals;
    OfficeDesk desk;
    ASSERT_EQ(desk.code, 0);
    ASSERT_TRUE(ui::waitForText(QStringLiteral("Select your role, then sign in to your portal."))) << ui::describe();
    if (what[0] == QLatin1String("signup")) {
        // A parent may name a child (the seventh line).
        ASSERT_TRUE(what.size() == 6 || what.size() == 7);
        OfficeScreens screens(QStringLiteral("signup_") + what[1].toLower() + QLatin1Char('_'));
        ASSERT_TRUE(ui::click(QStringLiteral("Sign up as ") + what[1])) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Search school name / code / city"), QStringLiteral("Sunrise"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(QStringLiteral("Sunrise Vidya School"))) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Full name"), what[2])) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Email"), what[3])) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Mobile"), what[4])) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Password"), what[5])) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Confirm Password"), what[5])) << ui::describe();
        if (what.size() == 7) {
            ASSERT_TRUE(ui::type(QStringLiteral("Student name (link)"), what[6])) << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Submit signup"))) << ui::describe();
        // The code mailed to the address: with no mail channel the office reads it with the console.
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Enter it below to finish signing up."))) << ui::describe();
        const auto codes = runConsole({QStringLiteral("pending-codes")});
        ASSERT_EQ(codes.code, 0) << codes.err.toStdString();
        QString code;
        for (const QString &line : codes.out.split(QLatin1Char('\n'))) {
            if (line.startsWith(what[3].toLower() + QLatin1Char('\t'))) {
                code = line.section(QLatin1Char('\t'), 1, 1);
            }
        }
        ASSERT_FALSE(code.isEmpty()) << codes.out.toStdString();
        ASSERT_TRUE(ui::type(QStringLiteral("Verification code"), code)) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Submit signup"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Pending School Admin approval"))) << ui::describe();
        // The waiting page names the applicant as typed, never by the e-mail's local part.
        EXPECT_TRUE(ui::waitForText(what[2])) << ui::describe();
        screens.take(desk.window, QStringLiteral("submitted"));
        return;
    }
    if (what[0] == QLatin1String("first")) {
        // The first sign-in of an account the office made: the one-time password, then her own.
        ASSERT_EQ(what.size(), 4);
        OfficeScreens screens(what[1].toLower() + QStringLiteral("_first_desk_"));
        ASSERT_TRUE(officeSignIn(what[1], what[2], what[3])) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Change temporary password"))) << ui::describe();
        const QString own = QStringLiteral("ritu-teach-2");
        ASSERT_TRUE(ui::type(QStringLiteral("New password"), own)) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Confirm password"), own)) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Save and continue"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Welcome"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("dashboard"));
        // Her class's roster: Kabir of Class 6, never the children of Class 5.
        ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("Take Student Attendance"))) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 6"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Kabir Rao"))) << ui::describe();
        EXPECT_FALSE(ui::shows(QStringLiteral("No class has been given to you yet. Ask the school office.")))
            << ui::describe();
        EXPECT_FALSE(ui::shows(QStringLiteral("Aarav Sharma"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("attendance"));
        return;
    }
    if (what[0] == QLatin1String("desk")) {
        ASSERT_EQ(what.size(), 4);
        OfficeScreens screens(what[1].toLower() + QStringLiteral("_desk_"));
        ASSERT_TRUE(officeSignIn(what[1], what[2], what[3])) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Welcome"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("dashboard"));
        if (what[1] == QLatin1String("Student")) {
            // The record the office enrolled her under: her class's homework, and the day the office marked her
            // absent.
            ASSERT_TRUE(ui::click(QStringLiteral("Homework"))) << ui::describe();
            ASSERT_TRUE(ui::waitForText(QStringLiteral("Homework: Fractions worksheet"))) << ui::describe();
            EXPECT_TRUE(ui::shows(QStringLiteral("Status: Not submitted"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("homework"));
            ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
            ASSERT_TRUE(ui::waitForText(QStringLiteral("Status: Absent"))) << ui::describe();
            EXPECT_FALSE(ui::shows(QStringLiteral("No attendance records found."))) << ui::describe();
            screens.take(desk.window, QStringLiteral("attendance"));
            return;
        }
        if (what[1] == QLatin1String("Teacher")) {
            // Her class's roster for the day: Aarav and Diya, never Kabir of Class 6.
            ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
            ASSERT_TRUE(ui::click(QStringLiteral("Take Student Attendance"))) << ui::describe();
            ASSERT_TRUE(ui::pick(QStringLiteral("Class"), QStringLiteral("Class 5"))) << ui::describe();
            ASSERT_TRUE(ui::pick(QStringLiteral("Section"), QStringLiteral("A"))) << ui::describe();
            ASSERT_TRUE(ui::waitForText(QStringLiteral("Diya Sharma"))) << ui::describe();
            EXPECT_TRUE(ui::shows(QStringLiteral("Aarav Sharma"))) << ui::describe();
            EXPECT_FALSE(ui::shows(QStringLiteral("Kabir Rao"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("attendance"));
            // Class 6 is not hers: if it is offered at all, its roster stays closed to her.
            if (ui::pick(QStringLiteral("Class"), QStringLiteral("Class 6"), nullptr, 5000)) {
                EXPECT_TRUE(ui::waitForText(QStringLiteral("No students match"))) << ui::describe();
                EXPECT_FALSE(ui::shows(QStringLiteral("Kabir Rao"))) << ui::describe();
            }
            // The homework the office set for her class.
            ASSERT_TRUE(ui::click(QStringLiteral("Homework"))) << ui::describe();
            ASSERT_TRUE(ui::click(QStringLiteral("My Homework"))) << ui::describe();
            ASSERT_TRUE(ui::click(QStringLiteral("Teacher Homework"))) << ui::describe();
            EXPECT_TRUE(ui::waitForText(QStringLiteral("Fractions worksheet"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("homework"));
        } else {
            // His two children, never Kabir; the fee paid for Aarav.
            ASSERT_TRUE(ui::click(QStringLiteral("My Children"))) << ui::describe();
            ASSERT_TRUE(ui::waitForText(QStringLiteral("Aarav Sharma"))) << ui::describe();
            EXPECT_TRUE(ui::waitForText(QStringLiteral("Diya Sharma"))) << ui::describe();
            EXPECT_FALSE(ui::shows(QStringLiteral("Kabir Rao"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("children"));
            ASSERT_TRUE(ui::click(QStringLiteral("Finance"))) << ui::describe();
            ASSERT_TRUE(ui::clickRow(QStringLiteral("Aarav Sharma"), nullptr, true)) << ui::describe();
            EXPECT_TRUE(ui::waitForText(QStringLiteral("\u20b95,000.00"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("fees"));
            ASSERT_TRUE(ui::click(QStringLiteral("Homework"))) << ui::describe();
            EXPECT_TRUE(ui::waitForText(QStringLiteral("Fractions worksheet"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("homework"));
            // Aarav's published report card.
            ASSERT_TRUE(ui::click(QStringLiteral("Results"))) << ui::describe();
            EXPECT_TRUE(ui::waitForText(QStringLiteral("Marks: 42 / 50 (84.0%)"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("results"));
            // Each child's attendance of the day, the child chosen by name: Aarav present, Diya absent.
            ASSERT_TRUE(ui::click(QStringLiteral("Attendance"))) << ui::describe();
            ASSERT_TRUE(ui::pick(QStringLiteral("Child"), QStringLiteral("Aarav Sharma"))) << ui::describe();
            ASSERT_TRUE(ui::waitForText(QStringLiteral("Status: Present"))) << ui::describe();
            EXPECT_FALSE(ui::shows(QStringLiteral("Status: Absent"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("attendance"));
            ASSERT_TRUE(ui::pick(QStringLiteral("Child"), QStringLiteral("Diya Sharma"))) << ui::describe();
            EXPECT_TRUE(ui::waitForText(QStringLiteral("Status: Absent"))) << ui::describe();
            screens.take(desk.window, QStringLiteral("attendance_diya"));
        }
        return;
    }
    if (what[0] == QLatin1String("children")) {
        // A parent's children as her own desk shows them: the one named (the fourth line), or none, never Kabir
        // for a parent the office did not link to him.
        ASSERT_EQ(what.size(), 4);
        OfficeScreens screens(QStringLiteral("parent_children_") + what[1].section(QLatin1Char('@'), 0, 0) + QLatin1Char('_'));
        ASSERT_TRUE(officeSignIn(QStringLiteral("Parent"), what[1], what[2])) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Welcome"))) << ui::describe();
        ASSERT_TRUE(ui::click(QStringLiteral("My Children"))) << ui::describe();
        if (what[3].isEmpty()) {
            ASSERT_TRUE(ui::waitForText(QStringLiteral("No children found."))) << ui::describe();
            EXPECT_FALSE(ui::shows(QStringLiteral("Kabir Rao"))) << ui::describe();
        } else {
            ASSERT_TRUE(ui::waitForText(what[3])) << ui::describe();
            EXPECT_FALSE(ui::shows(QStringLiteral("Aarav Sharma"))) << ui::describe();
        }
        screens.take(desk.window, QStringLiteral("children"));
        return;
    }
    if (what[0] == QLatin1String("own")) {
        ASSERT_EQ(what.size(), 4);
        officeTeachersOwnDayAtHerDesk(desk.window, what[2], what[3]);
        return;
    }
    if (what[0] == QLatin1String("payslip")) {
        ASSERT_EQ(what.size(), 4);
        officeTeachersPayslipAtHerDesk(desk.window, what[2], what[3]);
        return;
    }
    if (what[0] == QLatin1String("student-mobile")) {
        // A second desk of the office: the student's mobile changed and saved.
        ASSERT_EQ(what.size(), 6);
        OfficeScreens screens(QStringLiteral("office_second_desk_"));
        ASSERT_TRUE(officeSignIn(what[1], what[2], what[3])) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Dashboard Quick Menu"))) << ui::describe();
        ASSERT_TRUE(officeEditStudentFromList(what[4])) << ui::describe();
        ASSERT_TRUE(ui::type(QStringLiteral("Mobile"), what[5])) << ui::describe();
        screens.take(desk.window, QStringLiteral("student_form"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Student"))) << ui::describe();
        // Saved: the form is gone and nothing was refused.
        ASSERT_TRUE(waitUntil([] { return !ui::shows(QStringLiteral("Edit Student")); }, ui::kUiWaitMs)) << ui::describe();
        EXPECT_FALSE(ui::shows(QStringLiteral("Another desk changed"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("student_saved"));
        return;
    }
    if (what[0] == QLatin1String("fee-collect")) {
        // A second desk of the office: part of the student's fee collected at the fee desk.
        ASSERT_EQ(what.size(), 6);
        OfficeScreens screens(QStringLiteral("office_second_desk_"));
        ASSERT_TRUE(officeSignIn(what[1], what[2], what[3])) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Dashboard Quick Menu"))) << ui::describe();
        ASSERT_TRUE(officeCollectFormOf(what[4])) << ui::describe();
        ASSERT_TRUE(ui::type(QString::fromUtf8("Amount (\u20b9)"), what[5])) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Payment Mode"), QStringLiteral("Cash"))) << ui::describe();
        screens.take(desk.window, QStringLiteral("fee_collect"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save Payment"))) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Payment recorded successfully"))) << ui::describe();
        return;
    }
    if (what[0] == QLatin1String("tasks")) {
        // Her own tasks from her sidebar: the weekly one completed, and the next occurrence given to her.
        ASSERT_EQ(what.size(), 4);
        OfficeScreens screens(what[1].toLower() + QStringLiteral("_tasks_"));
        ASSERT_TRUE(officeSignIn(what[1], what[2], what[3])) << ui::describe();
        ASSERT_TRUE(ui::waitForText(QStringLiteral("Welcome"))) << ui::describe();
        const QString duty = QStringLiteral("Weekly register check");
        ASSERT_TRUE(ui::click(QStringLiteral("My Tasks"))) << ui::describe();
        ASSERT_TRUE(ui::clickRow(duty, nullptr, true)) << ui::describe();
        QWidget *editor = ui::dialog(QStringLiteral("Edit task"));
        ASSERT_NE(editor, nullptr) << ui::describe();
        ASSERT_TRUE(ui::pick(QStringLiteral("Status"), QStringLiteral("Completed"), editor)) << ui::describe(editor);
        screens.take(desk.window, QStringLiteral("task"));
        ASSERT_TRUE(ui::click(QStringLiteral("Save"), editor)) << ui::describe(editor);
        ASSERT_TRUE(waitUntil([&] {
            const QStringList shown = ui::rows(ui::viewShowing(duty, &desk.window));
            return shown.size() == 2
                && std::count_if(shown.begin(), shown.end(), [](const QString &row) { return row.contains(QLatin1String("Completed")); }) == 1
                && std::count_if(shown.begin(), shown.end(), [](const QString &row) {
                       return row.contains(QLatin1String("Pending")) && row.contains(QLatin1String("Kavya Menon"));
                   }) == 1;
        }, ui::kUiWaitMs)) << ui::describe();
        screens.take(desk.window, QStringLiteral("tasks"));
        return;
    }
    FAIL() << "unknown desk: " << what[0].toStdString();
}

} // namespace veltra::test
