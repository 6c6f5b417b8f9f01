#include "core/presentation/form_view.h"
#include "core/presentation/veltra_primary_button.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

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

} // namespace

TEST(FormViewTest, ValidationShowsInlineErrorsAndBlocksSave)
{
    FormFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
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
