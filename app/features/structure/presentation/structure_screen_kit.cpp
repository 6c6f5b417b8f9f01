/*
 * Builds the widgets and wiring shared by these screens: a delete prompt, date text, a hub grid
 * with its headings, and a form page. The builders keep no state between calls; what a tap or a
 * key press needs is copied into the connected lambdas. On a form page, save, cancel and Esc all
 * arrive as signals of the form and pass a busy check before a callback runs.
 */
#include "features/structure/presentation/structure_screen_kit.h"

#include "core/theme/app_theme.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/form_view.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_card.h"
#include "veltra/foundation/safe_date.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>

#include <vector>

namespace veltra::structure {

bool DeleteDialog::ask(QWidget *parent, const QString &title)
{
    return presentation::ConfirmDialog::ask(parent, title, QStringLiteral("Are you sure?"), QStringLiteral("Delete"),
                                            QStringLiteral("Cancel"), true);
}

QString structureDateText(const QDateTime &dateTime)
{
    // A date that was never set reads as the epoch: it shows as no date.
    if (!dateTime.isValid() || dateTime.toMSecsSinceEpoch() == 0) {
        return QStringLiteral("-");
    }
    // The day is taken after converting to local time, so 22:00 UTC on 1 April shows as 2 April at
    // UTC+3.
    return SafeDate::shownDate(dateTime.toLocalTime().date());
}

presentation::ResponsiveCardGrid *structureHubGrid(const std::vector<StructureHubCard> &cards,
                                                   const StructureNavigate &go, QWidget *parent)
{
    static const theme::Accent kStructureHubColors[] = {theme::Accent::blue, theme::Accent::emerald,
                                                 theme::Accent::amber, theme::Accent::violet,
                                                 theme::Accent::red, theme::Accent::cyan};
    auto *grid = new presentation::ResponsiveCardGrid(16, parent);
    int index = 0;
    for (const StructureHubCard &card : cards) {
        // Colours follow card order and wrap around: the seventh card has index 6, and 6 % 6 = 0
        // gives blue again.
        auto *tile = new presentation::DashboardCard(card.title, card.icon,
                                                     kStructureHubColors[index++ % std::size(kStructureHubColors)]);
        // Titles that differ only in spaces end up with the same object name.
        QString name = card.title;
        name.remove(QLatin1Char(' '));
        tile->setObjectName(QStringLiteral("hubCard") + name);
        tile->setFocusPolicy(Qt::StrongFocus);
        tile->setProperty("target", card.target);
        // Copied because a tap can come long after `cards` is gone.
        const QString target = card.target;
        QObject::connect(tile, &presentation::DashboardCard::tapped, tile, [go, target] {
            if (go) {
                go(target);
            }
        });
        grid->addWidget(tile);
    }
    return grid;
}

QWidget *structureHubHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("kitRole", QStringLiteral("sectionTitle"));
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
    return label;
}

void structureFormPage(QWidget *screen, presentation::ScreenFrame *frame, presentation::FormView *form,
                       std::function<bool()> busy, std::function<void()> save, std::function<void()> cancel)
{
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    // The form takes 100 of 102 stretch parts; the sides gain real width only once the form
    // reaches a maximum width.
    row->addStretch(1);
    row->addWidget(form, 100);
    row->addStretch(1);
    auto *scroll = presentation::scrollArea(page);
    frame->setBody(scroll);

    // `busy` is asked at each signal, not once here. Unlike `go` above, the callbacks are called
    // without an emptiness test, so all three must be set.
    QObject::connect(form, &presentation::FormView::saveRequested, screen, [busy, save] {
        if (!busy()) {
            save();
        }
    });
    QObject::connect(form, &presentation::FormView::cancelRequested, screen, [busy, cancel] {
        if (!busy()) {
            cancel();
        }
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), screen);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Esc re-emits the form's own signal rather than calling `cancel`, so it goes through the same
    // busy check.
    QObject::connect(escape, &QShortcut::activated, form, &presentation::FormView::cancelRequested);
}

} // namespace veltra::structure
