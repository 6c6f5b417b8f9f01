// A drop-down list opens with every row whole: all its rows when they fit, else a whole number of rows over a
// scroll bar. Combo boxes built by hand and the kit's drop-down field alike, with the program's theme (style
// sheet and Fusion) in the light and the dark theme.
#include "core/forms/form_fields.h"
#include "core/presentation/wheel_guard.h"
#include "core/theme/app_theme.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

namespace {

using veltra::theme::AppTheme;

struct ComboPopupShown
{
    int rows = 0;
    int rowHeight = 0;
    int viewportHeight = 0;
    bool scrolls = false;
};

// Opens `combo`'s list and measures what it shows.
ComboPopupShown comboPopupMeasure(QComboBox *combo)
{
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    EXPECT_TRUE(veltra::test::waitUntil([&] { return view->isVisible(); }));
    ComboPopupShown shown;
    shown.rows = combo->count();
    shown.rowHeight = view->sizeHintForRow(0);
    shown.viewportHeight = view->viewport()->height();
    shown.scrolls = view->verticalScrollBar()->maximum() > view->verticalScrollBar()->minimum();
    combo->hidePopup();
    return shown;
}

class ComboPopupTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { AppTheme::apply(GetParam() ? AppTheme::darkTheme() : AppTheme::lightTheme()); }
    void TearDown() override { AppTheme::apply(AppTheme::lightTheme()); }
};

TEST_P(ComboPopupTest, EveryRowIsWholeAtTheShortAndLongSizes)
{
    veltra::presentation::WheelGuard::install();
    QWidget window;
    window.resize(1600, 1000);
    auto *layout = new QVBoxLayout(&window);
    std::vector<QComboBox *> combos;
    for (const int count : {2, 4, 7, 12}) {
        QStringList items;
        for (int i = 0; i < count; ++i) {
            items << QStringLiteral("Choice %1").arg(i + 1);
        }
        // One built by hand (as Marks Entry's subject) and one the kit's field (as the student form's).
        auto *plain = new QComboBox;
        plain->addItems(items);
        layout->addWidget(plain);
        combos.push_back(plain);
        std::vector<veltra::forms::AppDropdownField::Item> choices;
        for (const QString &item : items) {
            choices.push_back({item, item});
        }
        auto *field = new veltra::forms::AppDropdownField(QStringLiteral("Field"), std::move(choices), QVariant());
        layout->addWidget(field);
        combos.push_back(field->comboBox());
    }
    window.show();
    ASSERT_TRUE(veltra::test::waitUntil([&] { return window.isVisible(); }));
    // Each list opened twice: as first shown, and again after the theme was switched to the other one and
    // back (the office switches it from the top bar).
    std::vector<QComboBox *> twice = combos;
    twice.insert(twice.end(), combos.begin(), combos.end());
    int opened = 0;
    for (QComboBox *combo : twice) {
        if (opened++ == int(combos.size())) {
            AppTheme::apply(GetParam() ? AppTheme::lightTheme() : AppTheme::darkTheme());
            AppTheme::apply(GetParam() ? AppTheme::darkTheme() : AppTheme::lightTheme());
            QCoreApplication::processEvents();
        }
        const ComboPopupShown shown = comboPopupMeasure(combo);
        SCOPED_TRACE(testing::Message() << (opened > int(combos.size()) ? "again: " : "first: ") << shown.rows << " rows of " << shown.rowHeight << " px in " << shown.viewportHeight
                                        << " px" << (shown.scrolls ? ", scrolling" : ""));
        ASSERT_GT(shown.rowHeight, 0);
        if (!shown.scrolls) {
            EXPECT_GE(shown.viewportHeight, shown.rows * shown.rowHeight) << "every row shown";
        } else {
            EXPECT_EQ(shown.viewportHeight % shown.rowHeight, 0) << "a whole number of rows";
            EXPECT_GE(shown.viewportHeight / shown.rowHeight, 2);
        }
        if (shown.rows <= 7) {
            EXPECT_FALSE(shown.scrolls) << "a short list opens whole";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, ComboPopupTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("Dark") : std::string("Light"); });

} // namespace
