#pragma once

// The frame of every screen: a title row with actions, an optional search field and filter row, the body
// and a status line.
//
//     auto *frame = ScreenFrame::fill(this, "Students");       // the screen's whole area
//     frame->addAction("Add student", [this] { ... }, ScreenFrame::ActionKind::primary, icons::kAdd,
//                      QKeySequence("Ctrl+N"));
//     frame->setRefreshAction([this] { reload(); });          // "Refresh" button and the window's F5
//     connect(frame->enableSearch("Search students…"), ...);   // or frame->searchChanged
//     frame->addFilter(classCombo);                             // filter row under the search field
//     frame->setBody(list);                                     // or a long page: frame->setBody(scrollArea(page))
//     frame->setStatus("1,248 students");
//
// Actions are buttons in the title row; every one has a shortcut or is reachable with Tab.
//
// F5 is one key per window: it runs the Refresh of the screen shown in that window (the visible frame with a
// Refresh, the one holding the focus first), and only when the screen has none the window's fallback (the
// desktop workspace starts a synchronisation there).

#include "core/presentation/kit_icons.h"

#include <QKeySequence>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace veltra::presentation {

class FlowLayout;
class ResponsivePageHeader;

class ScreenFrame : public QWidget
{
    Q_OBJECT
public:
    enum class ActionKind { primary, secondary, text };

    explicit ScreenFrame(const QString &title, QWidget *parent = nullptr);
    // A frame that fills `screen`: the screen's margin-less layout holds it and nothing else.
    static ScreenFrame *fill(QWidget *screen, const QString &title);

    void setTitle(const QString &title);
    QString title() const;
    void setSubtitle(const QString &subtitle);

    QPushButton *addAction(const QString &label, std::function<void()> onTriggered,
                           ActionKind kind = ActionKind::secondary, IconGlyph icon = icons::kNone,
                           const QKeySequence &shortcut = {});
    // A "Refresh" action, run by the window's F5 while this screen is shown.
    QPushButton *setRefreshAction(std::function<void()> onRefresh);
    QPushButton *refreshButton() const { return m_refresh; }

    // Runs the Refresh of the screen shown in `window`; false when that screen has none.
    static bool refreshShownScreen(QWidget *window);
    // What F5 does in `window` when the screen shown has no Refresh of its own.
    static void setWindowRefreshFallback(QWidget *window, std::function<void()> fallback);

    // Shows the search field; `searchChanged` follows the typing after a short pause.
    QLineEdit *enableSearch(const QString &hint);
    QLineEdit *searchField() const { return m_search; }
    void addFilter(QWidget *filter);

    void setBody(QWidget *body);
    QWidget *body() const { return m_body; }
    void setStatus(const QString &status);
    QString status() const;

signals:
    void searchChanged(const QString &text);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshIcons();

    QLabel *m_title;
    QLabel *m_subtitle;
    ResponsivePageHeader *m_header;
    QWidget *m_toolsRow;
    QPushButton *m_refresh = nullptr;
    QLineEdit *m_search = nullptr;
    QTimer *m_searchDelay = nullptr;
    QWidget *m_filterHost;
    FlowLayout *m_filters;
    QVBoxLayout *m_bodySlot;
    QWidget *m_body = nullptr;
    QWidget *m_statusLine;
    QLabel *m_status;
    QList<QPair<QPushButton *, QPair<IconGlyph, ActionKind>>> m_iconButtons;
};

// A slot that opens `route` through `go`, when there is a `go` (a tile or button that leads elsewhere):
//     connect(tile, &DashboardCard::tapped, this, goTo(go, route));
std::function<void()> goTo(std::function<void(const QString &location)> go, const QString &route);

// A frameless scroll area around `content`, which takes the area's width (the body of a long page).
QScrollArea *scrollArea(QWidget *content, QWidget *parent = nullptr);

} // namespace veltra::presentation
