// Every dialog fits the screen: opened over the smallest main window the program allows (1200x700), a form
// taller than the screen scrolls its body and keeps its buttons on screen, whether the kit built it or a
// screen built it by hand; a dialog that fits is left as it is.
#include "core/presentation/dialog_column.h"
#include "core/presentation/dialog_fit.h"
#include "core/presentation/form_view.h"
#include "core/theme/app_theme.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace veltra::test {

namespace {

using presentation::DialogBody;
using presentation::DialogFit;
using presentation::FormDialog;

// The button reading `text` lies whole inside every widget around it (a scroll area's viewport cuts off what
// it does not show) and on the screen's free area.
bool fitButtonShown(QDialog *dialog, const QString &text)
{
    QAbstractButton *button = nullptr;
    for (QAbstractButton *candidate : dialog->findChildren<QAbstractButton *>()) {
        if (candidate->text() == text && candidate->isVisible()) {
            button = candidate;
        }
    }
    if (!button) {
        return false;
    }
    const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
    for (const QWidget *up = button->parentWidget(); up; up = up->parentWidget()) {
        if (!QRect(up->mapToGlobal(QPoint(0, 0)), up->size()).contains(shown)) {
            return false;
        }
        if (up->isWindow()) {
            break;
        }
    }
    // On the screen's free height (the offscreen test screen is narrower than any office's).
    const QRect free = dialog->screen()->availableGeometry();
    return shown.top() >= free.top() && shown.bottom() <= free.bottom();
}

// The kit's form dialog with the fee structure's fields.
QDialog *fitFormDialog(QWidget *parent, int rows)
{
    auto *dialog = new FormDialog(QStringLiteral("Fee structure"), parent);
    for (int i = 0; i < rows; ++i) {
        auto *row = dialog->form()->addRow();
        dialog->form()->addTextField(QStringLiteral("a%1").arg(i), QStringLiteral("Head %1").arg(2 * i), {}, row);
        dialog->form()->addTextField(QStringLiteral("b%1").arg(i), QStringLiteral("Head %1").arg(2 * i + 1), {}, row);
    }
    return dialog;
}

// A dialog of the kit's column with a row of buttons under many fields.
QDialog *fitColumnDialog(QWidget *parent, int rows)
{
    auto *dialog = new QDialog(parent);
    QVBoxLayout *column = presentation::dialogColumn(dialog, QStringLiteral("Compose"));
    for (int i = 0; i < rows; ++i) {
        column->addWidget(new QLabel(QStringLiteral("Line %1").arg(i), dialog));
        column->addWidget(new QLineEdit(dialog));
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(new QPushButton(QStringLiteral("Cancel"), dialog));
    buttons->addWidget(new QPushButton(QStringLiteral("Save"), dialog));
    column->addLayout(buttons);
    return dialog;
}

// A dialog built by hand: a form layout of fields and a button box.
QDialog *fitHandBuiltDialog(QWidget *parent, int rows)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("New Visitor"));
    auto *outer = new QVBoxLayout(dialog);
    auto *fields = new QFormLayout;
    for (int i = 0; i < rows; ++i) {
        fields->addRow(QStringLiteral("Field %1").arg(i), new QLineEdit(dialog));
    }
    outer->addLayout(fields);
    auto *box = new QDialogButtonBox(dialog);
    box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    box->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    outer->addWidget(box);
    return dialog;
}

// A form placed by hand in a plain dialog.
QDialog *fitHandPlacedForm(QWidget *parent, int rows)
{
    auto *dialog = new QDialog(parent);
    auto *outer = new QVBoxLayout(dialog);
    outer->addWidget(new QLabel(QStringLiteral("Edit Profile"), dialog));
    auto *form = new presentation::FormView(dialog);
    for (int i = 0; i < 2 * rows; ++i) {
        form->addTextField(QStringLiteral("f%1").arg(i), QStringLiteral("Field %1").arg(i));
    }
    outer->addWidget(form);
    return dialog;
}

struct FitCase
{
    const char *name;
    std::function<QDialog *(QWidget *parent, int rows)> make;
};

class DialogFitTest : public ::testing::TestWithParam<FitCase>
{
protected:
    void SetUp() override
    {
        // As the program's runtime does at start: the kit's own dialogs install the fit themselves, a dialog
        // built by hand relies on this.
        DialogFit::install();
        ASSERT_TRUE(DialogFit::isInstalled());
        window = std::make_unique<QMainWindow>();
        window->resize(1200, 700);
        window->show();
        ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    }
    void TearDown() override { window.reset(); }

    std::unique_ptr<QMainWindow> window;
};

TEST_P(DialogFitTest, ATallFormScrollsItsBodyAndKeepsItsButtonsOnScreen)
{
    const FitCase &c = GetParam();
    QDialog *dialog = c.make(window.get(), 40);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    QCoreApplication::processEvents();
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_LE(dialog->frameGeometry().height(), screen.height()) << c.name;
    EXPECT_GE(dialog->frameGeometry().top(), screen.top()) << c.name;
    EXPECT_LE(dialog->frameGeometry().bottom(), screen.bottom()) << c.name;
    EXPECT_TRUE(fitButtonShown(dialog, QStringLiteral("Save"))) << c.name;
    EXPECT_TRUE(fitButtonShown(dialog, QStringLiteral("Cancel"))) << c.name;
    // The body scrolls to show every field.
    auto *body = dialog->findChild<DialogBody *>();
    ASSERT_NE(body, nullptr) << c.name;
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << c.name;
    // It takes the room the dialog has: no blank band between the fields and the buttons.
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->text() == QStringLiteral("Save")) {
            const int bodyBottom = body->mapTo(dialog, QPoint(0, body->height())).y();
            const int buttonTop = button->mapTo(dialog, QPoint(0, 0)).y();
            EXPECT_LE(buttonTop - bodyBottom, 40) << c.name;
        }
    }
    dialog->close();
}

TEST_P(DialogFitTest, ADialogThatFitsKeepsItsNaturalSize)
{
    const FitCase &c = GetParam();
    QDialog *dialog = c.make(window.get(), 2);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(fitButtonShown(dialog, QStringLiteral("Save"))) << c.name;
    // Nothing to scroll: every field shows at once.
    for (const DialogBody *body : dialog->findChildren<DialogBody *>()) {
        EXPECT_EQ(body->verticalScrollBar()->maximum(), 0) << c.name << " dialog " << dialog->height() << " hint "
                                                            << dialog->sizeHint().height() << " body " << body->height()
                                                            << " bodyhint " << body->sizeHint().height() << " content "
                                                            << body->widget()->sizeHint().height() << " min "
                                                            << dialog->minimumHeight();
    }
    dialog->close();
}

// A window smaller than its screen (a desk's 1200x700 on a larger screen): a tall dialog stays within the
// window it opens over, its buttons in view, and its body scrolls.
TEST_P(DialogFitTest, ATallFormStaysWithinTheWindowItOpensOver)
{
    const FitCase &c = GetParam();
    const int screenHeight = window->screen()->availableGeometry().height();
    window->resize(1200, screenHeight * 2 / 3);
    ASSERT_TRUE(waitUntil([&] { return window->height() == screenHeight * 2 / 3; }));
    QDialog *dialog = c.make(window.get(), 40);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_LE(dialog->frameGeometry().height(), window->frameGeometry().height()) << c.name;
    EXPECT_TRUE(fitButtonShown(dialog, QStringLiteral("Save"))) << c.name;
    auto *body = dialog->findChild<DialogBody *>();
    ASSERT_NE(body, nullptr) << c.name;
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << c.name;
    dialog->close();
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfDialog, DialogFitTest,
                         ::testing::Values(FitCase {"form_dialog", fitFormDialog}, FitCase {"dialog_column", fitColumnDialog},
                                           FitCase {"hand_built", fitHandBuiltDialog},
                                           FitCase {"hand_placed_form", fitHandPlacedForm}),
                         [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

} // namespace

// A text button of a dialog that takes the focus becomes the dialog's default button: it keeps the size it was
// laid out with, so its label stays whole ("Cancel", never "anc"), in both themes.
TEST(DialogTextButton, AFocusedTextButtonKeepsItsWholeLabel)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme() : theme::AppTheme::lightTheme());
        QDialog dialog;
        auto *layout = new QHBoxLayout(&dialog);
        layout->addStretch(1);
        auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
        cancel->setProperty("variant", QStringLiteral("text"));
        auto *approve = new QPushButton(QStringLiteral("Approve parent"), &dialog);
        approve->setProperty("variant", QStringLiteral("filled"));
        layout->addWidget(cancel);
        layout->addWidget(approve);
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
        cancel->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return cancel->hasFocus() && cancel->isDefault(); }));
        // The room the style leaves for the label of a default button of that size.
        QStyleOptionButton option;
        option.initFrom(cancel);
        option.features = QStyleOptionButton::DefaultButton;
        option.text = cancel->text();
        const QRect contents = cancel->style()->subElementRect(QStyle::SE_PushButtonContents, &option, cancel);
        EXPECT_GE(contents.width(), cancel->fontMetrics().horizontalAdvance(cancel->text()))
            << "the button is " << cancel->width() << " wide";
    }
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}

} // namespace veltra::test
