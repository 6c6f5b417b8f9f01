#include "core/presentation/confirm_dialog.h"
#include "core/presentation/form_view.h"
#include "core/presentation/leave_guard.h"
#include "core/presentation/veltra_primary_button.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>

using namespace veltra::presentation;

namespace {

struct FormFixture
{
    FormView form;
    VeltraTextField *name;
    VeltraTextField *phone;
    QComboBox *classes = new QComboBox;

    FormFixture()
    {
        name = form.addTextField(QStringLiteral("name"), QStringLiteral("Full name"),
                                 requiredField(QStringLiteral("Name is required")));
        auto *row = form.addRow();
        phone = form.addTextField(
            QStringLiteral("phone"), QStringLiteral("Phone"),
            [](const QString &value) -> std::optional<QString> {
                if (!value.isEmpty() && value.size() != 10) {
                    return QStringLiteral("Enter a 10-digit phone number");
                }
                return std::nullopt;
            },
            row);
        classes->addItems({QStringLiteral("5-A"), QStringLiteral("6-B")});
        classes->setCurrentIndex(-1);
        form.addField(QStringLiteral("Class"), classes, [this]() -> std::optional<QString> {
            if (classes->currentIndex() < 0) {
                return QStringLiteral("Choose a class");
            }
            return std::nullopt;
        });
        form.resize(700, 500);
        form.show();
    }
};

// Turns the wheel one notch down over the middle of `widget`, as the window system delivers it.
void formWheelDownOver(QWidget *widget)
{
    const QPoint centre = widget->rect().center();
    QWidget *target = widget->childAt(centre);
    target = target ? target : widget;
    const QPoint local = target->mapFrom(widget, centre);
    QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(target, &wheel);
}

} // namespace

TEST(FormViewTest, TheWheelScrollsTheFormAndLeavesUnfocusedFieldsAlone)
{
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto *form = new FormView;
    auto *gender = new QComboBox;
    gender->addItems({QStringLiteral("Male"), QStringLiteral("Female"), QStringLiteral("Other")});
    auto *years = new QSpinBox;
    years->setRange(0, 40);
    years->setValue(5);
    auto *joined = new QDateEdit(QDate(2024, 6, 1));
    form->addField(QStringLiteral("Gender"), gender);
    form->addField(QStringLiteral("Experience"), years);
    form->addField(QStringLiteral("Joined"), joined);
    for (int i = 0; i < 12; ++i) {
        form->addTextField(QStringLiteral("filler%1").arg(i), QStringLiteral("Filler %1").arg(i));
    }
    scroll.setWidget(form);
    scroll.resize(500, 300);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    QApplication::setActiveWindow(&scroll);
    QScrollBar *bar = scroll.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    const auto values = [&] {
        return QStringList {gender->currentText(), QString::number(years->value()), joined->date().toString(Qt::ISODate)};
    };
    const QStringList before = values();
    for (QWidget *field : std::initializer_list<QWidget *> {gender, years, joined}) {
        bar->setValue(0);
        formWheelDownOver(field);
        EXPECT_EQ(values(), before) << field->metaObject()->className();
        EXPECT_GT(bar->value(), 0) << field->metaObject()->className();
        EXPECT_FALSE(field->hasFocus()) << field->metaObject()->className();
    }

    // A focused field on a page that scrolls leaves the wheel to the page too: the office clicked a value,
    // then scrolls on.
    bar->setValue(0);
    gender->setFocus();
    formWheelDownOver(gender);
    EXPECT_EQ(gender->currentText(), QStringLiteral("Male"));
    EXPECT_GT(bar->value(), 0);

    // On a page that does not scroll, a focused field takes the wheel.
    scroll.resize(500, 1600);
    QCoreApplication::processEvents();
    ASSERT_EQ(bar->maximum(), 0);
    gender->setFocus();
    formWheelDownOver(gender);
    EXPECT_EQ(gender->currentText(), QStringLiteral("Female"));
}

TEST(FormViewTest, ValidationShowsInlineErrorsAndBlocksSave)
{
    FormFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    // A field whose rule refuses an empty value is marked required; label() stays as given.
    EXPECT_EQ(f.name->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text(), QStringLiteral("Full name *"));
    EXPECT_EQ(f.name->label(), QStringLiteral("Full name"));
    EXPECT_EQ(f.phone->findChild<QLabel *>(QStringLiteral("fieldLabel"))->text(), QStringLiteral("Phone"));
    QSignalSpy saves(&f.form, &FormView::saveRequested);
    QTest::mouseClick(f.form.saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(f.name->errorText(), QStringLiteral("Name is required"));
    EXPECT_EQ(f.phone->errorText(), QString());
    EXPECT_EQ(f.form.focusWidget(), f.name->lineEdit());
    EXPECT_TRUE(f.name->lineEdit()->property("invalid").toBool());

    // Typing a valid value clears the error as it goes.
    QTest::keyClicks(f.name->lineEdit(), QStringLiteral("Asha Rao"));
    EXPECT_EQ(f.name->errorText(), QString());
    QTest::keyClicks(f.phone->lineEdit(), QStringLiteral("98765"));
    QTest::mouseClick(f.form.saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(f.phone->errorText(), QStringLiteral("Enter a 10-digit phone number"));

    QTest::keyClicks(f.phone->lineEdit(), QStringLiteral("43210"));
    f.classes->setCurrentIndex(1);
    // Enter in a field saves the form.
    QTest::keyClick(f.phone->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(f.form.values().value(QStringLiteral("phone")), QStringLiteral("9876543210"));

    // While saving, Save ignores further requests.
    f.form.setSaving(true);
    QTest::keyClick(f.phone->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(saves.count(), 1);
    f.form.setSaving(false);
    f.form.setFormError(QStringLiteral("Failed to save student"));
    EXPECT_TRUE(f.form.findChild<QLabel *>(QStringLiteral("formError"))->isVisibleTo(&f.form));
}

TEST(FormViewTest, DirtyGuardAsksOnlyWithUnsavedChanges)
{
    FormFixture f;
    int asked = 0;
    bool answer = false;
    f.form.setDiscardConfirmer([&] {
        ++asked;
        return answer;
    });
    // Values the code sets (a loaded record) are no edits.
    f.name->setText(QStringLiteral("Loaded"));
    EXPECT_FALSE(f.form.isDirty());
    EXPECT_TRUE(f.form.confirmDiscard());
    EXPECT_EQ(asked, 0);

    QTest::keyClicks(f.name->lineEdit(), QStringLiteral("A"));
    EXPECT_TRUE(f.form.isDirty());
    EXPECT_FALSE(f.form.confirmDiscard());
    answer = true;
    EXPECT_TRUE(f.form.confirmDiscard());
    EXPECT_EQ(asked, 2);

    f.form.markClean();
    EXPECT_TRUE(f.form.confirmDiscard());
    EXPECT_EQ(asked, 2);
    // A choice in a combo box counts as an edit.
    f.classes->setFocus();
    QTest::keyClick(f.classes, Qt::Key_Down);
    EXPECT_TRUE(f.form.isDirty());

    // Leaving the page (what the router asks) goes through the same question; once agreed, the form is clean.
    answer = false;
    EXPECT_FALSE(LeaveGuard::confirmLeave({&f.form}));
    EXPECT_TRUE(f.form.isDirty());
    answer = true;
    EXPECT_TRUE(LeaveGuard::confirmLeave({&f.form}));
    EXPECT_FALSE(f.form.isDirty());
    EXPECT_EQ(asked, 4);
    EXPECT_TRUE(LeaveGuard::confirmLeave({&f.form}));
    EXPECT_EQ(asked, 4);
}

TEST(FormViewTest, FinishSaveShowsAFailureOrLeavesTheFormClean)
{
    FormFixture f;
    auto *error = f.form.findChild<QLabel *>(QStringLiteral("formError"));
    QTest::keyClicks(f.name->lineEdit(), QStringLiteral("A"));
    // A failed save stops the spinner, shows its message and keeps the changes.
    f.form.setSaving(true);
    EXPECT_FALSE(f.form.finishSave(QStringLiteral("Network down")));
    EXPECT_FALSE(f.form.saveButton()->isLoading());
    EXPECT_TRUE(f.form.cancelButton()->isEnabled());
    EXPECT_TRUE(error->isVisibleTo(&f.form));
    EXPECT_EQ(error->text(), QStringLiteral("Network down"));
    EXPECT_TRUE(f.form.isDirty());
    // A save that went through leaves nothing to discard.
    f.form.setSaving(true);
    f.form.setFormError({});
    EXPECT_TRUE(f.form.finishSave(QString()));
    EXPECT_FALSE(f.form.saveButton()->isLoading());
    EXPECT_FALSE(error->isVisibleTo(&f.form));
    EXPECT_FALSE(f.form.isDirty());
}

TEST(FormDialogTest, EscapeClosesOnlyAfterTheGuard)
{
    FormDialog dialog(QStringLiteral("New student"));
    auto *name = dialog.form()->addTextField(QStringLiteral("name"), QStringLiteral("Full name"));
    bool answer = false;
    dialog.form()->setDiscardConfirmer([&] { return answer; });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(name->lineEdit(), QStringLiteral("Ravi"));
    QTest::keyClick(name->lineEdit(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    answer = true;
    QTest::keyClick(name->lineEdit(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // A clean form closes at once.
    FormDialog clean(QStringLiteral("Edit"));
    clean.form()->setDiscardConfirmer([] { return false; });
    clean.show();
    QTest::keyClick(&clean, Qt::Key_Escape);
    EXPECT_FALSE(clean.isVisible());
}

TEST(FormDialogTest, AnAcceptedOrClosedDialogDoesNotHoldThePageBack)
{
    // A page whose form dialog was saved (or discarded) and is waiting for deletion is left without a question.
    QWidget page;
    int asked = 0;
    for (const bool save : {true, false}) {
        auto *dialog = new FormDialog(QStringLiteral("New ticket"), &page);
        auto *title = dialog->form()->addTextField(QStringLiteral("title"), QStringLiteral("Title"));
        dialog->form()->setDiscardConfirmer([&] {
            ++asked;
            return true;
        });
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QTest::keyClicks(title->lineEdit(), QStringLiteral("Projector"));
        ASSERT_TRUE(dialog->form()->isDirty());
        save ? dialog->accept() : dialog->reject();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->form()->isDirty()) << (save ? "saved" : "discarded");
        dialog->deleteLater();
    }
    EXPECT_EQ(asked, 1); // only the discarded one asked, when it was closed
    // A dialog closed by other means (hidden, edits left in it) is no longer the page's to guard.
    auto *hidden = new FormDialog(QStringLiteral("Edit"), &page);
    hidden->form()->setDiscardConfirmer([&] {
        ++asked;
        return true;
    });
    hidden->form()->markDirty();
    EXPECT_TRUE(LeaveGuard::confirmLeave({&page}));
    EXPECT_EQ(asked, 1);
}

TEST(ConfirmDialogTest, AParentDeletedWhileAskingEndsTheQuestion)
{
    auto *window = new QWidget;
    window->show();
    QPointer<QWidget> guard(window);
    QTimer::singleShot(0, window, [] {
        // The question is open; its parent window goes away under it.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("confirmDialog") && w->parentWidget()) {
                delete w->parentWidget();
                return;
            }
        }
    });
    EXPECT_FALSE(ConfirmDialog::ask(window, QStringLiteral("Delete?"), QStringLiteral("Gone for good.")));
    EXPECT_TRUE(guard.isNull());
}
