/*
 * Gives the HR screen tests a live back end: one console command makes a school with its
 * administrator, four further accounts are added, and any of the five can be signed in through the
 * application's providers. SetUp fills the emails, passwords and uids maps, and signIn looks the
 * chosen role up in them, so it needs SetUp to have finished. Two routes lead to the data: put,
 * doc and docsOfSchool use the documents store directly, while the container's store checks access
 * and sits behind the fault decorator.
 */
#include "hr_screens_support.h"

#include <QWidget>

namespace veltra::test {

const char *hrRoleName(HrRole role)
{
    switch (role) {
    case HrRole::schoolAdmin:
        return "schoolAdmin";
    case HrRole::hrManager:
        return "hrManager";
    case HrRole::accountant:
        return "accountant";
    case HrRole::receptionist:
        return "receptionist";
    case HrRole::teacher:
        return "teacher";
    }
    return "";
}

HrScreensTest::HrScreensTest() = default;
HrScreensTest::~HrScreensTest() = default;

void HrScreensTest::SetUp()
{
    ASSERT_TRUE(platform::CloudCore::shared()->openApp().has_value());
    documents = platform::CloudCore::shared()->openApp().value()->documents();
    // A school of its own for every test: the data of one test never shows in another.
    code = QStringLiteral("H") + QUuid::createUuid().toString(QUuid::Id128).left(6).toUpper();
    // The mail domain follows the school code, so addresses differ from test to test: the code
    // H3F2A1C gives the domain h3f2a1c.test.
    const QString domain = code.toLower() + QStringLiteral(".test");
    // The console takes the password from this text because of --password-stdin. It has to equal
    // the one kept for schoolAdmin below, or the administrator's sign-in is refused.
    QString input = QStringLiteral("admin-pass-1\n");
    QString out;
    QString err;
    QTextStream in(&input);
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int made = tools::runBackendConsole(
        {QStringLiteral("create-school"), QStringLiteral("--code"), code, QStringLiteral("--name"),
         QStringLiteral("Green Valley ") + code, QStringLiteral("--admin-email"), QStringLiteral("admin@") + domain,
         QStringLiteral("--admin-first-name"), QStringLiteral("Asha"), QStringLiteral("--admin-last-name"),
         QStringLiteral("Rao"), QStringLiteral("--password-stdin")},
        in, outStream, errStream);
    ASSERT_EQ(made, 0) << err.toStdString();
    outStream.flush();
    // The ids are picked out of the console's printed output. Each pattern takes the text up to
    // the next white space, and captured(1) is empty when nothing matches, which the schoolId
    // assertion reports together with that output.
    schoolId = QRegularExpression(QStringLiteral("schoolId=(\\S+)")).match(out).captured(1);
    tenantId = QRegularExpression(QStringLiteral("tenantId=(\\S+)")).match(out).captured(1);
    ASSERT_FALSE(schoolId.isEmpty()) << out.toStdString();
    // The administrator's uid is not known yet; signIn adds it once that role has signed in.
    emails[HrRole::schoolAdmin] = QStringLiteral("admin@") + domain;
    passwords[HrRole::schoolAdmin] = QStringLiteral("admin-pass-1");

    platform::IdentityAdmin admin({}, platform::PasswordHashing::cheapest());
    const struct
    {
        HrRole role;
        const char *stored;
        const char *first;
    } members[] = {{HrRole::hrManager, "hrmanager", "Hema"},
                   {HrRole::accountant, "accountant", "Arun"},
                   {HrRole::receptionist, "receptionist", "Rita"},
                   {HrRole::teacher, "teacher", "Tara"}};
    for (const auto &m : members) {
        const QString email = QString::fromLatin1(m.stored) + QLatin1Char('@') + domain;
        auto account = admin.createAccount(email, QStringLiteral("member-pass-1"));
        ASSERT_TRUE(account.has_value()) << account.error().toString().toStdString();
        uids[m.role] = account->user.uid;
        emails[m.role] = email;
        passwords[m.role] = QStringLiteral("member-pass-1");
        // createAccount is given only an address and a password. Role, school and approval come
        // from this profile, stored under the account's uid.
        put(QStringLiteral("users/") + account->user.uid,
            Json {{"email", email.toStdString()},
                  {"firstName", m.first},
                  {"lastName", "Member"},
                  {"role", m.stored},
                  {"schoolId", schoolId.toStdString()},
                  {"tenantId", tenantId.toStdString()},
                  {"approved", true},
                  {"approvalStatus", "approved"}});
    }
}

void HrScreensTest::TearDown()
{
    container.reset();
}

providers::ProviderContainer &HrScreensTest::signInEmail(const QString &email, const QString &password)
{
    // The earlier container goes first, so a reference returned by a previous sign-in must not be
    // used after this point.
    container.reset();
    platform::EmbeddedIdentityOptions options;
    options.persistSession = false;
    auto identity = std::make_shared<platform::EmbeddedIdentityService>(options);
    auto preferences = std::make_shared<platform::MemoryPreferences>();
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseAuthInstanceProvider.overrideWithValue(
        std::static_pointer_cast<platform::IdentityService>(identity)));
    overrides.push_back(auth::authPreferencesProvider.overrideWithValue(
        std::static_pointer_cast<platform::Preferences>(preferences)));
    // The application's checked store, behind a fault decorator the test may switch on.
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWith(
        [this](providers::Ref &ref) -> std::shared_ptr<platform::DocumentStore> {
            auto store = std::make_shared<platform::FaultyDocumentStore>(
                platform::AuthorizedDocumentStore::defaultApp(ref.watch(saas::cloudAccessControlProvider)));
            // The factory runs inside the container, so faults is set only once the store has been
            // built, and a later sign-in's factory points it at the new decorator.
            faults = store;
            return store;
        }));
    // The entries are copied, so extraOverrides keeps them and they also apply to later sign-ins
    // of the same test until it clears them.
    for (auto &extra : extraOverrides) {
        overrides.push_back(extra);
    }
    container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
    auto &notifier = container->read(auth::authProvider.notifier());
    // The restore has to end before signIn is called, so that the two do not overlap. EXPECT is
    // used in this function because the ASSERT macros need a void return type.
    EXPECT_TRUE(waitUntil([&] { return notifier.restoreCompleted(); }, 10000));
    // signIn gives back a text when it refuses and an empty optional when it succeeds.
    const auto refused = QCoro::waitFor(notifier.signIn(email, password));
    EXPECT_FALSE(refused.has_value()) << refused.value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return container->read(auth::authProvider).userOrNull() != nullptr; }, 10000));
    return *container;
}

providers::ProviderContainer &HrScreensTest::signIn(HrRole role)
{
    signInEmail(emails[role], passwords[role]);
    if (role == HrRole::schoolAdmin) {
        uids[role] = container->read(auth::authProvider).userOrNull()->uid;
    }
    return *container;
}

void HrScreensTest::put(const QString &path, const Json &data)
{
    // Laid down as the back end's seeding writer: a record desks hold copies of takes no blind write.
    platform::WriteBatch batch;
    batch.replace(path, data, QStringLiteral("seeding"));
    const auto written = QCoro::waitFor(documents->commit(std::move(batch)));
    // A failed assertion leaves only put; the caller runs on with the failure recorded.
    ASSERT_TRUE(written.has_value()) << path.toStdString() << ": " << written.error().toString().toStdString();
}
std::optional<Json> HrScreensTest::doc(const QString &path)
{
    const auto read = QCoro::waitFor(documents->get(path));
    // A failed read and a missing document both come back as nullopt, so a test cannot tell them
    // apart here.
    if (!read || !read->exists) {
        return std::nullopt;
    }
    return read->data;
}
std::vector<platform::DocumentSnapshot> HrScreensTest::docsOfSchool(const char *collection)
{
    const auto snapshot = QCoro::waitFor(documents->runQuery(
        platform::Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString()))));
    EXPECT_TRUE(snapshot.has_value());
    // A failed query is recorded as a test failure and then answered with an empty list, so the
    // caller can still iterate.
    return snapshot ? snapshot->docs : std::vector<platform::DocumentSnapshot> {};
}

hr::HrEmployee HrScreensTest::employee(const QString &id, const QString &first, const QString &last,
                                       const QString &department, const QString &designation)
{
    hr::HrEmployee e;
    e.id = id;
    e.schoolId = schoolId;
    e.employeeCode = QStringLiteral("E-") + id;
    e.firstName = first;
    e.lastName = last;
    e.department = department;
    e.designation = designation;
    e.status = hr::EmployeeStatus::active;
    e.joiningDate = QDateTime(QDate(2025, 4, 5), QTime(9, 0));
    e.joiningChecklist = hr::joiningChecklistKeys().empty();
    e.relievingChecklist = hr::relievingChecklistKeys().empty();
    return e;
}
void HrScreensTest::putEmployee(const hr::HrEmployee &e)
{
    put(QStringLiteral("hr_employees/") + e.id, e.toFirestore());
}
void HrScreensTest::putBalance(const QString &employeeId, double casual, double medical, double earned)
{
    // Leave types other than the three set below keep their standing allowance.
    hr::LeaveBalance b = hr::LeaveBalance::standingAllowance(employeeId);
    b.casual = casual;
    b.medical = medical;
    b.earned = earned;
    put(QStringLiteral("hr_leave_balances/") + employeeId, b.toMap());
}

QString HrScreensTest::toastText()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (auto *toast : top->findChildren<presentation::Toast *>()) {
            // isHidden() looks at the toast's own state, so a toast that was shown inside a window
            // not on screen still counts. The first one found wins.
            if (!toast->isHidden()) {
                return toast->text();
            }
        }
    }
    return {};
}
void HrScreensTest::clearToasts()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (auto *toast : top->findChildren<presentation::Toast *>()) {
            // Call this before repeating an action: an earlier toast with the same text would
            // satisfy toastSays at once.
            toast->hide();
        }
    }
}
bool HrScreensTest::toastSays(const QString &text, int timeoutMs)
{
    return waitUntil([&] { return toastText() == text; }, timeoutMs);
}

void HrScreensTest::activate(QWidget *widget)
{
    widget->show();
    widget->activateWindow();
    QApplication::setActiveWindow(widget->window());
    widget->setFocus();
    // The result is not checked: if the window is not active after two seconds, the test simply
    // goes on.
    waitUntil([&] { return widget->window()->isActiveWindow(); }, 2000);
}

} // namespace veltra::test
