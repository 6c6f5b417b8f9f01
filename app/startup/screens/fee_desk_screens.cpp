/*
 * Registers the factories for the fee, payment and accounting screens, which pass on the request's
 * container, callbacks and string arguments as the constructors need them. A receipt takes a
 * longer path: the ledger and collection workflow screens get a callback that turns a
 * FeeReceiptData into a map and pushes it as the extra of a route. The FeeReceiptScreen factory
 * reads such a map back out of the router state and rebuilds the receipt from it.
 */
#include "core/presentation/desktop_services.h"
#include "core/router/router.h"
#include "core/router/screen_registry.h"
#include "features/accounting/presentation/accounting_screens.h"
#include "features/fees/presentation/fee_receipt_screen.h"
#include "features/fees/presentation/fee_screens.h"
#include "features/payments/presentation/payment_screens.h"
#include "startup/feature_screens.h"

#include <nlohmann/json.hpp>

namespace veltra::startup {

namespace {

// Gives a fee screen a way to open a receipt without knowing the route or the form in which the
// data travels.
fees::FeeOpenReceipt feeReceiptOpener(const router::ScreenRequest &r)
{
    // The callback is copied out of the request because the returned lambda outlives this call,
    // when the reference r may no longer be valid.
    auto push = r.pushWithExtra;
    return [push](const fees::FeeReceiptData &receipt) {
        // The request may come without this callback; opening a receipt then does nothing instead
        // of calling an empty function.
        if (push) {
            // std::any gives a value back only for the exact type put in, so the return type of
            // feeReceiptMap and the type the FeeReceiptScreen factory asks for have to change
            // together.
            push(QStringLiteral("/dashboard/financials/receipt"), std::any(fees::feeReceiptMap(receipt)));
        }
    };
}

} // namespace

void registerFeeDeskScreens(router::ScreenRegistry &registry)
{
    using router::ScreenRequest;
    registry.add(QStringLiteral("FeeDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new fees::FeeDashboardScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("FeeStructureListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new fees::FeeStructureListScreen(r.container);
    });
    registry.add(QStringLiteral("StudentFeesListScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new fees::StudentFeesListScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("StudentFeeLedgerScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new fees::StudentFeeLedgerScreen(r.container, r.argument(QStringLiteral("studentId")), r.push,
                                                feeReceiptOpener(r));
    });
    registry.add(QStringLiteral("FeeCollectionScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new fees::FeeCollectionScreen(r.container, r.argument(QStringLiteral("ledgerId")), r.go);
    });
    // Unlike FeeCollectionScreen, the workflow screen is given no ledger id; it gets the receipt
    // callback in place of go.
    registry.add(QStringLiteral("FeeCollectionWorkflowScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new fees::FeeCollectionWorkflowScreen(r.container, feeReceiptOpener(r));
    });
    registry.add(QStringLiteral("FeeReportsScreen"), [](const ScreenRequest &) -> QWidget * { return new fees::FeeReportsScreen(); });
    registry.add(QStringLiteral("FeeReceiptScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The pointer is null when there is no usable extra. In that case, or when the JSON is not
        // an object, the screen is built from a default FeeReceiptData, so feeReceiptFromMap is
        // only handed objects.
        const Json *map = r.state.extraAs<Json>();
        return new fees::FeeReceiptScreen(map && map->is_object() ? fees::feeReceiptFromMap(*map) : fees::FeeReceiptData {},
                                          r.container.read(presentation::printingProvider),
                                          r.container.read(presentation::fileDialogsProvider));
    });

    registry.add(QStringLiteral("PaymentDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new payment::PaymentDashboardScreen(r.container, r.push);
    });
    registry.add(QStringLiteral("PaymentCollectScreen"), [](const ScreenRequest &r) -> QWidget * {
        // Offline has to be asked for with exactly "true"; a route without the argument passes
        // false.
        return new payment::PaymentCollectScreen(r.container, r.argument(QStringLiteral("offline")) == QLatin1String("true"),
                                                 r.go);
    });
    registry.add(QStringLiteral("PaymentHistoryScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new payment::PaymentHistoryScreen(r.container);
    });
    registry.add(QStringLiteral("PaymentGatewaySettingsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new payment::PaymentGatewaySettingsScreen(r.container);
    });

    registry.add(QStringLiteral("AccountingHubScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new accounting::AccountingHubScreen(r.container, r.go);
    });
    registry.add(QStringLiteral("ChartOfAccountsScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new accounting::ChartOfAccountsScreen(r.container);
    });
    registry.add(QStringLiteral("JournalEntriesScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new accounting::JournalEntriesScreen(r.container);
    });
    registry.add(QStringLiteral("ExpenseIncomeScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The default runs the other way here: only "false" turns the flag off, so a route without
        // the "expense" argument passes true.
        return new accounting::ExpenseIncomeScreen(r.container, r.argument(QStringLiteral("expense")) != QLatin1String("false"));
    });
    registry.add(QStringLiteral("CashBankBookScreen"), [](const ScreenRequest &r) -> QWidget * {
        // Only "bank" gives true; "cash", any other text and a missing argument all give false.
        return new accounting::CashBankBookScreen(r.container, r.argument(QStringLiteral("book")) == QLatin1String("bank"));
    });
    registry.add(QStringLiteral("FinancialStatementsScreen"), [](const ScreenRequest &r) -> QWidget * {
        // The view text is passed on unchecked, so the screen itself has to deal with an empty or
        // unknown one.
        return new accounting::FinancialStatementsScreen(r.container, r.argument(QStringLiteral("view")));
    });
    registry.add(QStringLiteral("AccountingDashboardScreen"), [](const ScreenRequest &r) -> QWidget * {
        return new accounting::AccountingDashboardScreen(r.container);
    });
}

} // namespace veltra::startup
