// The fee desk's and the payment desk's screens, offscreen, over the embedded back end and the local store.
#include "core/cache/app_cache.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "core/presentation/form_view.h"
#include "core/presentation/toast.h"
#include "core/sync/synced_table_provider.h"
#include "features/accounting/data/accounting_posting_service.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/providers.h"
#include "features/payments/data/payment_service.h"
#include "fee_fixture.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "core/theme/app_theme.h"
#include "features/fees/presentation/fee_providers.h"
#include "features/fees/presentation/fee_receipt_document.h"
#include "features/fees/presentation/fee_receipt_screen.h"
#include "features/fees/presentation/fee_screens.h"
#include "features/payments/presentation/payment_providers.h"
#include "features/payments/presentation/payment_screens.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_providers.h"
#include "payment_gateway_double/payment_gateway_double.h"
#include "support/gallery_themes.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/printing.h"
#include "veltra/platform/standard_folders.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QAbstractButton>
#include <QScreen>
#include <QComboBox>
#include <QImage>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <ZXing/ReadBarcode.h>

using namespace veltra;
using namespace veltra::fees;
using namespace veltra::test;

namespace {

// Joins the embedded back end, a gateway double and a provider container whose overrides lead the
// screens to them. A test opens a screen with open(), drives it through its methods or its named
// child widgets, and waits with waitUntil because the providers and services answer
// asynchronously. Results are checked on the screen with cell() and toast(), and in the store with
// doc() and cloudDocs().
class FeeScreensTest : public FeeBackendTest
{
protected:
    // The base's SetUp runs first, since the overrides hand out its store and build services from
    // it. The gateway is started before anything can ask for its address. signIn comes last
    // because it writes into the container, and a container exists only after the overrides are
    // complete.
    void SetUp() override
    {
        FeeBackendTest::SetUp();
        ASSERT_TRUE(gateway.start());
        put(QStringLiteral("schools/s1"), Json {{"schoolName", "Green Valley Public School"}});
        // The platform's settings take Razorpay and UPI (the school has none of its own yet).
        put(QStringLiteral("payment_config/global"),
            Json {{"razorpayEnabled", true}, {"stripeEnabled", true}, {"upiEnabled", true}});
        put(QStringLiteral("classes/c5"), Json {{"schoolId", "s1"}, {"name", "Class 5"}});
        put(QStringLiteral("sections/c5a"), Json {{"schoolId", "s1"}, {"classId", "c5"}, {"name", "A"}});
        // The one student the tests of this class start with. "Asha Verma (ADM-2025-042)" and
        // "Class 5 - A" on the screens are put together from this document and the class and
        // section above. Another student of c5 stored here would also change the count that the
        // raising test expects.
        put(QStringLiteral("students/st1"), Json {{"schoolId", "s1"}, {"firstName", "Asha"}, {"lastName", "Verma"},
                                                  {"admissionNumber", "ADM-2025-042"}, {"classId", "c5"},
                                                  {"sectionId", "c5a"}, {"active", true}});
        std::vector<providers::Override> overrides;
        // The store is turned into a pointer to its base type by hand, because overrideWithValue
        // needs the exact type of the provider. The tests keep the fuller type in `cloud`, with
        // which some of them make a transaction fail.
        overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
            std::shared_ptr<platform::DocumentStore>(cloud)));
        overrides.push_back(feeRepositoryProvider.overrideWith(
            [this](providers::Ref &) -> std::shared_ptr<FeeRepository> { return hybridRepository(); }));
        overrides.push_back(feeCollectionServiceProvider.overrideWith(
            [this](providers::Ref &) { return std::make_shared<FeeCollectionService>(service()); }));
        // The body runs when the service is first read and not here, so the gateway's address is
        // taken from a running double. Razorpay and Stripe both talk to that one double; the
        // settings object is reused, and only the keys are changed between the two. UPI gets just
        // its payee address, no settings and no network.
        overrides.push_back(payment::paymentServiceProvider.overrideWith([this](providers::Ref &) {
            payment::GatewaySettings s;
            s.baseUrl = gateway.baseUrl();
            s.publicKey = QStringLiteral("rzp_key");
            s.secret = QStringLiteral("rzp_secret");
            s.timeLimit = std::chrono::milliseconds(2000);
            payment::PaymentService::Collaborators c;
            c.documents = cloud;
            c.collection = std::make_shared<FeeCollectionService>(service());
            c.gateways[payment::PaymentProviderType::razorpay] = payment::makeRazorpayGateway(s, network);
            s.publicKey = QStringLiteral("pk_test");
            s.secret = QStringLiteral("sk_test");
            c.gateways[payment::PaymentProviderType::stripe] = payment::makeStripeGateway(s, network);
            c.gateways[payment::PaymentProviderType::upi] = payment::makeUpiGateway(QStringLiteral("school@upi"));
            // The actor is looked up at each call and not copied, so a later signIn also changes
            // what an already built service permits.
            c.actor = [this] { return actor; };
            return std::make_shared<payment::PaymentService>(std::move(c));
        }));
        overrides.push_back(structure::academicYearListProvider.overrideWith(
            [](providers::Ref &) -> QCoro::Task<std::vector<structure::AcademicYear>> {
                structure::AcademicYear current;
                current.name = QStringLiteral("2025-2026");
                current.active = true;
                structure::AcademicYear earlier;
                earlier.name = QStringLiteral("2024-2025");
                earlier.active = false;
                // The earlier, inactive session is put first on purpose of the order checks: the
                // year lists are expected to start with 2025-2026, which they can do only by
                // ordering the sessions themselves.
                co_return std::vector<structure::AcademicYear> {earlier, current};
            }));
        // Class c5 is the only one known here. A structure of another class, such as c9 in a later
        // test, therefore has no name to show.
        overrides.push_back(structure::classListProvider.overrideWith(
            [](providers::Ref &) -> QCoro::Task<std::vector<structure::ClassEntity>> {
                structure::ClassEntity c;
                c.id = QStringLiteral("c5");
                c.name = QStringLiteral("Class 5");
                co_return std::vector<structure::ClassEntity> {c};
            }));
        overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
        // The notifier gets no collaborators, because signIn sets its state directly and no real
        // sign-in takes place. Calling anything on it that needs those collaborators is outside
        // what this fixture supports.
        overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        }));
        container = std::make_unique<providers::ProviderContainer>(std::move(overrides));
        // The desk's collection services tell this container of their changes, as the program's do.
        feeChanged = feeRecordsChangedNotifier(*container);
        signIn(auth::UserRole::accountant);
    }
    // The order matters. The screens hold a reference to the container, so the screen goes first;
    // the container's overrides use the store and the services of the base, so it goes before the
    // base is taken down.
    void TearDown() override
    {
        screen.reset();
        container.reset();
        FeeBackendTest::TearDown();
    }

    // Who is signed in is kept in two places, and this keeps them in step: the screens read the
    // auth state from the container, the services ask `actor`. The uid stays "acc1" whatever the
    // role is, so a test that looks for the user in a stored record finds the same id for an
    // administrator.
    void signIn(auth::UserRole role)
    {
        auth::AppUser user;
        user.uid = QStringLiteral("acc1");
        user.email = QStringLiteral("meena@school.in");
        user.firstName = QStringLiteral("Meena");
        user.lastName = QStringLiteral("Iyer");
        user.role = role;
        user.schoolId = QStringLiteral("s1");
        const auto state = auth::AuthState::authenticated(user);
        container->read(auth::authProvider.notifier()).setState(state);
        actor = resolveFeeActor(state, QStringLiteral("s1"));
    }

    // Takes ownership of the widget and deletes the screen opened before, so pointers to the
    // earlier screen or its children are dead after this call. The new screen is already built
    // when the old one goes. child() and toast() look in the screen opened last. Tests that need
    // several screens at once hold them in their own pointers instead.
    template<typename W> W *open(W *widget)
    {
        screen.reset(widget);
        screen->resize(1100, 760);
        screen->show();
        return widget;
    }
    // Finds a widget of the open screen by its object name and type; null when there is none, so a
    // renamed widget shows as a null pointer at the place of use.
    template<typename T> T *child(const QString &name) { return screen->findChild<T *>(name); }
    // Searches from the window and not from the screen itself, as a toast may be placed beside the
    // screen. With several toasts the last one found counts, and without any the text is empty, so
    // waiting for a given text also works before the first toast appears.
    QString toast()
    {
        const auto toasts = screen->window()->findChildren<presentation::Toast *>();
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }
    // Reads the source model, so the row is counted before any search or sorting in the view. To
    // see what a search leaves, the tests ask the view's own model instead.
    static QString cell(presentation::DataList *list, int row, int column)
    {
        auto *model = list->sourceModel();
        return model->data(model->index(row, column)).toString();
    }
    // A dialog's texts, a line each.
    static QString textsOf(QDialog *dialog)
    {
        QString texts;
        for (auto *label : dialog->findChildren<QLabel *>()) {
            texts += label->text() + QLatin1Char('\n');
        }
        return texts;
    }
    // Declines every dialog, adding what it said to `asked`.
    static FeeDialogRunner declining(QString &asked)
    {
        // The runner stands in for showing a dialog: it gets the dialog and returns whether it was
        // confirmed. It keeps a reference to `asked`, so that string must live as long as the
        // screen may still open dialogs.
        return [&asked](QDialog *dialog) {
            asked += textsOf(dialog);
            return false;
        };
    }
    // Confirms the question about a collection above what is now due, and nothing else.
    static bool confirmingAboveDue(QDialog *dialog) { return dialog->objectName() == QStringLiteral("feeAboveDueConfirm"); }
    // Accepts a dialog after `fill` has set its fields.
    static FeeDialogRunner accepting(std::function<void(QDialog *)> fill)
    {
        // `fill` is copied into the runner, since the runner is called after this function has
        // returned.
        return [fill](QDialog *dialog) {
            fill(dialog);
            return true;
        };
    }
    static void type(QDialog *dialog, const char *label, const QString &text)
    {
        for (auto *field : dialog->findChildren<presentation::VeltraTextField *>()) {
            if (field->label() == QString::fromUtf8(label)) {
                field->setText(text);
                return;
            }
        }
        ADD_FAILURE() << "no field " << label;
    }
    // The structure "fs1" of the ledgers storedLedger makes, falling due on `due` when given.
    void storedStructure(std::optional<QDate> due)
    {
        // Tuition is 10000, the total that the late fee tests give their ledgers. Without a due
        // date the structure leaves the ledger undated, which the workflow screen treats
        // differently from a dated one.
        FeeStructure structure;
        structure.id = QStringLiteral("fs1");
        structure.schoolId = QStringLiteral("s1");
        structure.academicYear = QStringLiteral("2025-2026");
        structure.classId = QStringLiteral("c5");
        structure.tuitionFee = rs(10000);
        structure.dueDate = due;
        put(QStringLiteral("fee_structures/fs1"), structure.toJson());
    }
    // Reads the embedded store directly and not through `cloud`, on which the tests set their
    // transaction faults. A missing document and a failed read both come back as an empty Json, so
    // is_object() tells whether something is stored.
    Json doc(const QString &path)
    {
        auto read = run(embedded->get(path));
        return read && read->exists ? read->data : Json();
    }

    tools::PaymentGatewayDouble gateway;
    // Shared by the two gateways that talk to the double. It is declared before the container and
    // so outlives it, and with it the payment service that the container holds.
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<QWidget> screen;
    // The routes that screens asked to open, in order. Nothing is really opened; a test that
    // passes no callback leaves the list untouched.
    QStringList pushed;
};

} // namespace

TEST_F(FeeScreensTest, OverviewShowsTheYearsFiguresAndDashesForWhatIsNotKnown)
{
    // st1 owes 10000 and st2 has paid all of its 4000, hence one defaulter. Today's collection is
    // still 0.00, because the 4000 stands on the ledger without a payment document, and the day's
    // figure is taken from payments.
    storedLedger(QStringLiteral("st1"), 10000);
    storedLedger(QStringLiteral("st2"), 4000, 4000);
    auto *overview = open(new FeeDashboardScreen(*container, [this](const QString &to) { pushed << to; }));
    ASSERT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b910,000.00"); }));
    EXPECT_EQ(overview->years()->year(), QStringLiteral("2025-2026"));
    EXPECT_EQ(overview->figure(QStringLiteral("Defaulters")), QStringLiteral("1"));
    EXPECT_EQ(overview->figure(QStringLiteral("Today's Collection")), QString::fromUtf8("\u20b90.00"));

    // Offline the figures of the day, the month and the defaulters are not known.
    setOnline(false);
    // The dash for the defaulters appears once the offline answer is in. The second wait makes
    // sure that Total Pending shows a figure, since the offline map does carry that one.
    overview->reload();
    ASSERT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Defaulters")) == QString::fromUtf8("\u2014"); }));
    ASSERT_TRUE(waitUntil([&] { return !overview->figure(QStringLiteral("Total Pending")).startsWith(QString::fromUtf8("\u2014")); }));
    EXPECT_EQ(overview->figure(QStringLiteral("Today's Collection")), QString::fromUtf8("\u2014"));
    EXPECT_EQ(overview->figure(QStringLiteral("Monthly Collection")), QString::fromUtf8("\u2014"));

    // Nobody signed in: nothing is known.
    container->read(auth::authProvider.notifier()).setState(auth::AuthState::unauthenticated());
    // No wait follows this reload. With nobody signed in there is nothing to ask for, so the dash
    // has to be there as soon as reload() returns, and the links to the other screens stay in
    // place.
    overview->reload();
    EXPECT_EQ(overview->figure(QStringLiteral("Total Pending")), QString::fromUtf8("\u2014"));
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("feeLink:Accounting & Ledger")), nullptr);
}

// A payment taken on one screen reaches the other fee screens on show, and the overview's cached figures,
// without anybody refreshing them.
TEST_F(FeeScreensTest, ACollectionShowsOnTheOtherFeeScreensAndMovesTheOverviewWithoutARefresh)
{
    // The cache has to be in place before the first screen reads, as the point is that a
    // collection moves figures which would otherwise be answered from the cache.
    figures = std::make_shared<cache::AppCache>(std::make_shared<cache::MemoryCache>());
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    // These three are held by their own pointers and not by open(), which would delete each as the
    // next one opens. They have to be alive together with the collection form to be told of its
    // payment.
    std::unique_ptr<FeeDashboardScreen> overview(new FeeDashboardScreen(*container, {}));
    std::unique_ptr<StudentFeesListScreen> ledgers(new StudentFeesListScreen(*container, {}));
    std::unique_ptr<StudentFeeLedgerScreen> page(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {}, {}));
    ASSERT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b92,000.00"); }));
    ASSERT_TRUE(waitUntil([&] { return ledgers->ledgers().size() == 1 && page->summaryText().contains(QStringLiteral("Pending")); }));
    // The overview's figures are now cached for the year.
    overview->reload();
    ASSERT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b92,000.00"); }));

    auto *form = open(new FeeCollectionScreen(*container, ledger.id, {}));
    child<presentation::VeltraTextField>(QStringLiteral("feeCollectionAmount"))->setText(QStringLiteral("750"));
    form->save();
    ASSERT_TRUE(waitUntil([&] { return !form->issuedReceipt().isEmpty(); }));

    EXPECT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b91,250.00"); }))
        << overview->figure(QStringLiteral("Total Pending")).toStdString();
    // 2000 - 750 leaves 1250 pending, and the 750 is today's whole collection. This line does not
    // wait, as the figures of one answer are shown together and the pending figure has just been
    // waited for.
    EXPECT_EQ(overview->figure(QStringLiteral("Today's Collection")), QString::fromUtf8("\u20b9750.00"));
    EXPECT_TRUE(waitUntil([&] { return ledgers->ledgers().size() == 1 && ledgers->ledgers().front().paidAmount == rs(750); }));
    EXPECT_TRUE(waitUntil([&] { return page->paymentList().size() == 1; }));
    EXPECT_TRUE(page->summaryText().contains(QString::fromUtf8("Paid Amount: \u20b9750.00"))) << page->summaryText().toStdString();

    // A concession through the workflow moves them again.
    auto *flow = open(new FeeCollectionWorkflowScreen(*container, {}));
    ASSERT_TRUE(waitUntil([&] { return child<QComboBox>(QStringLiteral("feeYear"))->currentText() == "2025-2026"; }));
    flow->loadLedgers();
    ASSERT_TRUE(waitUntil([&] { return flow->ledgerChoice()->count() == 1 && !flow->busy(); }));
    // The 10 is read as a percentage by applyConcession, where collect() would read the same field
    // as rupees. It is taken from the total and not from what is still due: 10 % of 2000 is 200,
    // so 1250 becomes 1050 and not 1125.
    child<presentation::VeltraTextField>(QStringLiteral("feeWorkflowAmount"))->setText(QStringLiteral("10"));
    flow->applyConcession();
    EXPECT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b91,050.00"); }))
        << overview->figure(QStringLiteral("Total Pending")).toStdString();
    EXPECT_TRUE(waitUntil([&] { return flow->ledgerChoice()->itemText(0).contains(QString::fromUtf8("\u20b91,050.00")); }))
        << flow->ledgerChoice()->itemText(0).toStdString();
}

// Another desk collects: this desk's overview cards (cached for the year) and its open Record Payment form follow
// once its synchronisation has written the fee table, as the ledger list does, without a Refresh.
TEST_F(FeeScreensTest, AnotherDesksPaymentMovesTheOverviewCardsAndTheOpenRecordPaymentForm)
{
    // With the year's figures cached, a reread that went through the cache would still say 2000.
    // The test thus shows that the written fee table makes the cards let go of their cached
    // answer.
    figures = std::make_shared<cache::AppCache>(std::make_shared<cache::MemoryCache>());
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    std::unique_ptr<FeeDashboardScreen> overview(new FeeDashboardScreen(*container, {}));
    ASSERT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b92,000.00"); }));
    // Read again, so that the year's figures are cached.
    overview->reload();
    ASSERT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b92,000.00"); }));
    auto *form = open(new FeeCollectionScreen(*container, ledger.id, {}));
    ASSERT_TRUE(waitUntil([&] { return form->ledgerLine().contains(QString::fromUtf8("\u20b92,000.00 pending of")); }))
        << form->ledgerLine().toStdString();

    // The other desk: its own local store and cache (none here), and it tells this desk nothing; this desk
    // learns of it from its synchronisation, which writes its fee table.
    FeeCollectionService::Collaborators elsewhere;
    elsewhere.documents = cloud;
    elsewhere.ledger = posting;
    elsewhere.audit = audit;
    elsewhere.actor = [this] { return actor; };
    elsewhere.online = [] { return true; };
    // This service shares the cloud, the books and the audit with the desk under test, and nothing
    // else. It gets no local store, no cache and no way to announce a change, so its payments
    // reach the screens only through what follows.
    FeeCollectionService otherDesk(std::move(elsewhere));
    ASSERT_TRUE(run(otherDesk.collectPayment(ledger, rs(750), QStringLiteral("Cash"), QString())).has_value());
    // Stands for the end of a synchronisation that wrote the fee table. Both the overview and the
    // open form follow it: 2000 - 750 = 1250 pending, while the form keeps naming the whole 2000
    // beside it.
    sync::noteSyncedTables(*container, {database::LocalEntityType::fee});
    EXPECT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b91,250.00"); }))
        << overview->figure(QStringLiteral("Total Pending")).toStdString();
    EXPECT_EQ(overview->figure(QStringLiteral("Today's Collection")), QString::fromUtf8("\u20b9750.00"));
    EXPECT_TRUE(waitUntil([&] {
        return form->ledgerLine().endsWith(QString::fromUtf8("\u20b91,250.00 pending of \u20b92,000.00"));
    })) << form->ledgerLine().toStdString();

    // Refresh reads the figures anew too.
    ASSERT_TRUE(run(otherDesk.collectPayment(ledger, rs(250), QStringLiteral("Cash"), QString())).has_value());
    // No written table is announced after this second payment, so reload() alone has to get past
    // the cache. 1250 - 250 leaves 1000.
    overview->reload();
    EXPECT_TRUE(waitUntil([&] { return overview->figure(QStringLiteral("Total Pending")) == QString::fromUtf8("\u20b91,000.00"); }))
        << overview->figure(QStringLiteral("Total Pending")).toStdString();
}

// The late fee runs from the due date of the ledger or its structure, never from a date made up from today:
// pressing "Apply late fee" on two days charges the one lateness once. A ledger without a due date is
// charged only after one is chosen on purpose, and the ledger keeps it.
TEST_F(FeeScreensTest, TheLateFeeRunsFromTheStoredDueDateSoTwoDaysChargeItOnce)
{
    storedStructure(QDate(2025, 1, 31));
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 10000);
    FeeLedger undated = storedLedger(QStringLiteral("st2"), 10000);
    // The stored ledger is written again with a structure id that matches no document. Its due
    // date then cannot be found on the ledger or through a structure, which is the case charged on
    // purpose further down.
    undated.feeStructureId = QStringLiteral("fs-none");
    put(QStringLiteral("fee_ledgers/") + undated.id, undated.toJson());
    // Opens a fresh workflow screen, waits for the session, loads the ledgers and selects one. The
    // wait for the ledger in the list and for the idle flow comes before selectLedger, because a
    // ledger that is not listed yet cannot be chosen. The screen from an earlier call is deleted
    // by open(), so an older `flow` must be replaced by the returned one.
    const auto pressOn = [&](const QString &ledgerId) {
        auto *flow = open(new FeeCollectionWorkflowScreen(*container, {}));
        EXPECT_TRUE(waitUntil([&] { return child<QComboBox>(QStringLiteral("feeYear"))->currentText() == "2025-2026"; }));
        flow->loadLedgers();
        EXPECT_TRUE(waitUntil([&] { return flow->ledgerChoice()->findData(ledgerId) >= 0 && !flow->busy(); }));
        flow->selectLedger(ledgerId);
        return flow;
    };
    // Reads the fine from the stored ledger and not from the message on screen, which names what
    // the last press added and not the sum.
    const auto fineOf = [&](const QString &id) { return FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + id)).fineApplied; };

    auto *flow = pressOn(ledger.id);
    // The date shown is the structure's. It is disabled, so a press charges by the stored date
    // unless someone asks to change it. From 31 January to 5 March are 33 days; less the seven
    // days of grace, 26 count.
    ASSERT_TRUE(waitUntil([&] { return flow->dueDate()->date() == QDate(2025, 1, 31); }));
    EXPECT_FALSE(flow->dueDate()->isEnabled());
    flow->applyLateFee();
    // 50 + 26 days past the seven days' grace at 0.1 % of 10000.
    ASSERT_TRUE(waitUntil([&] { return flow->message() == QString::fromUtf8("Late fee applied: \u20b9310.00"); }))
        << flow->message().toStdString();

    // One day in microseconds. The LL suffix makes the product 64 bits wide from the start;
    // 86,400,000,000 does not fit in a 32-bit int.
    clock->advanceMicros(24LL * 3600 * 1000 * 1000);
    flow = pressOn(ledger.id);
    ASSERT_TRUE(waitUntil([&] { return flow->dueDate()->date() == QDate(2025, 1, 31); }));
    flow->applyLateFee();
    // Only the day's growth of the same late fee.
    ASSERT_TRUE(waitUntil([&] { return flow->message() == QString::fromUtf8("Late fee applied: \u20b910.00"); }))
        << flow->message().toStdString();
    // There is still one late fee document after two presses: the second press raised it from 310
    // to 320 instead of adding a second charge of 320, and the ledger's fine agrees.
    EXPECT_EQ(cloudDocs("fee_late_fees").size(), 1u);
    EXPECT_EQ(fineOf(ledger.id), rs(320));

    // No due date anywhere: nothing is charged until one is chosen on purpose.
    flow = pressOn(undated.id);
    ASSERT_TRUE(waitUntil([&] { return flow->ledgerChoice()->currentData().toString() == undated.id; }));
    flow->applyLateFee();
    ASSERT_TRUE(waitUntil([&] { return flow->message().startsWith(QStringLiteral("This ledger has no due date")); }))
        << flow->message().toStdString();
    // The count is still one, so the press without a due date charged nothing and only explained
    // itself. The tick below opens the date field, and the date chosen there is then written to
    // the ledger.
    EXPECT_EQ(cloudDocs("fee_late_fees").size(), 1u);
    flow->changeDueDate()->setChecked(true);
    EXPECT_TRUE(flow->dueDate()->isEnabled());
    flow->dueDate()->setDate(QDate(2025, 2, 20));
    flow->applyLateFee();
    ASSERT_TRUE(waitUntil([&] { return flow->message().startsWith(QStringLiteral("Late fee applied")); }))
        << flow->message().toStdString();
    EXPECT_EQ(doc(QStringLiteral("fee_ledgers/") + undated.id).value("dueDate", std::string()), "2025-02-20");
    // The screen is opened afresh to show that the chosen date is now read from the stored ledger
    // and did not just remain in the field.
    flow = pressOn(undated.id);
    EXPECT_TRUE(waitUntil([&] { return flow->dueDate()->date() == QDate(2025, 2, 20); }));
}

// The program's own collection service (not a test's) tells the container's read providers of a collection.
TEST_F(FeeScreensTest, TheProgramsCollectionServiceTellsTheReadProvidersOfItsChanges)
{
    // The program's posting service posts to the program's own back end, not to this test's.
    checkBooks = false;
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    // Neither the repository nor the collection service is overridden here, unlike in SetUp, so
    // the program's own wiring is built. The store, the school and the sign-in are replaced, as
    // they would otherwise reach outside the test.
    std::vector<providers::Override> overrides;
    overrides.push_back(saas::firebaseFirestoreInstanceProvider.overrideWithValue(
        std::shared_ptr<platform::DocumentStore>(cloud)));
    overrides.push_back(auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("s1"))));
    overrides.push_back(auth::authProvider.overrideWith([](providers::Ref &) {
        return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
    }));
    providers::ProviderContainer program(std::move(overrides));
    auth::AppUser user;
    user.uid = QStringLiteral("acc1");
    user.role = auth::UserRole::accountant;
    user.schoolId = QStringLiteral("s1");
    program.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    // The counter is read before the service so that a later value can be compared with it. One
    // collection must raise it by exactly one: no change would leave the screens stale, and two
    // would make them read twice.
    const quint64 before = program.read(feeRecordsRevisionProvider);
    auto service = program.read(feeCollectionServiceProvider);
    const auto paid = run(service->collectPayment(ledger, rs(500), QStringLiteral("Cash"), {}));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    EXPECT_EQ(program.read(feeRecordsRevisionProvider), before + 1);
}

// On the smallest window the program allows (1200x700) the fee structure's form fits the screen: its fields
// scroll, Save and Cancel stay on screen, and Save saves.
TEST_F(FeeScreensTest, TheStructureFormIsSavedOnTheSmallestWindow)
{
    auto *list = open(new FeeStructureListScreen(*container));
    screen->resize(1200, 700);
    ASSERT_TRUE(waitUntil([&] { return list->list()->state() != presentation::DataList::State::loading; }));
    bool onScreen = false;
    // addStructure() calls this runner in place of showing the dialog. The dialog has to be shown
    // and the events processed first, or the positions measured below would not yet be the
    // laid-out ones.
    list->setDialogRunner([&](QDialog *dialog) {
        dialog->show();
        QCoreApplication::processEvents();
        const QRect free = dialog->screen()->availableGeometry();
        // Looks for a visible button by its text and says whether it lies within the screen's free
        // height and inside the dialog. A button that is missing or hidden counts as not shown.
        const auto shown = [&](const char *text) {
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
                if (button->text() == QLatin1String(text) && button->isVisible()) {
                    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
                    // On the screen's free height (the test screen is narrower than any office's) and inside the dialog.
                    return at.top() >= free.top() && at.bottom() <= free.bottom()
                        && QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size()).contains(at);
                }
            }
            return false;
        };
        // The frame is measured and not just the content, so the title bar must be on the screen
        // as well. Widths are left out of the comparison with the screen.
        onScreen = dialog->frameGeometry().top() >= free.top() && dialog->frameGeometry().bottom() <= free.bottom()
            && shown("Save") && shown("Cancel");
        dialog->findChild<QComboBox *>(QStringLiteral("feeStructureClass"))->setCurrentIndex(0);
        type(dialog, "Tuition fee", QStringLiteral("24000"));
        // submit() is what Save does, and it accepts the dialog if the form is valid. The result
        // is returned to the screen, which stores the structure when it is true.
        dialog->findChild<presentation::FormView *>()->submit();
        return dialog->result() == QDialog::Accepted;
    });
    list->addStructure();
    EXPECT_TRUE(onScreen);
    ASSERT_TRUE(waitUntil([&] { return list->structures().size() == 1; }));
    EXPECT_EQ(list->structures().front().tuitionFee, Money::fromRupees(24000));
}

TEST_F(FeeScreensTest, StructuresAreAddedWithTheirHeadsAndRaiseTheClassLedgers)
{
    // A structure without any fee heads for a class that the class list does not have. It covers
    // the dash in place of the class and a total of 0.00.
    FeeStructure empty;
    empty.id = QStringLiteral("s1_2025-2026_c9");
    empty.schoolId = QStringLiteral("s1");
    empty.academicYear = QStringLiteral("2025-2026");
    empty.classId = QStringLiteral("c9");
    put(QStringLiteral("fee_structures/") + empty.id, empty.toJson());
    auto *list = open(new FeeStructureListScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return list->structures().size() == 1; }));
    // A class this desk does not hold reads as a dash, never as its id.
    EXPECT_EQ(cell(list->list(), 0, 0), QString::fromUtf8("\u2014"));
    EXPECT_EQ(cell(list->list(), 0, 3), QString::fromUtf8("\u20b90.00"));

    // The form saves only what it accepts: no amount below 0.
    list->setDialogRunner([](QDialog *dialog) {
        auto *form = dialog->findChild<presentation::FormView *>();
        auto *klass = dialog->findChild<QComboBox *>(QStringLiteral("feeStructureClass"));
        EXPECT_EQ(klass->itemText(0), QStringLiteral("Class 5"));
        EXPECT_FALSE(klass->isEditable());
        klass->setCurrentIndex(0);
        // The year is one of the school's sessions, the current one first, never typed.
        auto *year = dialog->findChild<QComboBox *>(QStringLiteral("feeStructureYear"));
        EXPECT_NE(year, nullptr);
        if (year) {
            EXPECT_FALSE(year->isEditable());
            QStringList offered;
            for (int i = 0; i < year->count(); ++i) {
                offered << year->itemText(i);
            }
            EXPECT_EQ(offered, (QStringList {QStringLiteral("2025-2026"), QStringLiteral("2024-2025")}));
            EXPECT_EQ(year->currentText(), QStringLiteral("2025-2026"));
        }
        // A refused submit leaves the dialog open with its result still at Rejected, the value a
        // QDialog starts with. The same dialog then takes valid amounts, so a refusal must not
        // block a corrected form.
        type(dialog, "Tuition fee", QStringLiteral("-1"));
        form->submit();
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        type(dialog, "Tuition fee", QStringLiteral("12000"));
        type(dialog, "Examination fee", QStringLiteral("1500.5"));
        dialog->findChild<QDateEdit *>(QStringLiteral("feeStructureDueDate"))->setDate(QDate(2025, 4, 10));
        form->submit();
        return dialog->result() == QDialog::Accepted;
    });
    list->addStructure();
    ASSERT_TRUE(waitUntil([&] { return list->structures().size() == 2; }));
    // The place of the new structure in the list is not assumed; it is found by its class. Its id
    // is made of school, session and class, and its total is 12000 + 1500.5 = 13500.5.
    const auto added = std::find_if(list->structures().begin(), list->structures().end(),
                                    [](const FeeStructure &s) { return s.classId == QStringLiteral("c5"); });
    ASSERT_NE(added, list->structures().end());
    EXPECT_EQ(added->id, QStringLiteral("s1_2025-2026_c5"));
    EXPECT_EQ(added->tuitionFee, rs(12000));
    EXPECT_EQ(added->total(), rs(13500.5));
    EXPECT_EQ(added->dueDate, QDate(2025, 4, 10));

    // Raising asks first, naming the class by its name; a refusal raises nothing.
    int asked = 0;
    QString question;
    list->setDialogRunner([&asked, &question](QDialog *dialog) {
        ++asked;
        question += textsOf(dialog);
        // The first question is declined and the second confirmed, as `asked` has just been raised
        // to 1 or 2. One runner thus covers both answers to the same question.
        return dialog->objectName() == QStringLiteral("feeRaiseConfirm") && asked > 1;
    });
    // Selects the row of c5, wherever it stands, since raising acts on the selected structure.
    for (int row = 0; row < 2; ++row) {
        if (list->structures()[size_t(row)].classId == QStringLiteral("c5")) {
            list->list()->view()->selectRow(row);
        }
    }
    list->raiseSelected();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(question.contains(QStringLiteral("Every active student of Class 5 without a ledger for 2025-2026")))
        << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("c5 "))) << question.toStdString();
    auto repository = hybridRepository();
    // After the declined question no ledger exists for the session. The second press raises one,
    // for st1, the single student SetUp puts into c5.
    EXPECT_TRUE(run(repository->getStudentLedgers(QStringLiteral("s1"), QStringLiteral("2025-2026")))->empty());
    list->raiseSelected();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("1 ledger raised"); })) << toast().toStdString();
    const auto raised = run(repository->getStudentLedgers(QStringLiteral("s1"), QStringLiteral("2025-2026")));
    ASSERT_EQ(raised->size(), 1u);
    EXPECT_EQ(raised->front().studentId, QStringLiteral("st1"));
    EXPECT_EQ(raised->front().totalAmount, rs(13500.5));
    // The raised ledger falls due with its structure.
    EXPECT_EQ(raised->front().dueDate, QDate(2025, 4, 10));
}

// A structure the list shows opens in the form with its own heads and due date (from its row, or by choosing its
// class and session in "Add structure"): a save that changes one head keeps every other head and the due date.
TEST_F(FeeScreensTest, AListedStructureOpensWithItsValuesAndASaveKeepsWhatWasNotRetyped)
{
    storedStructure(QDate(2025, 1, 31));
    auto *list = open(new FeeStructureListScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return list->structures().size() == 1; }));
    // Reads a field by its label before anything is typed, so it tells what the form was opened
    // with. The text "no field" cannot equal an amount, so a missing label fails the comparison.
    const auto head = [](QDialog *dialog, const char *label) {
        for (auto *field : dialog->findChildren<presentation::VeltraTextField *>()) {
            if (field->label() == QString::fromUtf8(label)) {
                return field->text();
            }
        }
        return QStringLiteral("no field");
    };
    // Both ways into the form must end at the same stored record. The examination fee differs
    // between the rounds, 500 and then 750, so the wait below cannot be met by what the first
    // round saved.
    for (const bool fromRow : {true, false}) {
        SCOPED_TRACE(fromRow ? "opened from its row" : "its class chosen in Add structure");
        QString tuition;
        QDate due;
        list->setDialogRunner([&](QDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("feeStructureClass"))->setCurrentIndex(0);
            tuition = head(dialog, "Tuition fee");
            due = dialog->findChild<QDateEdit *>(QStringLiteral("feeStructureDueDate"))->date();
            type(dialog, "Examination fee", fromRow ? QStringLiteral("500") : QStringLiteral("750"));
            dialog->findChild<presentation::FormView *>()->submit();
            return dialog->result() == QDialog::Accepted;
        });
        if (fromRow) {
            // The signal a double-clicked row gives is sent by hand. The runner is called before
            // it returns, which is why the tuition and the date can be checked right after it.
            emit list->list()->rowActivated(0);
        } else {
            list->addStructure();
        }
        EXPECT_EQ(tuition, QStringLiteral("10000"));
        EXPECT_EQ(due, QDate(2025, 1, 31));
        const Money exam = fromRow ? rs(500) : rs(750);
        ASSERT_TRUE(waitUntil([&] { return !list->structures().empty() && list->structures().front().examinationFee == exam; }))
            << toast().toStdString();
        // Still one structure, and still under the id "fs1". Had the form made an id from school,
        // session and class, the save would have added a second structure for c5 instead of
        // changing the first.
        ASSERT_EQ(list->structures().size(), 1u);
        const FeeStructure saved = FeeStructure::fromJson(doc(QStringLiteral("fee_structures/fs1")));
        EXPECT_EQ(saved.tuitionFee, rs(10000));
        EXPECT_EQ(saved.examinationFee, exam);
        EXPECT_EQ(saved.dueDate, QDate(2025, 1, 31));
    }
}

TEST_F(FeeScreensTest, LedgerListOffersCollectOnlyWhenSomethingIsPendingAndOpensTheLedger)
{
    storedLedger(QStringLiteral("st1"), 2000, 500);
    storedLedger(QStringLiteral("st2"), 1000, 1000);
    auto *list = open(new StudentFeesListScreen(*container, [this](const QString &to) { pushed << to; }));
    ASSERT_TRUE(waitUntil([&] { return list->ledgers().size() == 2; }));
    // Each row is selected, clicked and activated. For st2, who owes nothing, the button is
    // disabled, and Qt ignores click() on a disabled button. That is why the expected routes hold
    // one collection and two ledger pages.
    for (int row = 0; row < 2; ++row) {
        list->select(row);
        const bool pending = list->ledgers()[size_t(row)].pendingAmount.isPositive();
        EXPECT_EQ(list->collectButton()->isEnabled(), pending) << row;
        list->collectButton()->click();
        emit list->list()->rowActivated(row);
    }
    EXPECT_EQ(pushed, (QStringList {QStringLiteral("/dashboard/financials/collection/s1_2025-2026_st1"),
                                    QStringLiteral("/dashboard/financials/ledger/st1"),
                                    QStringLiteral("/dashboard/financials/ledger/st2")}));
}

// The fee desk shows and finds students by name and admission number, never by their record ids; money
// is shown in rupees with Indian grouping.
TEST_F(FeeScreensTest, LedgersAreListedAndFoundByTheStudentsName)
{
    storedLedger(QStringLiteral("st1"), 24000, 500);
    // The wait asks for the list's ready state besides the row count, because the students' names
    // are read separately from the ledgers and the first cell needs them.
    auto *list = open(new StudentFeesListScreen(*container, {}));
    ASSERT_TRUE(waitUntil([&] { return list->ledgers().size() == 1 && list->list()->state() == presentation::DataList::State::ready; }));
    EXPECT_EQ(cell(list->list(), 0, 0), QStringLiteral("Asha Verma (ADM-2025-042)"));
    auto *model = list->list()->sourceModel();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Student"));
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QString::fromUtf8("\u20b924,000.00"));
    // The search finds part of the name in small letters and does not find the record id "st1",
    // although the ledger belongs to that student. The count comes from the view's model, which is
    // the filtered one.
    list->setSearch(QStringLiteral("asha"));
    EXPECT_EQ(list->list()->view()->model()->rowCount(), 1);
    list->setSearch(QStringLiteral("st1"));
    EXPECT_EQ(list->list()->view()->model()->rowCount(), 0);

    auto *flow = open(new FeeCollectionWorkflowScreen(*container, {}));
    ASSERT_TRUE(waitUntil([&] { return child<QComboBox>(QStringLiteral("feeYear"))->currentText() == "2025-2026"; }));
    flow->loadLedgers();
    ASSERT_TRUE(waitUntil([&] { return flow->ledgerChoice()->count() == 1; }));
    EXPECT_TRUE(flow->ledgerChoice()->itemText(0).startsWith(QStringLiteral("Asha Verma (ADM-2025-042)")))
        << flow->ledgerChoice()->itemText(0).toStdString();
}

TEST_F(FeeScreensTest, QuickPaymentCollectsThroughTheServiceAndTheLedgerPageShowsItWithItsReceipt)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    auto *form = open(new FeeCollectionScreen(*container, ledger.id, [this](const QString &to) { pushed << to; }));
    // The first line names the student and the fee, never the ledger's id.
    ASSERT_TRUE(waitUntil([&] { return form->ledgerLine().startsWith(QStringLiteral("Asha Verma")); }))
        << form->ledgerLine().toStdString();
    EXPECT_EQ(form->ledgerLine(), QString::fromUtf8("Asha Verma (ADM-2025-042) \u00b7 Fees 2025-2026 \u00b7 "
                                                    "\u20b92,000.00 pending of \u20b92,000.00"));
    auto *amount = child<presentation::VeltraTextField>(QStringLiteral("feeCollectionAmount"));
    // Each of these is refused before anything is sent, so the toast can be read without waiting:
    // empty, not a number, zero and negative. The store is checked afterwards to hold no payment.
    for (const char *bad : {"", "abc", "0", "-50"}) {
        amount->setText(QString::fromLatin1(bad));
        form->save();
        EXPECT_EQ(toast(), QStringLiteral("Please enter a valid amount")) << bad;
    }
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
    amount->setText(QStringLiteral("750"));
    form->save();
    // The receipt number is set once the collection has been answered, so it marks the end of the
    // saving. The form then asks for the student's ledger page, the single route in `pushed`.
    ASSERT_TRUE(waitUntil([&] { return !form->issuedReceipt().isEmpty(); }));
    EXPECT_EQ(form->issuedReceipt(), QStringLiteral("FEE-20250305-0001"));
    EXPECT_EQ(pushed, QStringList {QStringLiteral("/dashboard/financials/ledger/st1")});
    const auto payments = cloudDocs("fee_payments");
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_EQ(payments[0].data.value("studentId", std::string()), "st1");
    // The receipt document's id is the school and the receipt number, which keeps equal numbers of
    // two schools apart.
    EXPECT_TRUE(doc(QStringLiteral("fee_receipts/s1_FEE-20250305-0001")).is_object());
    EXPECT_TRUE(auditActions().contains(QStringLiteral("fee.collect")));

    std::optional<FeeReceiptData> opened;
    auto *page = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {},
                                                 [&opened](const FeeReceiptData &r) { opened = r; }));
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 1; }));
    // The ledger names the student, never the record's id.
    const auto labels = [page] {
        QStringList texts;
        for (const QLabel *label : page->findChildren<QLabel *>()) {
            texts << label->text();
        }
        return texts;
    };
    EXPECT_TRUE(waitUntil([&] { return labels().contains(QStringLiteral("Asha Verma (ADM-2025-042)")); }))
        << labels().join(u'|').toStdString();
    EXPECT_FALSE(labels().contains(QStringLiteral("Student st1")));
    EXPECT_EQ(page->summaryText(), QString::fromUtf8("Status: Partial Payment\nTotal Amount: \u20b92,000.00\n"
                                                     "Paid Amount: \u20b9750.00\nPending Amount: \u20b91,250.00"));
    // The day as the office writes it.
    EXPECT_EQ(cell(page->payments(), 0, 3), QStringLiteral("05/03/2025"));
    EXPECT_EQ(cell(page->payments(), 0, 4), QStringLiteral("FEE-20250305-0001"));
    // The column beside the amount speaks of refunds, so it is blank for a payment of which
    // nothing was handed back.
    EXPECT_EQ(cell(page->payments(), 0, 1), QString());
    page->openReceipt(0);
    // The receipt arrives through the callback later and not on return, as it is put together from
    // several documents: the school, the student, the class and section, and who collected.
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(opened->schoolName, QStringLiteral("Green Valley Public School"));
    EXPECT_EQ(opened->studentName, QStringLiteral("Asha Verma"));
    EXPECT_EQ(opened->admissionNumber, QStringLiteral("ADM-2025-042"));
    EXPECT_EQ(opened->className, QStringLiteral("Class 5 - A"));
    EXPECT_EQ(opened->collectedBy, QStringLiteral("Meena Iyer"));

    // The receipt route's map carries the same receipt, and its page prints it.
    const FeeReceiptData back = feeReceiptFromMap(feeReceiptMap(*opened));
    EXPECT_EQ(back, *opened);
    // Stands in for the printer and the file dialog: one records what was printed, the other gives
    // the prepared answer and keeps what it was asked.
    auto printing = std::make_shared<platform::RecordingPrinting>();
    auto dialogs = std::make_shared<platform::ScriptedFileDialogs>();
    auto *receipt = open(new FeeReceiptScreen(back, printing, dialogs));
    // A fresh account's documents folder does not exist yet.
    const QString documents = QDir(qEnvironmentVariable("VELTRA_HOME")).filePath(QStringLiteral("home/Documents"));
    auto folders = std::make_shared<platform::FakeStandardFolders>();
    folders->set(platform::StandardFolder::Documents, documents);
    receipt->setFolders(folders);
    receipt->print();
    ASSERT_TRUE(waitUntil([&] { return !printing->printed().isEmpty(); }));
    EXPECT_EQ(printing->printed(), QStringList {QStringLiteral("Fee_Receipt_FEE-20250305-0001.pdf")});

    // Without a printer the office still gives a receipt: "Save as PDF" beside Print writes it to a file.
    printing->setCanPrint(false);
    const QString path = QDir(qEnvironmentVariable("VELTRA_HOME")).filePath(QStringLiteral("receipt-asha"));
    // The answer has no ending on purpose of the check below: the file must appear as
    // "receipt-asha.pdf", so the screen adds ".pdf" to a name typed without it.
    dialogs->queueAnswer(QStringList {path});
    QPushButton *save = nullptr;
    for (auto *button : receipt->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Save as PDF")) {
            save = button;
        }
    }
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path + QStringLiteral(".pdf")); }));
    EXPECT_EQ(dialogs->requests().front().options.suggestedName, QStringLiteral("Fee_Receipt_FEE-20250305-0001.pdf"));
    // The dialog opens in the documents folder, made when it was missing.
    EXPECT_EQ(dialogs->requests().front().options.directory, documents);
    EXPECT_TRUE(QDir(documents).exists());
    QFile pdf(path + QStringLiteral(".pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // The first four bytes of a PDF file are "%PDF", which tells a written document from an empty
    // or foreign file without reading the rest.
    EXPECT_TRUE(pdf.read(4) == "%PDF");
    EXPECT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Saved ")); })) << toast().toStdString();
}

// The ledger page's payments show what refunds took back beside each payment; "View receipt" and "Refund
// note" act on the chosen payment, or on the newest when none is chosen; a refunded receipt says so.
TEST_F(FeeScreensTest, TheLedgerPageShowsRefundsAndOpensTheChosenOrNewestReceiptAndRefundNote)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto desk = service();
    auto older = run(desk.collectPayment(ledger, rs(1000), QStringLiteral("Cash"), QStringLiteral("Term 1")));
    ASSERT_TRUE(older.has_value());
    // An hour apart, so that "newest" is well defined. The page lists the newest first: row 0 is
    // the payment of 600, row 1 the one of 1000.
    clock->advanceSeconds(3600);
    auto newer = run(desk.collectPayment(ledger, rs(600), QStringLiteral("Cash"), QStringLiteral("Term 2")));
    ASSERT_TRUE(newer.has_value());
    // 200 of 600 is a part refund, which keeps the receipt as REFUNDED and issues a refund note.
    // The next line takes back 1000 of 1000, which cancels the receipt and issues none.
    ASSERT_TRUE(run(desk.reversePayment(QStringLiteral("s1"), newer->id, rs(200), QStringLiteral("rf1"), QStringLiteral("Overpaid"))));
    ASSERT_TRUE(run(desk.reversePayment(QStringLiteral("s1"), older->id, rs(1000), QStringLiteral("rf2"), QStringLiteral("Left"))));

    std::vector<FeeReceiptData> opened;
    auto *page = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {},
                                                 [&opened](const FeeReceiptData &r) { opened.push_back(r); }));
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 2 && page->paymentList()[0].refundedAmount.isPositive(); }));
    EXPECT_EQ(cell(page->payments(), 0, 1), QString::fromUtf8("Refunded \u20b9200.00"));
    EXPECT_EQ(cell(page->payments(), 1, 1), QString::fromUtf8("Cancelled \u20b91,000.00"));

    // Nothing chosen: the newest payment's receipt, which says what was refunded.
    child<QPushButton>(QStringLiteral("feeLedgerReceipt"))->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].receiptNumber, newer->receiptNumber);
    EXPECT_EQ(opened[0].refundStatus, QStringLiteral("REFUNDED"));
    EXPECT_EQ(opened[0].shownDate(), QStringLiteral("05/03/2025"));
    child<QPushButton>(QStringLiteral("feeLedgerRefundNote"))->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    // The note is handed over as receipt data of its own kind: its amount is the 200 given back
    // and not the 600 paid, and it names the receipt it belongs to.
    EXPECT_TRUE(opened[1].refundNote);
    EXPECT_EQ(opened[1].refundedReceipt, newer->receiptNumber);
    EXPECT_EQ(opened[1].amount, rs(200));

    // The older one chosen: its receipt is cancelled, and a whole refund has no note.
    page->payments()->view()->selectRow(1);
    child<QPushButton>(QStringLiteral("feeLedgerReceipt"))->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened[2].receiptNumber, older->receiptNumber);
    EXPECT_EQ(opened[2].refundStatus, QStringLiteral("CANCELLED"));
    child<QPushButton>(QStringLiteral("feeLedgerRefundNote"))->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("This payment has no refund note"); })) << toast().toStdString();
    // Still three, so asking for a note of the cancelled payment opened nothing and just said so
    // in the toast.
    EXPECT_EQ(opened.size(), 3u);
    // The receipt route carries the refund.
    EXPECT_EQ(feeReceiptFromMap(feeReceiptMap(opened[2])), opened[2]);
    EXPECT_EQ(feeReceiptFromMap(feeReceiptMap(opened[1])), opened[1]);
}

// A payment taken at the fee desk goes back from the ledger page: the payment, the amount and the reason, then a
// question that names the student, the receipt and the amount. Its receipt then says REFUNDED and its refund
// note prints. Only those who manage the fees are offered the refund.
TEST_F(FeeScreensTest, AFeeDeskPaymentIsRefundedFromTheLedgerPage)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto paid = run(service().collectPayment(ledger, rs(5000), QStringLiteral("Cash"), QStringLiteral("Term 1")));
    ASSERT_TRUE(paid.has_value());
    std::vector<FeeReceiptData> opened;
    auto *page = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {},
                                                 [&opened](const FeeReceiptData &r) { opened.push_back(r); }));
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 1; }));
    // The button is visible and enabled only after the rights and the payments are known, so the
    // test waits for both before it clicks.
    auto *refund = child<QPushButton>(QStringLiteral("feeLedgerRefund"));
    ASSERT_NE(refund, nullptr);
    ASSERT_TRUE(waitUntil([&] { return refund->isVisible() && refund->isEnabled(); }));
    // The student's name is read beside the ledger; the question names it.
    ASSERT_TRUE(waitUntil([&] {
        const auto labels = page->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text().contains(QStringLiteral("Asha Verma")); });
    }));
    QString question;
    // One runner serves both dialogs in turn: the form, which is filled in, and the question after
    // it, whose words are kept. They are told apart by the object name, and both are confirmed.
    page->setDialogRunner([&question](QDialog *dialog) {
        if (dialog->objectName() == QStringLiteral("feeLedgerRefundConfirm")) {
            question += textsOf(dialog);
            return true;
        }
        type(dialog, "Refund amount (\u20b9)", QStringLiteral("1000"));
        type(dialog, "Reason", QStringLiteral("Overpaid"));
        return true;
    });
    refund->click();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Refunded")); })) << toast().toStdString();
    // Refund notes have their own numbering beside the receipts: the first note of the day is
    // RFN-20250305-0001 although a FEE receipt with the same number exists.
    EXPECT_EQ(toast(), QString::fromUtf8("Refunded \u00b7 refund note RFN-20250305-0001"));
    for (const QString &named : {QStringLiteral("Asha Verma (ADM-2025-042)"), paid->receiptNumber, QString::fromUtf8("\u20b91,000.00"),
                                 QStringLiteral("Overpaid")}) {
        EXPECT_TRUE(question.contains(named)) << named.toStdString() << " in " << question.toStdString();
    }
    // The page reads its payments again once the refund is settled; on a busy machine that takes a while.
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 1 && page->paymentList()[0].refundedAmount == rs(1000); },
                          30000));
    EXPECT_EQ(cell(page->payments(), 0, 1), QString::fromUtf8("Refunded \u20b91,000.00"));
    // 5000 paid less 1000 refunded. The summary comes from the ledger and the list from the
    // payments, so it is waited for on its own.
    ASSERT_TRUE(waitUntil([&] { return page->summaryText().contains(QString::fromUtf8("Paid Amount: \u20b94,000.00")); }))
        << page->summaryText().toStdString();

    child<QPushButton>(QStringLiteral("feeLedgerReceipt"))->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0].refundStatus, QStringLiteral("REFUNDED"));
    child<QPushButton>(QStringLiteral("feeLedgerRefundNote"))->click();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    ASSERT_TRUE(opened[1].refundNote);
    // The note on paper.
    const auto document = feeReceiptDocument(opened[1]);
    const QString path = QDir(veltraHome()).filePath(document.title);
    platform::RecordingPrinting printing;
    ASSERT_TRUE(printing.savePdf(path, document).has_value());
    QProcess pdftotext;
    // The text is taken out of the finished PDF with the pdftotext program, which must be
    // installed where the tests run. "-layout" keeps the columns and "-" sends the text to
    // standard output.
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(20000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const QString &expected : {QStringLiteral("REFUND NOTE"), QStringLiteral("RFN-20250305-0001"), paid->receiptNumber,
                                    QStringLiteral("Asha Verma"), QString::fromUtf8("\u20b91,000.00")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << '\n' << text.toStdString();
    }
    // It reads as a refund note: the reason under its own label, who refunded, and no receipt's wording.
    const QString flat = text.simplified();
    for (const QString &expected : {QStringLiteral("Reason: Overpaid"), QStringLiteral("Note: Term 1"), QStringLiteral("Refunded By:"),
                                    QStringLiteral("This is a computer generated refund note.")}) {
        EXPECT_TRUE(flat.contains(expected)) << expected.toStdString() << '\n' << text.toStdString();
    }
    for (const QString &unexpected : {QStringLiteral("Collected By"), QStringLiteral("generated receipt"), QStringLiteral("Installment:")}) {
        EXPECT_FALSE(flat.contains(unexpected)) << unexpected.toStdString() << '\n' << text.toStdString();
    }

    // A parent reads the ledger and is offered no refund.
    signIn(auth::UserRole::parent);
    auto *theirs = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {}, {}));
    // isVisibleTo asks whether the button would be seen if the page were, so the answer does not
    // depend on the window being on the screen yet.
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("feeLedgerRefund"))->isVisibleTo(theirs));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("feeLedgerReceipt"))->isVisibleTo(theirs));
}

// The refund offers the payment chosen in the list, not the newest one.
TEST_F(FeeScreensTest, TheLedgerPagesRefundOffersThePaymentChosenInTheList)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto desk = service();
    ASSERT_TRUE(run(desk.collectPayment(ledger, rs(1000), QStringLiteral("Cash"), QStringLiteral("Term 1"))).has_value());
    clock->advanceSeconds(3600);
    ASSERT_TRUE(run(desk.collectPayment(ledger, rs(600), QStringLiteral("Cash"), QStringLiteral("Term 2"))).has_value());
    auto *page = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {}, {}));
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 2; }));
    auto *refund = child<QPushButton>(QStringLiteral("feeLedgerRefund"));
    ASSERT_TRUE(waitUntil([&] { return refund->isVisible() && refund->isEnabled(); }));
    // The program's service of this container is used for the payments that come in between, so
    // the page hears of them and reads its list again by itself.
    auto program = container->read(feeCollectionServiceProvider);
    // In the first round the older payment of 1000 is chosen, in the second the newest, which by
    // then is the 100 of the first round. In both rounds another 100 arrives and pushes the chosen
    // one a row down, so a choice remembered by its row number would offer the wrong payment.
    for (const int row : {1, 0}) {
        page->payments()->view()->selectRow(row);
        const QString chosenId = page->paymentList()[size_t(row)].id;
        // Another payment comes in before the refund opens (on this desk or another): the list is read again.
        const size_t listed = page->paymentList().size();
        clock->advanceSeconds(60);
        ASSERT_TRUE(run(program->collectPayment(ledger, rs(100), QStringLiteral("Cash"), QString())).has_value());
        ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == listed + 1; }));
        const auto chosen = std::find_if(page->paymentList().begin(), page->paymentList().end(),
                                         [&](const FeePayment &p) { return p.id == chosenId; });
        ASSERT_NE(chosen, page->paymentList().end());
        QString offered;
        QString amount;
        page->setDialogRunner([&](QDialog *dialog) {
            auto *payment = dialog->findChild<QComboBox *>(QStringLiteral("feeLedgerRefundPayment"));
            offered = payment ? payment->currentText() : QString();
            for (auto *field : dialog->findChildren<QLineEdit *>()) {
                // The dialog's amount field is recognised by its decimal point, as the amount is
                // filled in with two decimals, like "1000.00".
                if (field->text().contains(QLatin1Char('.'))) {
                    amount = field->text();
                }
            }
            // Declining keeps the payments as they are, so the second round starts with nothing
            // refunded.
            return false;
        });
        refund->click();
        EXPECT_TRUE(offered.startsWith(chosen->receiptNumber)) << row << ": " << offered.toStdString();
        EXPECT_EQ(amount, toFixedText(chosen->amount.rupees(), 2)) << row;
    }
}

// "Collect now" on money an earlier program took at the desk asks first, naming the fee as it stands, what was
// handed back, and the payment of the same amount the desk recorded since; declined, nothing is collected.
TEST_F(FeeScreensTest, CollectNowAsksWithTheFeeAndThePaymentsThatMayBeTheSameMoney)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    // A transaction as an earlier program left it: successful, taken at the desk, but without a
    // mark that it was collected into the ledger. 400 of its 1000 was already handed back, so 600
    // is what can still be collected.
    put(QStringLiteral("payment_transactions/old1"),
        Json {{"schoolId", "s1"}, {"studentId", "st1"}, {"ledgerId", ledger.id.toStdString()}, {"amount", 1000}, {"currency", "INR"},
              {"provider", "cash"}, {"status", "success"}, {"isOffline", true}, {"receiptNumber", "OFF-OLD"}, {"refundAmount", 400},
              {"createdAt", platform::cloud::timestampValue(Timestamp::now())}});
    auto again = run(service().collectPayment(ledger, rs(600), QStringLiteral("Cash"), QStringLiteral("At the counter")));
    ASSERT_TRUE(again.has_value());

    auto *history = open(new payment::PaymentHistoryScreen(*container));
    // Two rows: the old transaction and the desk's payment of 600. They have the same amount on
    // purpose of the question, which must point out that they may be the same money.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 2; }));
    QString question;
    bool answer = false;
    history->setDialogRunner([&](QDialog *dialog) {
        if (dialog->objectName() == QStringLiteral("paymentCollectNowConfirm")) {
            question = textsOf(dialog);
        }
        return answer;
    });
    history->select(QStringLiteral("old1"));
    history->collectNowSelected();
    ASSERT_TRUE(waitUntil([&] { return !question.isEmpty(); })) << toast().toStdString();
    // The question gives what would be collected (1000 - 400 = 600), the fee as it stands (600
    // paid, 4400 pending), what was handed back, and the receipt of the payment that may be the
    // same money.
    for (const QString &named : {QString::fromUtf8("\u20b9600.00 from Asha Verma (ADM-2025-042)"), QStringLiteral("Fees 2025-2026"),
                                 QString::fromUtf8("\u20b9600.00 paid"), QString::fromUtf8("\u20b94,400.00 pending"),
                                 QString::fromUtf8("\u20b9400.00 of the \u20b91,000.00"), again->receiptNumber}) {
        EXPECT_TRUE(question.contains(named)) << named.toStdString() << " in " << question.toStdString();
    }
    // A condition that is never met, used as a pause of 300 ms with the events running. A
    // collection started despite the refusal would have time to reach the store before the next
    // checks.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(doc(QStringLiteral("payment_transactions/old1")).value("collected", false));
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(600));

    // The runner holds `answer` by reference, so changing it here makes the same runner confirm.
    // The question is emptied first, to see that it is asked again.
    answer = true;
    question.clear();
    history->select(QStringLiteral("old1"));
    history->collectNowSelected();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Collected into the ledger")); })) << toast().toStdString();
    EXPECT_FALSE(question.isEmpty());
    // The 600 taken at the counter and the 600 left of the old money make 1200.
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(1200));
}

TEST_F(FeeScreensTest, QuickPaymentOfALedgerWithoutAStudentStoresNothing)
{
    FeeLedger ledger = storedLedger(QStringLiteral("st1"), 2000);
    // The student is cleared on a copy and the ledger stored again, as a damaged record would
    // look. The form still opens, and the refusal comes on saving.
    ledger.studentId.clear();
    put(QStringLiteral("fee_ledgers/") + ledger.id, ledger.toJson());
    auto *form = open(new FeeCollectionScreen(*container, ledger.id, {}));
    child<presentation::VeltraTextField>(QStringLiteral("feeCollectionAmount"))->setText(QStringLiteral("100"));
    form->save();
    ASSERT_TRUE(waitUntil([&] { return !form->saving(); }));
    EXPECT_EQ(toast(), QStringLiteral("Error: The ledger names no student"));
    EXPECT_TRUE(cloudDocs("fee_payments").empty());
}

// The fee screens' year is picked from the school's sessions; a year chosen on one fee screen is the year
// the next fee screen opens on; a new sign-in starts again from the current session.
TEST_F(FeeScreensTest, AChosenYearIsKeptAcrossTheFeeScreens)
{
    auto first = std::make_unique<FeeYearChoice>(*container);
    ASSERT_TRUE(waitUntil([&] { return first->year() == QStringLiteral("2025-2026") && first->combo()->count() == 2; }));
    // The school's sessions are offered, the current one first; no year can be typed.
    EXPECT_FALSE(first->combo()->isEditable());
    EXPECT_EQ(first->combo()->itemText(0), QStringLiteral("2025-2026"));
    EXPECT_EQ(first->combo()->itemText(1), QStringLiteral("2024-2025"));
    const int earlier = first->combo()->findText(QStringLiteral("2024-2025"));
    ASSERT_GE(earlier, 0);
    // setCurrentIndex does not send activated(), which Qt keeps for a choice made by the user. The
    // signal is sent by hand, since it is what marks the year as chosen on purpose.
    first->combo()->setCurrentIndex(earlier);
    emit first->combo()->activated(earlier);
    // The first choice is gone before the next one is built, so the year can only have been kept
    // in the container that both share.
    first.reset();

    FeeYearChoice next(*container);
    ASSERT_TRUE(waitUntil([&] { return next.combo()->count() == 2; }));
    // Gives a late load time to arrive. If it put the current session back over the chosen one,
    // the next check would see it.
    QTest::qWait(20);
    EXPECT_EQ(next.year(), QStringLiteral("2024-2025"));

    // The user id is the same as before and only the role differs, yet the kept year must go: it
    // belongs to the sign-in and not to the person.
    signIn(auth::UserRole::schoolAdmin);
    FeeYearChoice afterSignIn(*container);
    ASSERT_TRUE(waitUntil([&] { return afterSignIn.year() == QStringLiteral("2025-2026"); }));
}

// The fee screens open on the session whose dates hold today, not on the first or last marked in use.
TEST(FeeDefaultYear, IsTheSessionWhoseDatesHoldToday)
{
    // Four sessions, all marked active, so the mark cannot decide. 15 December 2026 lies between 1
    // April 2026 and 31 March 2027, neither the first nor the last session of the list.
    std::vector<structure::AcademicYear> years;
    for (int start : {2024, 2025, 2026, 2027}) {
        structure::AcademicYear year;
        year.name = QStringLiteral("%1-%2").arg(start).arg(start + 1);
        year.startDate = QDateTime(QDate(start, 4, 1), QTime(0, 0), Qt::LocalTime);
        year.endDate = QDateTime(QDate(start + 1, 3, 31), QTime(0, 0), Qt::LocalTime);
        year.active = true;
        years.push_back(year);
    }
    EXPECT_EQ(feeDefaultAcademicYear(years, QDate(2026, 12, 15)), QStringLiteral("2026-2027"));
    // Without any sessions there is no default, and the answer is empty rather than a year worked
    // out from today's date.
    EXPECT_EQ(feeDefaultAcademicYear({}, QDate(2026, 12, 15)), QString());
}

TEST_F(FeeScreensTest, WorkflowLoadsCollectsChargesTheLateFeeOnceGrantsAndReminds)
{
    // Gives st01 to st12; the arguments pad the number to two digits with a zero. None of them is
    // the st1 of SetUp, and only st01 gets a student record below, because its name is the one
    // looked at.
    for (int i = 1; i <= 12; ++i) {
        storedLedger(QStringLiteral("st%1").arg(i, 2, 10, QLatin1Char('0')), 10000);
    }
    storedStructure(QDate(2025, 2, 3));
    put(QStringLiteral("students/st01"), Json {{"schoolId", "s1"}, {"firstName", "Ravi"}, {"lastName", "Kumar"},
                                               {"admissionNumber", "ADM-7"}, {"classId", "c5"}});
    std::optional<FeeReceiptData> opened;
    auto *flow = open(new FeeCollectionWorkflowScreen(*container, [&opened](const FeeReceiptData &r) { opened = r; }));
    // Pressed before any ledger is loaded, so it is refused at once with a message and without
    // reaching the service.
    flow->collect();
    EXPECT_EQ(flow->message(), QStringLiteral("Select ledger and amount"));
    ASSERT_TRUE(waitUntil([&] { return child<QComboBox>(QStringLiteral("feeYear"))->currentText() == "2025-2026"; }));
    flow->loadLedgers();
    ASSERT_TRUE(waitUntil([&] { return flow->message() == QStringLiteral("12 ledgers loaded"); }));
    flow->selectLedger(QStringLiteral("s1_2025-2026_st01"));
    EXPECT_EQ(flow->ledgerChoice()->currentText(), QString::fromUtf8("Ravi Kumar (ADM-7) \u00b7 pending \u20b910,000.00 \u00b7 Pending"));

    // The late fee is charged once for the structure's due date: 50 + 23 days at 0.1 % of 10000, then nothing
    // more.
    ASSERT_TRUE(waitUntil([&] { return flow->dueDate()->date() == QDate(2025, 2, 3); }));
    flow->applyLateFee();
    ASSERT_TRUE(waitUntil([&] { return flow->message().startsWith(QStringLiteral("Late fee")); })) << flow->message().toStdString();
    EXPECT_EQ(flow->message(), QString::fromUtf8("Late fee applied: \u20b9280.00"));
    ASSERT_TRUE(waitUntil([&] { return flow->ledgerChoice()->currentText().contains(QString::fromUtf8("\u20b910,280.00")); }))
        << flow->ledgerChoice()->currentText().toStdString();
    // The message appears before the flow is idle again, as the ledgers are read once more after
    // each action. The next press waits for that, here and after the later steps.
    ASSERT_TRUE(waitUntil([&] { return !flow->busy(); }));
    // The same day and the same due date bring the same late fee of 280, of which all is already
    // charged. The difference is 0.00, and pressing again costs the student nothing.
    flow->applyLateFee();
    ASSERT_TRUE(waitUntil([&] { return flow->message() == QString::fromUtf8("Late fee applied: \u20b90.00"); }))
        << flow->message().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !flow->busy(); }));

    // Collection on the stored ledger, with the real receipt.
    child<presentation::VeltraTextField>(QStringLiteral("feeWorkflowAmount"))->setText(QStringLiteral("1280"));
    flow->collect();
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(opened->receiptNumber, QStringLiteral("FEE-20250305-0001"));
    EXPECT_EQ(opened->studentName, QStringLiteral("Ravi Kumar"));
    EXPECT_EQ(opened->admissionNumber, QStringLiteral("ADM-7"));
    // No section follows the class, because st01 is stored without one, unlike st1 with its "Class
    // 5 - A".
    EXPECT_EQ(opened->className, QStringLiteral("Class 5"));
    EXPECT_EQ(opened->schoolName, QStringLiteral("Green Valley Public School"));
    EXPECT_TRUE(flow->message().startsWith(QString::fromUtf8("Collected \u20b91,280.00 \u00b7 Receipt FEE-20250305-0001")))
        << flow->message().toStdString();
    // 10000 and the late fee of 280 less the 1280 collected leave a round 9000, which shows that
    // the fine is part of what is due.
    ASSERT_TRUE(waitUntil([&] { return flow->ledgerChoice()->currentText().contains(QString::fromUtf8("\u20b99,000.00")); }))
        << flow->ledgerChoice()->currentText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !flow->busy(); }));

    // A concession of 10 % with an empty reason is recorded as "Concession".
    child<presentation::VeltraTextField>(QStringLiteral("feeWorkflowAmount"))->setText(QStringLiteral("10"));
    flow->applyConcession();
    ASSERT_TRUE(waitUntil([&] { return flow->message().startsWith(QStringLiteral("Concession")); }));
    const auto concessions = cloudDocs("fee_concessions");
    ASSERT_EQ(concessions.size(), 1u);
    EXPECT_EQ(concessions[0].data.value("reason", std::string()), "Concession");
    ASSERT_TRUE(waitUntil([&] { return !flow->busy(); }));

    // The reminder is for the ledger that is still selected; the message says that it was
    // published.
    flow->dueReminder();
    ASSERT_TRUE(waitUntil([&] { return flow->message() == QStringLiteral("Due reminder published"); }));

    // A collection of 0 reaches the service and says why it is refused.
    child<presentation::VeltraTextField>(QStringLiteral("feeWorkflowAmount"))->setText(QStringLiteral("0"));
    flow->collect();
    ASSERT_TRUE(waitUntil([&] { return flow->message() == QStringLiteral("Amount must be positive"); }))
        << flow->message().toStdString();
}

TEST_F(FeeScreensTest, PaymentDeskCollectsOnlineAndOfflineSearchesFiltersArchivesAndRefunds)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    // Online through the gateway double.
    put(QStringLiteral("students/st2"), Json {{"schoolId", "s1"}, {"firstName", "Ravi"}, {"lastName", "Kumar"},
                                              {"admissionNumber", "ADM-2025-043"}, {"classId", "c5"}, {"sectionId", "c5a"}});
    auto *online = open(new payment::PaymentCollectScreen(*container, false, [this](const QString &to) { pushed << to; }));
    // The screen is ready once students, classes and ledgers are read. Choosing a student before
    // that would find an empty list.
    ASSERT_TRUE(waitUntil([&] { return online->ready(); }));
    // The payer is picked by name, with the class and section beside it; the fee by its session.
    auto *payer = child<QComboBox>(QStringLiteral("paymentStudent"));
    ASSERT_EQ(payer->count(), 2);
    EXPECT_EQ(payer->itemText(0), QString::fromUtf8("Asha Verma (ADM-2025-042) \u00b7 Class 5 - A"));
    child<presentation::VeltraTextField>(QStringLiteral("paymentAmount"))->setText(QStringLiteral("1200"));
    online->submit();
    // The amount is valid but nobody is chosen, so the first student of the list must not be taken
    // as the payer by default. The same message covers the opposite case below, with a student and
    // no valid amount.
    EXPECT_EQ(toast(), QStringLiteral("Choose the student and enter a valid amount"));
    ASSERT_TRUE(online->chooseStudent(QStringLiteral("st1")));
    child<presentation::VeltraTextField>(QStringLiteral("paymentAmount"))->setText(QStringLiteral("abc"));
    online->submit();
    EXPECT_EQ(toast(), QStringLiteral("Choose the student and enter a valid amount"));
    child<presentation::VeltraTextField>(QStringLiteral("paymentAmount"))->setText(QStringLiteral("1200"));
    auto *fee = child<QComboBox>(QStringLiteral("paymentLedger"));
    ASSERT_EQ(fee->count(), 1);
    EXPECT_EQ(fee->itemText(0), QString::fromUtf8("Fees 2025-2026 \u00b7 \u20b95,000.00 pending"));
    // A student without a ledger has no fee to pay online: no order starts.
    ASSERT_TRUE(online->chooseStudent(QStringLiteral("st2")));
    EXPECT_EQ(fee->itemText(0), QStringLiteral("No fee ledger for this student"));
    online->submit();
    EXPECT_EQ(toast(), QStringLiteral("Choose the fee the payment is for"));
    EXPECT_TRUE(cloudDocs("payment_transactions").empty());
    ASSERT_TRUE(online->chooseStudent(QStringLiteral("st1")));
    ASSERT_TRUE(online->chooseLedger(ledger.id));
    online->submit();
    // Busy ends when the gateway has answered. The order is now stored as pending, and the ledger
    // has not moved: the desk's 800 below is all that it shows as paid.
    ASSERT_TRUE(waitUntil([&] { return !online->busy(); }));
    // The payer gets Razorpay's payment page; the screen stays to show it.
    EXPECT_TRUE(toast().startsWith(QString::fromUtf8("Razorpay payment page created \u00b7 plink_"))) << toast().toStdString();
    EXPECT_FALSE(online->checkoutLink().isEmpty());

    // Offline at the desk: into the fee it is for, never without one.
    auto *offline = open(new payment::PaymentCollectScreen(*container, true, {}));
    ASSERT_TRUE(waitUntil([&] { return offline->ready(); }));
    ASSERT_TRUE(offline->chooseStudent(QStringLiteral("st2")));
    child<presentation::VeltraTextField>(QStringLiteral("paymentAmount"))->setText(QStringLiteral("800"));
    offline->submit();
    EXPECT_EQ(toast(), QStringLiteral("Choose the fee the payment is for"));
    ASSERT_TRUE(offline->chooseStudent(QStringLiteral("st1")));
    ASSERT_TRUE(offline->chooseLedger(ledger.id));
    offline->submit();
    ASSERT_TRUE(waitUntil([&] { return !offline->busy(); }));
    // The toast names the fee receipt it was collected as.
    EXPECT_EQ(toast(), QString::fromUtf8("Offline payment recorded \u00b7 FEE-20250305-0001")) << toast().toStdString();
    // 800 and not 2000: the online order of 1200 is unpaid, so it does not count towards the
    // ledger.
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(800));
    // A payment taken at the fee desk is listed beside the transactions.
    const FeeLedger ravis = storedLedger(QStringLiteral("st2"), 3000);
    ASSERT_TRUE(run(service().collectPayment(ravis, rs(700), QStringLiteral("Cheque"), QString())).has_value());

    auto *history = open(new payment::PaymentHistoryScreen(*container));
    history->setDialogRunner([](QDialog *) { return true; });
    // Three rows: the pending online order, the desk's offline payment and the cheque taken
    // through the fee service. The offline payment also has its own fee receipt, and it is still
    // listed once and not a second time as a desk payment.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 3; }));
    // The history names the student, the class and the fee, never their ids.
    for (int row = 0; row < 3; ++row) {
        // The order of the rows is not assumed; each is checked against the student it belongs to.
        const bool asha = history->shown()[size_t(row)].studentId == QStringLiteral("st1");
        EXPECT_EQ(cell(history->list(), row, 2), asha ? QStringLiteral("Asha Verma (ADM-2025-042)")
                                                      : QStringLiteral("Ravi Kumar (ADM-2025-043)"));
        EXPECT_EQ(cell(history->list(), row, 3), QStringLiteral("Class 5 - A"));
        EXPECT_EQ(cell(history->list(), row, 4), QStringLiteral("Fees 2025-2026"));
    }
    history->setSearch(QStringLiteral("ravi"));
    ASSERT_EQ(history->shown().size(), 1u);
    EXPECT_EQ(history->shown()[0].studentId, QStringLiteral("st2"));
    EXPECT_TRUE(history->shown()[0].deskPayment);
    EXPECT_EQ(cell(history->list(), 0, 1), QStringLiteral("Cheque"));
    history->setSearch({});
    // Tapping a pending row changes nothing.
    emit history->list()->rowActivated(0);
    history->setSearch(QStringLiteral("fee-20250305-0001"));
    // The receipt number is typed in small letters and still finds the one payment that carries
    // it.
    ASSERT_EQ(history->shown().size(), 1u);
    EXPECT_EQ(history->shown()[0].studentId, QStringLiteral("st1"));
    history->setSearch({});
    history->setStatusFilter(QStringLiteral("Pending"));
    ASSERT_EQ(history->shown().size(), 1u);
    EXPECT_EQ(history->shown()[0].status, QStringLiteral("pending"));
    const QString pendingId = history->shown()[0].id;
    history->setStatusFilter(QStringLiteral("All"));
    // The earlier tap on a row has not touched the order: the stored status is still pending after
    // the list was searched and filtered.
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + pendingId).value("status", std::string()), "pending");

    // Refund of the offline payment, up to what is left, with its reason; the question names whose money, which
    // receipt and how much.
    QString offId;
    // The offline payment is looked up by its flag because its id is made by the service. Should
    // none be found, the assertion after the loop stops the test before an empty id is selected.
    for (const auto &t : history->shown()) {
        if (t.offline) {
            offId = t.id;
        }
    }
    ASSERT_FALSE(offId.isEmpty());
    history->select(offId);
    QString question;
    history->setDialogRunner([&question](QDialog *dialog) {
        if (dialog->objectName() == QStringLiteral("paymentRefundConfirm")) {
            question += textsOf(dialog);
            return true;
        }
        // The label holds the most that can be refunded, so finding the field also proves the
        // limit of 800. 300 stays below it, and 800 - 300 = 500 remains on the ledger.
        type(dialog, "Refund amount (up to \u20b9800.00)", QStringLiteral("300"));
        type(dialog, "Reason", QStringLiteral("Paid twice"));
        return true;
    });
    history->refundSelected();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Refund submitted"); })) << toast().toStdString();
    for (const QString &named : {QStringLiteral("Asha Verma (ADM-2025-042)"), QStringLiteral("FEE-20250305-0001"),
                                 QString::fromUtf8("\u20b9300.00"), QStringLiteral("Paid twice")}) {
        EXPECT_TRUE(question.contains(named)) << named.toStdString() << " in " << question.toStdString();
    }
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + offId).value("refundAmount", 0.0), 300.0);
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(500));

    // The fee desk's payment goes back from here too, through the same refund service.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 3; }));
    QString deskId;
    for (const auto &t : history->shown()) {
        if (t.deskPayment) {
            deskId = t.id;
        }
    }
    history->select(deskId);
    // Archiving is for transactions; a fee desk payment has no transaction document that could be
    // marked as archived.
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("paymentAction:Archive"))->isEnabled());
    // The form is filled in and whatever else opens, such as the question, is confirmed. The whole
    // 700 goes back, so the status turns to refunded and Ravi's ledger falls to zero.
    history->setDialogRunner([](QDialog *dialog) {
        if (dialog->objectName() == QStringLiteral("paymentRefundDialog")) {
            type(dialog, "Refund amount (up to \u20b9700.00)", QStringLiteral("700"));
            type(dialog, "Reason", QStringLiteral("Left the school"));
        }
        return true;
    });
    history->refundSelected();
    // The list read again after the refund shows it refunded in full.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(history->shown().begin(), history->shown().end(),
                           [&](const auto &t) { return t.id == deskId && t.status == QStringLiteral("refunded"); });
    })) << toast().toStdString();
    EXPECT_EQ(toast(), QStringLiteral("Refund submitted"));
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ravis.id)).paidAmount, Money());
    history->setDialogRunner([](QDialog *) { return true; });

    // Archive hides it; the archived chip shows it and restores it.
    history->select(offId);
    history->archiveSelected();
    // The toast comes first and the list's reload after it; each is waited for on its own (on a busy machine
    // the toast may be gone by the time the list has reloaded).
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Payment archived"); }, 15000)) << toast().toStdString();
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 2; }, 15000));
    history->setArchived(true);
    // With the archived view on, the list holds just the archived payment. Restoring it from there
    // empties this view again.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 1 && history->shown()[0].archived; }));
    history->select(offId);
    history->restoreSelected();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Payment restored"); }));
    ASSERT_TRUE(waitUntil([&] { return history->shown().empty(); }));
    // The default is true, so a document that lost the field would fail too; restoring has to
    // store false.
    EXPECT_FALSE(doc(QStringLiteral("payment_transactions/") + offId).value("archived", true));
}

// Every gateway gives the payer something to pay with on the collect screen: UPI its deep link, Razorpay a
// payment link and Stripe a Checkout session, each shown with its code, copied and sent to the parents; a
// hosted page paid at the gateway completes the order into its ledger at the next status check.
TEST_F(FeeScreensTest, EachGatewayShowsThePayerItsPageAndItsCode)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    // For each gateway: how its link begins, how the hint beside the code begins, and the gateway
    // path that must have been called. UPI builds its link without the gateway, and its path is
    // never compared, since that round ends before the check.
    const struct
    {
        payment::PaymentProviderType provider;
        const char *link;
        const char *hint;
        const char *created;
    } cases[] = {
        {payment::PaymentProviderType::upi, "upi://pay?pa=school@upi&pn=School&am=1500.0&cu=INR&tr=UPI",
         "Pay with any UPI app", "/v1/none"},
        {payment::PaymentProviderType::razorpay, "/i/plink_", "Pay on the Razorpay payment page", "/v1/payment_links"},
        {payment::PaymentProviderType::stripe, "/c/pay/cs_", "Pay on the Stripe payment page", "/v1/checkout/sessions"},
    };
    // Adds up what the hosted pages brought in: 1500 after Razorpay and 3000 after Stripe. The UPI
    // round adds nothing, as no gateway confirms it here.
    Money collected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        auto *collect = open(new payment::PaymentCollectScreen(*container, false, [this](const QString &to) { pushed << to; }));
        ASSERT_TRUE(waitUntil([&] { return collect->ready(); }));
        ASSERT_TRUE(collect->chooseStudent(QStringLiteral("st1")));
        ASSERT_TRUE(collect->chooseLedger(ledger.id));
        child<presentation::VeltraTextField>(QStringLiteral("paymentAmount"))->setText(QStringLiteral("1500"));
        auto *provider = child<QComboBox>(QStringLiteral("paymentProvider"));
        // The entry is found by the provider's value and not by its place, so the order of the
        // list may change.
        provider->setCurrentIndex(provider->findData(int(c.provider)));
        EXPECT_TRUE(collect->checkoutLink().isEmpty());
        collect->submit();
        ASSERT_TRUE(waitUntil([&] { return !collect->busy(); }));
        const QString link = collect->checkoutLink();
        const bool upi = c.provider == payment::PaymentProviderType::upi;
        // The UPI link is complete in itself, while the hosted pages live at the gateway, here the
        // double, so its address comes before the expected path.
        EXPECT_TRUE(upi ? link.startsWith(QString::fromLatin1(c.link))
                        : link.startsWith(gateway.baseUrl() + QString::fromLatin1(c.link)))
            << link.toStdString();
        EXPECT_TRUE(child<QLabel>(QStringLiteral("paymentCheckoutHint"))->text().startsWith(QString::fromLatin1(c.hint)));
        // The screen stays: the payer still has to pay.
        EXPECT_TRUE(pushed.isEmpty());
        // The code on screen carries the same link.
        const QImage gray
            = child<QLabel>(QStringLiteral("paymentCheckoutQr"))->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
        // The view does not copy the pixels, so `gray` must live until the code is read. The
        // length of a line is passed along because QImage pads its lines to four bytes, which can
        // make them longer than the width.
        const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                    int(gray.bytesPerLine()));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        const auto decoded = ZXing::ReadBarcode(view, hints);
        ASSERT_TRUE(decoded.isValid());
        EXPECT_EQ(QString::fromStdWString(decoded.text()), link);
        child<QPushButton>(QStringLiteral("paymentCheckoutCopy"))->click();
        EXPECT_EQ(QApplication::clipboard()->text(), link);

        // Sent to the student's linked parents through their in-app notices.
        if (upi) {
            // The first send meets a student without a linked parent and says so. The parent
            // stored after it stays for the later rounds, which is why this part runs in the first
            // round alone.
            collect->sendCheckoutToParents();
            ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("No parent account is linked to this student"); }))
                << toast().toStdString();
            put(QStringLiteral("parents/pr1"), Json {{"schoolId", "s1"}, {"userId", "par1"}, {"linkedStudentIds", {"st1"}}});
        }
        // Counted after the parent is linked and just before the send, so that one send must add
        // exactly one notice, whatever the earlier rounds left.
        const size_t before = cloudDocs("notifications").size();
        collect->sendCheckoutToParents();
        ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Payment link sent to 1 parent"); })) << toast().toStdString();
        const auto notices = cloudDocs("notifications");
        ASSERT_EQ(notices.size(), before + 1);
        const bool sent = std::any_of(notices.begin(), notices.end(), [&](const platform::DocumentSnapshot &n) {
            return n.data.value("userId", std::string()) == "par1"
                && n.data.value("message", std::string()).find(link.toStdString()) != std::string::npos;
        });
        EXPECT_TRUE(sent);
        if (upi) {
            continue;
        }

        // The page was made at the gateway; once the payer has paid there, the next check collects it.
        const auto requests = gateway.requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto &r) { return r.path == c.created; }));
        QString transaction;
        // The transaction of this round is found through its link, which ends with the order id
        // the gateway gave. Earlier rounds left their own transactions in the same collection.
        for (const auto &doc : cloudDocs("payment_transactions")) {
            const QString order = QString::fromStdString(doc.data.value("providerOrderId", std::string()));
            if (link.endsWith(order)) {
                transaction = doc.id;
            }
        }
        ASSERT_FALSE(transaction.isEmpty());
        auto payments = container->read(payment::paymentServiceProvider);
        // Asked before the payer has paid, the order stays pending. This keeps the later success
        // from being credited to anything but the payment at the gateway.
        EXPECT_EQ(run(payments->checkStatus(transaction))->status, QStringLiteral("pending"));
        gateway.setPaid(true);
        const auto checked = run(payments->checkStatus(transaction));
        // Taken back at once, so that the next gateway's order starts unpaid; the double is shared
        // by all rounds.
        gateway.setPaid(false);
        ASSERT_TRUE(checked.has_value()) << checked.error().message().toStdString();
        EXPECT_EQ(checked->status, QStringLiteral("success"));
        EXPECT_TRUE(checked->collected);
        collected += rs(1500);
        EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, collected);
    }
}

// A refund the gateway accepted but has not finished is said to be under way; "Check status" reads it again,
// and one that failed at the gateway is said on the history, with nothing taken back from the ledger.
TEST_F(FeeScreensTest, TheHistorySaysARefundIsUnderWayAndThatItFailedAtTheGateway)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    // The payment is made through the service and not on a screen, since just the refund is of
    // interest here. It is a Razorpay payment, so its refund has to go through the gateway.
    auto payments = container->read(payment::paymentServiceProvider);
    payment::PaymentInitRequest request;
    request.schoolId = QStringLiteral("s1");
    request.studentId = QStringLiteral("st1");
    request.ledgerId = ledger.id;
    request.amount = rs(1500);
    request.provider = payment::PaymentProviderType::razorpay;
    const auto started = run(payments->initiateOnlinePayment(request));
    ASSERT_TRUE(started.has_value());
    const QString id = QString::fromStdString(started->payload["transactionId"].get<std::string>());
    gateway.setPaid(true);
    ASSERT_EQ(run(payments->checkStatus(id))->status, QStringLiteral("success"));
    // The gateway accepts the refund as pending first and reports it as failed when asked again.
    // The two states have to be set before the refund is sent.
    gateway.setRefundStates("pending", "failed");

    auto *history = open(new payment::PaymentHistoryScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 1; }));
    history->select(id);
    // Nothing is typed: the dialogs are confirmed with the values they open with.
    history->setDialogRunner(accepting([](QDialog *) {}));
    history->refundSelected();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Refund submitted")); })) << toast().toStdString();
    EXPECT_TRUE(toast().contains(QStringLiteral("still processing"))) << toast().toStdString();
    // The ledger still holds the 1500. Money leaves it when the gateway has finished the refund
    // and not when it was accepted, so a failure later has nothing to put back.
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(1500));

    // The list must have been read again and carry the open refund before the row is selected,
    // because "Check status" acts on the row as it is listed.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 1 && !history->shown()[0].refundsAtGateway.empty(); }));
    history->select(id);
    history->checkStatusSelected();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("The refund of")); })) << toast().toStdString();
    EXPECT_TRUE(toast().contains(QStringLiteral("failed at Razorpay"))) << toast().toStdString();
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(1500));
    // After the failure the payment is an ordinary successful one again, and not left as partly
    // refunded.
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + id).value("status", std::string()), "success");
}

// A pending UPI payment is marked as paid only with the bank's reference and after the question; a gateway
// that refuses a refund leaves the payment as it was and says why.
TEST_F(FeeScreensTest, MarkAsPaidTakesTheBankReferenceAndARefusedRefundLeavesThePaymentSuccessful)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto payments = container->read(payment::paymentServiceProvider);
    payment::PaymentInitRequest request;
    request.schoolId = QStringLiteral("s1");
    request.studentId = QStringLiteral("st1");
    request.ledgerId = ledger.id;
    request.amount = rs(1500);
    request.provider = payment::PaymentProviderType::upi;
    ASSERT_TRUE(run(payments->initiateOnlinePayment(request)).has_value());

    auto *history = open(new payment::PaymentHistoryScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 1; }));
    const QString id = history->shown()[0].id;
    history->select(id);
    // Both buttons belong to the history screen and stay the same objects while it is open. They
    // change with the selected row: a pending payment can be marked as paid, a successful one
    // refunded.
    auto *markPaid = child<QPushButton>(QStringLiteral("paymentAction:Mark as paid"));
    auto *refund = child<QPushButton>(QStringLiteral("paymentAction:Refund"));
    EXPECT_TRUE(markPaid->isEnabled());
    EXPECT_FALSE(refund->isEnabled());
    // Without a reference the form does not confirm; cancelling changes nothing.
    history->setDialogRunner([](QDialog *dialog) {
        // Submitted with the reference empty. The form does not accept, the result stays Rejected,
        // and the payment remains pending.
        dialog->findChild<presentation::FormView *>()->submit();
        return dialog->result() == QDialog::Accepted;
    });
    history->markPaidSelected();
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + id).value("status", std::string()), "pending");
    history->setDialogRunner([](QDialog *dialog) {
        type(dialog, "Bank reference (UTR)", QStringLiteral("UTR123456"));
        dialog->findChild<presentation::FormView *>()->submit();
        return dialog->result() == QDialog::Accepted;
    });
    history->markPaidSelected();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Payment marked as paid"); })) << toast().toStdString();
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + id).value("status", std::string()), "success");
    // The bank's reference is stored as the provider's payment id, the place where a gateway's own
    // number would stand, so the payment can be traced at the bank.
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + id).value("providerPaymentId", std::string()), "UTR123456");

    // The UPI gateway refuses refunds: the payment stays successful.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 1 && history->shown()[0].status == QStringLiteral("success"); }));
    // Selected again because the list was read anew after the change; the buttons now show the
    // opposite of what they did for the pending payment.
    history->select(id);
    EXPECT_TRUE(refund->isEnabled());
    EXPECT_FALSE(markPaid->isEnabled());
    history->setDialogRunner([](QDialog *) { return true; });
    history->refundSelected();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Refund failed: ")); })) << toast().toStdString();
    EXPECT_EQ(toast(), QStringLiteral("Refund failed: UPI refunds require bank process"));
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + id).value("status", std::string()), "success");

    // A teacher is offered neither.
    signIn(auth::UserRole::teacher);
    auto *teacherView = open(new payment::PaymentHistoryScreen(*container));
    Q_UNUSED(teacherView);
    // For a teacher the buttons are hidden and not merely disabled, whatever row may be selected.
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("paymentAction:Mark as paid"))->isVisibleTo(screen.get()));
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("paymentAction:Refund"))->isVisibleTo(screen.get()));
}

TEST_F(FeeScreensTest, GatewaySettingsAreSavedByAnAdministratorOnly)
{
    signIn(auth::UserRole::teacher);
    auto *settings = open(new payment::PaymentGatewaySettingsScreen(*container));
    child<QCheckBox>(QStringLiteral("gatewaySwitch:razorpay"))->setChecked(true);
    settings->save();
    // Refused at once and nothing stored. The school has no settings document of its own yet, so
    // doc() finds none.
    EXPECT_EQ(toast(), QStringLiteral("Admin access required"));
    EXPECT_FALSE(doc(QStringLiteral("payment_config/s1")).is_object());

    signIn(auth::UserRole::schoolAdmin);
    // Stored settings: the screen shows them, the webhook reference and currency among them (never a
    // secret's value), and a save keeps what the screen does not change.
    put(QStringLiteral("payment_config/s1"), Json {{"razorpayEnabled", true}, {"currency", "INR"},
                                                    {"webhookSecretRef", "secrets/payment_webhook_s1"},
                                                    {"razorpayKeyIdPlaceholder", "rzp_live_abc"}});
    settings = open(new payment::PaymentGatewaySettingsScreen(*container));
    // The stored settings have to be on the screen before anything is changed. The save writes
    // what the screen holds, so a change made before they arrived would not rest on them.
    ASSERT_TRUE(waitUntil([&] { return settings->loaded(); }));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("gatewaySave"))->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(QStringLiteral("gatewaySwitch:razorpay"))->isChecked());
    EXPECT_EQ(child<presentation::VeltraTextField>(QStringLiteral("gatewayField:razorpay"))->text(), QStringLiteral("rzp_live_abc"));
    EXPECT_EQ(child<presentation::VeltraTextField>(QStringLiteral("gatewayWebhookRef"))->text(),
              QStringLiteral("secrets/payment_webhook_s1"));
    EXPECT_EQ(child<presentation::VeltraTextField>(QStringLiteral("gatewayCurrency"))->text(), QStringLiteral("INR"));
    child<QCheckBox>(QStringLiteral("gatewaySwitch:upi"))->setChecked(true);
    // The blanks around the address are typed along and must be gone from the stored value.
    child<presentation::VeltraTextField>(QStringLiteral("gatewayField:upi"))->setText(QStringLiteral("  fees@okbank "));
    settings->save();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Payment gateway settings saved"); })) << toast().toStdString();
    const Json stored = doc(QStringLiteral("payment_config/s1"));
    EXPECT_TRUE(stored.value("upiEnabled", false));
    EXPECT_EQ(stored.value("upiVpaPlaceholder", std::string()), "fees@okbank");
    // The save stores where the key's secret is to be found, as a reference, and not the secret
    // itself. The webhook reference and the currency, which were not touched, come through
    // unchanged.
    EXPECT_EQ(stored.value("razorpayKeySecretRef", std::string()), "secrets/razorpay_key_secret");
    EXPECT_EQ(stored.value("updatedBy", std::string()), "acc1");
    EXPECT_TRUE(stored.value("razorpayEnabled", false));
    EXPECT_EQ(stored.value("webhookSecretRef", std::string()), "secrets/payment_webhook_s1");
    EXPECT_EQ(stored.value("currency", std::string()), "INR");
}

// The screens in both themes, for looking at them: only when VELTRA_GALLERY_DIR names a folder.
TEST_F(FeeScreensTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    const char *names[][3] = {{"st1", "Asha", "Verma"}, {"st2", "Ravi", "Kumar"}, {"st3", "Meera", "Iyer"},
                              {"st4", "Kabir", "Shah"}, {"st5", "Zoya", "Khan"}};
    for (int i = 0; i < 5; ++i) {
        // Five ledgers of 18000, 19500, 21000, 22500 and 24000. The second is paid in full and the
        // others have paid 0, 5000, 7500 and 10000, so the pictures show different states.
        storedLedger(QString::fromLatin1(names[i][0]), 18000 + i * 1500, i == 1 ? 18000 + 1500 : i * 2500);
        // st1 is left out because SetUp has already stored her; the others get the admission
        // numbers from 43 on.
        if (i > 0) {
            put(QStringLiteral("students/") + QString::fromLatin1(names[i][0]),
                Json {{"schoolId", "s1"}, {"firstName", names[i][1]}, {"lastName", names[i][2]},
                      {"admissionNumber", QStringLiteral("ADM-2025-%1").arg(42 + i).toStdString()}, {"classId", "c5"},
                      {"sectionId", "c5a"}, {"active", true}});
        }
    }
    FeeStructure structure;
    structure.id = QStringLiteral("s1_2025-2026_c5");
    structure.schoolId = QStringLiteral("s1");
    structure.academicYear = QStringLiteral("2025-2026");
    structure.classId = QStringLiteral("c5");
    structure.tuitionFee = rs(14000);
    structure.examinationFee = rs(1500);
    structure.libraryFee = rs(800);
    structure.computerFee = rs(1200);
    structure.annualCharges = rs(2500);
    put(QStringLiteral("fee_structures/") + structure.id, structure.toJson());
    auto desk = service();
    // Stores st1's ledger once more with the same values to have it at hand. After the two
    // payments and the refund it stands at 4500 + 2000 - 500 = 6000 paid.
    FeeLedger first = storedLedger(QStringLiteral("st1"), 18000);
    const auto term1 = run(desk.collectPayment(first, rs(4500), QStringLiteral("Cash"), QStringLiteral("Term 1")));
    run(desk.collectPayment(first, rs(2000), QStringLiteral("UPI"), QString()));
    if (term1) {
        run(desk.reversePayment(QStringLiteral("s1"), term1->id, rs(500), QStringLiteral("rf-gallery"), QStringLiteral("Overpaid")));
    }
    auto payments = container->read(payment::paymentServiceProvider);
    run(payments->recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st2"), QStringLiteral("s1_2025-2026_st2"), rs(2500),
                                       payment::PaymentProviderType::cash, false, QStringLiteral("Counter")));
    payment::PaymentInitRequest request;
    request.schoolId = QStringLiteral("s1");
    request.studentId = QStringLiteral("st3");
    request.ledgerId.emplace(QStringLiteral("s1_2025-2026_st3"));
    request.amount = rs(6000);
    request.provider = payment::PaymentProviderType::razorpay;
    run(payments->initiateOnlinePayment(request));
    request.provider = payment::PaymentProviderType::upi;
    request.studentId = QStringLiteral("st4");
    request.ledgerId.emplace(QStringLiteral("s1_2025-2026_st4"));
    run(payments->initiateOnlinePayment(request));
    put(QStringLiteral("payment_transactions/old1"),
        Json {{"schoolId", "s1"}, {"studentId", "st1"}, {"ledgerId", "s1_2025-2026_st1"}, {"amount", 1000}, {"currency", "INR"},
              {"provider", "cash"}, {"status", "success"}, {"isOffline", true}, {"receiptNumber", "OFF-OLD"}, {"refundAmount", 400},
              {"createdAt", platform::cloud::timestampValue(Timestamp::now())}});
    // An administrator is signed in before the pictures are taken, so that the gateway settings
    // and the managing buttons are shown as well.
    signIn(auth::UserRole::schoolAdmin);

    // The body runs once for each theme. The screens are made inside it, so they are built under
    // the theme that is being saved, and the suffix keeps the file names of the two apart.
    test::inBothThemes(dir, {QSize(1200, 760), 1200}, [&](const test::GallerySaver &save) {
        const QString suffix = save.suffix();
        FeeDashboardScreen overview(*container, {});
        save(&overview, QStringLiteral("fee_dashboard"));
        FeeStructureListScreen structures(*container);
        save(&structures, QStringLiteral("fee_structures"));
        // The structure form as it opens, grabbed and closed.
        structures.setDialogRunner([&](QDialog *dialog) {
            dialog->show();
            // A pause of 600 ms with the events running, so the dialog is laid out and painted
            // before it is grabbed.
            waitUntil([] { return false; }, 600);
            EXPECT_TRUE(dialog->grab().save(dir + QStringLiteral("/fee_structure_dialog_") + suffix + QStringLiteral(".png")));
            return false;
        });
        structures.addStructure();
        StudentFeesListScreen ledgers(*container, {});
        save(&ledgers, QStringLiteral("fee_ledgers"));
        StudentFeeLedgerScreen ledger(*container, QStringLiteral("st1"), {}, {});
        save(&ledger, QStringLiteral("fee_ledger"));
        // The refund's form and its question, grabbed and closed.
        ledger.setDialogRunner([&](QDialog *dialog) {
            const bool form = dialog->objectName() == QStringLiteral("feeLedgerRefundDialog");
            if (form) {
                type(dialog, "Reason", QStringLiteral("Paid twice"));
            }
            dialog->show();
            waitUntil([] { return false; }, 600);
            EXPECT_TRUE(dialog->grab().save(dir + (form ? QStringLiteral("/fee_ledger_refund_") : QStringLiteral("/fee_ledger_refund_confirm_"))
                                            + suffix + QStringLiteral(".png")));
            // True for the form, so that the question after it opens too; false for the question,
            // so nothing is refunded. The second theme thus finds the same data as the first.
            return form;
        });
        ledger.refundChosen();
        FeeCollectionScreen quick(*container, first.id, {});
        save(&quick, QStringLiteral("fee_collection"));
        FeeCollectionWorkflowScreen workflow(*container, {});
        workflow.loadLedgers();
        save(&workflow, QStringLiteral("fee_workflow"));
        FeeReportsScreen reports;
        save(&reports, QStringLiteral("fee_reports"));
        FeeReceiptScreen receipt(FeeReceiptData {QStringLiteral("FEE-20250305-0001"), QStringLiteral("Green Valley Public School"),
                                                 QStringLiteral("Asha Verma"), QStringLiteral("ADM-2025-042"),
                                                 QStringLiteral("Class 5 - A"), QStringLiteral("05/03/2025"), QStringLiteral("Cash"),
                                                 QStringLiteral("Term 1"), QStringLiteral("Meena Iyer"), rs(4500)},
                                 std::make_shared<platform::RecordingPrinting>());
        save(&receipt, QStringLiteral("fee_receipt"));
        FeeReceiptData refunded = receipt.data();
        refunded.refundStatus = QStringLiteral("REFUNDED");
        refunded.refundedAmount = rs(500);
        refunded.refundedOn = QStringLiteral("2025-03-05");
        FeeReceiptScreen refundedReceipt(refunded, std::make_shared<platform::RecordingPrinting>());
        save(&refundedReceipt, QStringLiteral("fee_receipt_refunded"));
        FeeReceiptData note = receipt.data();
        note.refundNote = true;
        // The receipt number has to be copied here before the next line replaces it with the
        // note's own number; the other way round the note would name itself as the refunded
        // receipt.
        note.refundedReceipt = note.receiptNumber;
        note.receiptNumber = QStringLiteral("RFN-20250305-0001");
        note.amount = rs(500);
        note.refundReason = QStringLiteral("Overpaid");
        FeeReceiptScreen refundNote(note, std::make_shared<platform::RecordingPrinting>());
        save(&refundNote, QStringLiteral("fee_refund_note"));
        payment::PaymentDashboardScreen payDesk(*container, {});
        save(&payDesk, QStringLiteral("payment_dashboard"));
        payment::PaymentCollectScreen collect(*container, false, {});
        save(&collect, QStringLiteral("payment_collect"));
        payment::PaymentHistoryScreen history(*container);
        save(&history, QStringLiteral("payment_history"));
        // "Collect now"'s question about money an earlier program took and partly handed back.
        bool asked = false;
        history.setDialogRunner([&](QDialog *dialog) {
            dialog->show();
            waitUntil([] { return false; }, 600);
            EXPECT_TRUE(dialog->grab().save(dir + QStringLiteral("/payment_collect_now_") + suffix + QStringLiteral(".png")));
            asked = true;
            return false;
        });
        // The old transaction must be in the list before it can be selected. `asked` then shows
        // that the question did open, as the picture is taken inside the runner.
        waitUntil([&] { return std::any_of(history.shown().begin(), history.shown().end(),
                                           [](const auto &t) { return t.id == QStringLiteral("old1"); }); });
        history.select(QStringLiteral("old1"));
        history.collectNowSelected();
        EXPECT_TRUE(waitUntil([&] { return asked; }));
        payment::PaymentGatewaySettingsScreen settings(*container);
        save(&settings, QStringLiteral("payment_settings"));
    });
    // Puts the light theme back, because the theme applies to the whole application and later
    // tests run in the same process.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}

// Opening the history reads again what has waited on a gateway too long: an order the gateway closed a day
// ago shows as failed, with the gateway's reason.
TEST_F(FeeScreensTest, TheHistoryReadsAgainAnOrderLeftOpenAndSaysTheGatewayClosedIt)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto payments = container->read(payment::paymentServiceProvider);
    payment::PaymentInitRequest request;
    request.schoolId = QStringLiteral("s1");
    request.studentId = QStringLiteral("st1");
    request.ledgerId = ledger.id;
    request.amount = rs(1500);
    request.provider = payment::PaymentProviderType::razorpay;
    // Asks for a payment page at the gateway. The payer leaves for that page, and the order stays
    // open here until someone asks about it again.
    request.hostedPage = true;
    const auto started = run(payments->initiateOnlinePayment(request));
    ASSERT_TRUE(started.has_value()) << started.error().message().toStdString();
    const QString id = QString::fromStdString(started->payload["transactionId"].get<std::string>());
    gateway.setClosed(true);
    // 25 hours, an hour more than a day, so the order counts as left open too long. The gateway is
    // set to have closed it before the history opens.
    clock->advanceSeconds(25 * 3600);

    auto *history = open(new payment::PaymentHistoryScreen(*container));
    // Nobody presses "Check status": opening the history has to bring the order to failed by
    // itself.
    ASSERT_TRUE(waitUntil([&] { return history->shown().size() == 1 && history->shown()[0].status == QStringLiteral("failed"); }));
    auto *list = screen->findChild<presentation::DataList *>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return cell(list, 0, 7) == QStringLiteral("Failed"); })) << cell(list, 0, 7).toStdString();
    EXPECT_TRUE(cell(list, 0, 8).contains(QStringLiteral("Razorpay closed the order unpaid (expired)"))) << cell(list, 0, 8).toStdString();
    // No money came in, so nothing reached the ledger.
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, Money());
}

// A refund from the ledger page whose settling failed after its amount was reserved is tried again from the same
// dialog: the second answer is the refund taken back, never "still processing" while nothing went back.
TEST_F(FeeScreensTest, ARefundResentFromTheLedgerPageAfterItsSettlingFailedIsTakenBack)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 5000);
    auto payments = container->read(payment::paymentServiceProvider);
    // A desk payment recorded by the payments service has both a transaction and a fee payment.
    // Its refund from the ledger page therefore has to settle both, and the checks below look at
    // the transaction as well as the ledger.
    auto paid = run(payments->recordOfflinePayment(QStringLiteral("s1"), QStringLiteral("st1"), ledger.id, rs(1000),
                                                   payment::PaymentProviderType::cash, false, QString()));
    ASSERT_TRUE(paid.has_value()) << paid.error().message().toStdString();
    auto *page = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {}, {}));
    ASSERT_TRUE(waitUntil([&] { return page->paymentList().size() == 1; }));
    auto *refund = child<QPushButton>(QStringLiteral("feeLedgerRefund"));
    ASSERT_TRUE(waitUntil([&] { return refund->isVisible() && refund->isEnabled(); }));
    page->setDialogRunner([](QDialog *dialog) {
        if (dialog->objectName() == QStringLiteral("feeLedgerRefundDialog")) {
            type(dialog, "Refund amount (\u20b9)", QStringLiteral("1000"));
            type(dialog, "Reason", QStringLiteral("Left the school"));
        }
        return true;
    });
    // The reservation commits; the settling after it does not.
    cloud->failTransactionAfter(1);
    refund->click();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Refund failed")); })) << toast().toStdString();
    cloud->failTransactionAfter(-1);
    // Between the two attempts the transaction says that a refund is reserved, while the ledger
    // still holds the whole 1000. This is the state from which the second attempt has to go on.
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + paid->id).value("status", std::string()), "refund_pending");
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(1000));

    // The button must be enabled again first, since a click during the running attempt would be
    // ignored. The same runner fills in the same amount and reason.
    ASSERT_TRUE(waitUntil([&] { return refund->isEnabled(); }));
    refund->click();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Refunded")); })) << toast().toStdString();
    // The whole payment went back, so the receipt is cancelled and no refund note is named. The
    // ledger is down by 1000 once, although the refund was sent twice.
    EXPECT_EQ(toast(), QString::fromUtf8("Refunded \u00b7 receipt cancelled"));
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, Money());
    EXPECT_EQ(doc(QStringLiteral("payment_transactions/") + paid->id).value("status", std::string()), "refunded");
}

// The Record Payment form opened while the whole fee was due; another desk collects part of it meanwhile. The
// form's payment of the whole fee is asked about with the figures as they stand: declined, nothing is taken;
// confirmed, it is taken, and the ledger page, the ledgers list, the overview and the receipt say it is overpaid.
TEST_F(FeeScreensTest, ACollectionAboveWhatIsNowDueIsAskedAboutAndShownOverpaid)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 25000);
    auto *form = open(new FeeCollectionScreen(*container, ledger.id, {}));
    // The collection comes through another service object while the form stands open. 25000 - 3000
    // leaves 22000 due, so the 25000 typed below is 3000 too much.
    ASSERT_TRUE(run(service().collectPayment(ledger, rs(3000), QStringLiteral("Cash"), QString())).has_value());
    child<presentation::VeltraTextField>(QStringLiteral("feeCollectionAmount"))->setText(QStringLiteral("25000"));
    QString asked;
    form->setDialogRunner(declining(asked));
    form->save();
    ASSERT_TRUE(waitUntil([&] { return toast().startsWith(QStringLiteral("Error: ")); })) << toast().toStdString();
    EXPECT_EQ(toast(), QString::fromUtf8("Error: Not taken: only \u20b922,000.00 is due for this student"));
    EXPECT_TRUE(asked.contains(QString::fromUtf8("Only \u20b922,000.00 is due for this student; another desk collected "
                                                 "\u20b93,000.00 at 10:00. Collect \u20b925,000.00 anyway?")))
        << asked.toStdString();
    // The declined question took nothing: the ledger shows just the other desk's 3000.
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(3000));

    form->setDialogRunner(confirmingAboveDue);
    // The toast can come before the form has finished its save, and a save pressed meanwhile would
    // not count as a new one.
    ASSERT_TRUE(waitUntil([&] { return !form->saving(); }));
    form->save();
    ASSERT_TRUE(waitUntil([&] { return !form->issuedReceipt().isEmpty(); })) << toast().toStdString();
    EXPECT_TRUE(toast().endsWith(QString::fromUtf8("\u20b93,000.00 above what was due"))) << toast().toStdString();
    const FeeLedger after = FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id));
    // 3000 + 25000 = 28000 paid on a fee of 25000. The 3000 above it is kept as overpaid and shown
    // on each of the screens opened below, instead of a negative pending amount.
    EXPECT_EQ(after.paidAmount, rs(28000));
    EXPECT_EQ(after.overpaid(), rs(3000));

    auto *page = open(new StudentFeeLedgerScreen(*container, QStringLiteral("st1"), {}, {}));
    ASSERT_TRUE(waitUntil([&] { return page->summaryText().contains(QStringLiteral("overpaid")); })) << page->summaryText().toStdString();
    EXPECT_TRUE(page->summaryText().contains(QString::fromUtf8("Status: Paid (overpaid by \u20b93,000.00)"))) << page->summaryText().toStdString();
    EXPECT_TRUE(page->summaryText().contains(QString::fromUtf8("Overpaid: \u20b93,000.00 above what was due"))) << page->summaryText().toStdString();
    auto *list = open(new StudentFeesListScreen(*container, {}));
    ASSERT_TRUE(waitUntil([&] { return list->ledgers().size() == 1 && cell(list->list(), 0, 4).contains(QStringLiteral("overpaid")); }));
    EXPECT_EQ(cell(list->list(), 0, 4), QString::fromUtf8("Paid \u00b7 overpaid \u20b93,000.00"));
    auto *overview = open(new FeeDashboardScreen(*container, {}));
    ASSERT_TRUE(waitUntil([&] {
        // The card may not exist until the overview has its figures, so it is looked up anew in
        // each try and checked for null.
        auto *card = child<presentation::EnterpriseKpiCard>(QStringLiteral("feeFigure:Total Pending"));
        return card && card->subtitle() == QString::fromUtf8("\u20b93,000.00 overpaid");
    }));
    Q_UNUSED(overview);
    // The receipt of the payment says what went beyond what was due.
    FeePayment taken;
    for (const auto &p : cloudDocs("fee_payments")) {
        Json data = p.data;
        // The document's id is put into the data before the record is read, because the refund
        // below needs it to name the payment.
        data["id"] = p.id.toStdString();
        const FeePayment read = FeePayment::fromJson(data);
        // Two payments are stored, the other desk's 3000 and this one; the amount tells them
        // apart.
        if (read.amount == rs(25000)) {
            taken = read;
        }
    }
    EXPECT_EQ(taken.aboveDue, rs(3000));
    const FeeReceiptData receipt = run(FeeReceiptBuilder(cloud).build(taken, QStringLiteral("Meena Iyer")));
    EXPECT_EQ(receipt.aboveDueLine(), QString::fromUtf8("Above what was due: \u20b93,000.00 (overpaid)"));
    // The overpayment handed back: a receipt printed afterwards says what was refunded, and nothing above what
    // was due any more (the copy handed in predates the refund).
    auto back = run(service().reversePayment(QStringLiteral("s1"), taken.id, rs(3000), QStringLiteral("rf-over"),
                                             QStringLiteral("Overpaid")));
    ASSERT_TRUE(back.has_value()) << back.error().message().toStdString();
    // Built again from the same copy, which still says 3000 above due and knows of no refund. The
    // builder therefore has to read the stored payment to show the refund and drop the line about
    // the excess.
    const FeeReceiptData later = run(FeeReceiptBuilder(cloud).build(taken, QStringLiteral("Meena Iyer")));
    EXPECT_EQ(later.refundLine(), QString::fromUtf8("REFUNDED \u20b93,000.00 on 05/03/2025"));
    EXPECT_TRUE(later.aboveDueLine().isEmpty()) << later.aboveDueLine().toStdString();
}

// A Record Payment whose answer was lost is sent again as it was and is answered as that earlier payment, saying
// so; a changed amount is another payment.
TEST_F(FeeScreensTest, ARecordPaymentSentAgainSaysItWasRecordedBeforeAndAChangedOneIsAnother)
{
    const FeeLedger ledger = storedLedger(QStringLiteral("st1"), 25000);
    // A new form, ₹500 typed and saved: the payment is taken but its answer lost, and the form shows an error.
    const auto savedWithItsAnswerLost = [&](FeeCollectionScreen *form) {
        auto *amount = child<presentation::VeltraTextField>(QStringLiteral("feeCollectionAmount"));
        // The amount is typed key by key because QLineEdit sends textEdited for typing and not for
        // setText. The form can thus see it as the user's input, which matters for telling a
        // resend from a new payment.
        QTest::keyClicks(amount->lineEdit(), QStringLiteral("500"));
        cloud->loseTransactionAnswerAfter(0);
        form->save();
        const bool shown = waitUntil([&] { return toast().startsWith(QStringLiteral("Error: ")); });
        // Switches the fault off again for the transactions that follow. The payment itself is
        // stored, and only the form believes that it failed.
        cloud->failTransactionAfter(-1);
        return shown;
    };
    auto *form = open(new FeeCollectionScreen(*container, ledger.id, {}));
    ASSERT_TRUE(savedWithItsAnswerLost(form)) << toast().toStdString();
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);
    // Saved again with nothing changed, so the form sends the same request. It is answered with
    // the first receipt, and the store still holds one payment.
    form->save();
    ASSERT_TRUE(waitUntil([&] { return !form->issuedReceipt().isEmpty(); })) << toast().toStdString();
    EXPECT_EQ(toast(), QStringLiteral("This payment was recorded before as receipt FEE-20250305-0001 (the same request, sent "
                                      "again): nothing more was taken"));
    EXPECT_EQ(cloudDocs("fee_payments").size(), 1u);

    // The office types the amount again after a failure: another payment. (The payment whose answer was lost and
    // that is never sent again reaches the journal only with a resend: the books are not compared here.)
    checkBooks = false;
    auto *again = open(new FeeCollectionScreen(*container, ledger.id, {}));
    ASSERT_TRUE(savedWithItsAnswerLost(again)) << toast().toStdString();
    auto *field = child<presentation::VeltraTextField>(QStringLiteral("feeCollectionAmount"));
    // Clearing and typing makes this another request, although the form is the same and its last
    // save ended in an error.
    field->lineEdit()->clear();
    QTest::keyClicks(field->lineEdit(), QStringLiteral("700"));
    again->save();
    ASSERT_TRUE(waitUntil([&] { return !again->issuedReceipt().isEmpty(); })) << toast().toStdString();
    EXPECT_TRUE(toast().startsWith(QStringLiteral("Payment recorded successfully"))) << toast().toStdString();
    // Three payments: 500 from the first form, 500 from the second, whose answer was lost, and the
    // 700 typed after it. Together they make the 1700 on the ledger; the resend of the first form
    // added nothing.
    EXPECT_EQ(cloudDocs("fee_payments").size(), 3u);
    EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).paidAmount, rs(1700));
}

// The payments module's form, recording at the desk and ordering online: above what another desk left due, the
// office is asked with the live figures; declined, nothing is recorded or ordered; confirmed, it goes through.
TEST_F(FeeScreensTest, ThePaymentsFormAsksBeforeTakingMoreThanIsNowDue)
{
    for (const bool desk : {true, false}) {
        SCOPED_TRACE(desk ? "Record Offline" : "Collect Online");
        // Each round has its own student and ledger, so the payments of the first leave the second
        // with its full 25000 due.
        const QString student = desk ? QStringLiteral("st1") : QStringLiteral("st2");
        if (!desk) {
            put(QStringLiteral("students/st2"), Json {{"schoolId", "s1"}, {"firstName", "Ravi"}, {"lastName", "Kumar"},
                                                      {"admissionNumber", "ADM-2025-043"}, {"classId", "c5"},
                                                      {"sectionId", "c5a"}, {"active", true}});
        }
        const FeeLedger ledger = storedLedger(student, 25000);
        auto *form = open(new payment::PaymentCollectScreen(*container, desk, {}));
        // The form has to read the fees before the other desk collects. Had it read them
        // afterwards, it would know of the 22000 and the live check would not be put to the test.
        ASSERT_TRUE(waitUntil([&] { return form->ready(); }));
        ASSERT_TRUE(form->chooseStudent(student));
        ASSERT_TRUE(form->chooseLedger(ledger.id));
        // Another desk collects after this form read the fees.
        ASSERT_TRUE(run(service().collectPayment(ledger, rs(3000), QStringLiteral("Cash"), QString())).has_value());
        child<presentation::VeltraTextField>(QStringLiteral("paymentAmount"))->setText(QStringLiteral("25000"));
        QString asked;
        form->setDialogRunner(declining(asked));
        form->submit();
        ASSERT_TRUE(waitUntil([&] { return !form->busy(); }));
        EXPECT_EQ(toast(), QString::fromUtf8("Not taken: only \u20b922,000.00 is due for this student"));
        // The question must carry the figures of this moment and not those on the form, which
        // still counts on 25000. For an online order it is asked before the gateway is called.
        EXPECT_TRUE(asked.contains(QString::fromUtf8("Only \u20b922,000.00 is due for this student; another desk collected "
                                                     "\u20b93,000.00 at 10:00. Collect \u20b925,000.00 anyway?")))
            << asked.toStdString();
        // Nothing recorded or ordered (the first round's record stands).
        EXPECT_EQ(cloudDocs("payment_transactions").size(), desk ? 0u : 1u);
        form->setDialogRunner(confirmingAboveDue);
        form->submit();
        ASSERT_TRUE(waitUntil([&] { return !form->busy(); }));
        if (desk) {
            EXPECT_TRUE(toast().startsWith(QStringLiteral("Offline payment recorded"))) << toast().toStdString();
            // 3000 + 25000 against a fee of 25000 leaves 3000 overpaid. Online the ledger is not
            // looked at, since an order is not yet a payment; there the new transaction, the
            // second one, shows that it went through.
            EXPECT_EQ(FeeLedger::fromJson(doc(QStringLiteral("fee_ledgers/") + ledger.id)).overpaid(), rs(3000));
        } else {
            EXPECT_FALSE(toast().startsWith(QStringLiteral("Not taken"))) << toast().toStdString();
            EXPECT_EQ(cloudDocs("payment_transactions").size(), 2u);
        }
    }
}
