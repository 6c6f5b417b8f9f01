// The receipt view: the same receipt as the printed one, and Print hands the PDF form to the printer.
#include "core/providers/provider_container.h"
#include "core/theme/appearance_controller.h"
#include "core/theme/theme_binding.h"
#include "features/fees/presentation/fee_receipt_screen.h"
#include "support/gallery_themes.h"
#include "support/test_env.h"
#include "veltra/platform/printing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace veltra;
using namespace veltra::fees;

TEST(FeeReceiptScreenTest, ShowsTheReceiptAndPrintsIt)
{
    // The fields are filled by position, so their order must match the struct. The screen is given
    // a finished receipt and needs no store.
    const FeeReceiptData data {QStringLiteral("FEE-20250305-0001"), QStringLiteral("Green Valley Public School"),
                               QStringLiteral("Asha Verma"), QStringLiteral("ADM-042"), QStringLiteral("Class 5 - A"),
                               QStringLiteral("05/03/2025"), QStringLiteral("Cash"), QStringLiteral("Term 1"),
                               QStringLiteral("Meena Iyer"), Money::fromRupees(500)};
    // Records the names of printed documents, so the test can check the print job without a
    // printer.
    auto printing = std::make_shared<platform::RecordingPrinting>();
    providers::ProviderContainer container;
    theme::ThemeBinding binding(container);
    FeeReceiptScreen screen(data, printing);
    screen.resize(1100, 760);
    screen.show();
    // An absent label gives "<missing>" instead of a null dereference, so a renamed object fails
    // its own comparison and the other checks still run.
    const auto text = [&screen](const char *name) {
        auto *label = screen.findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("receiptSchool"), QStringLiteral("Green Valley Public School"));
    EXPECT_EQ(text("receiptNumber"), QStringLiteral("Receipt #: FEE-20250305-0001"));
    EXPECT_EQ(text("receipt_studentname"), QStringLiteral("Asha Verma"));
    EXPECT_EQ(text("receipt_admissionno"), QStringLiteral("ADM-042"));
    EXPECT_EQ(text("receipt_class"), QStringLiteral("Class 5 - A"));
    EXPECT_EQ(text("receiptAmount"), QString::fromUtf8("\u20b9500.00"));
    EXPECT_EQ(text("receiptCollector"), QStringLiteral("Collected By: Meena Iyer"));

    auto *print = screen.findChild<QPushButton *>(QStringLiteral("receiptPrint"));
    // Stops the test here, since the click below would go through a null pointer.
    ASSERT_NE(print, nullptr);
    print->click();
    // The print may finish after click() returns, so the test waits for the recorded name before
    // comparing it.
    ASSERT_TRUE(test::waitUntil([&] { return !printing->printed().isEmpty(); }));
    EXPECT_EQ(printing->printed(), QStringList {QStringLiteral("Fee_Receipt_FEE-20250305-0001.pdf")});

    // Pictures are saved only when the variable names a directory; an ordinary run ends with the
    // checks above.
    const QString dir = qEnvironmentVariable("VELTRA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(dir));
        // Taken from the container the theme binding was built on, so that switching the mode
        // reaches the screen being saved.
        auto &appearance = container.read(theme::appearanceControllerProvider.notifier());
        test::saveInBothModes(appearance, dir + QStringLiteral("/FeeReceiptScreen"), &screen);
    }
}
