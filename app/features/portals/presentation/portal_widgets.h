#pragma once

// The building blocks of the portal screens: the home grid of tiles, a list screen over the kit's list with
// its loading, error, empty and message states, the link-card screen and the pointer screen.

#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/providers/provider_container.h"

#include <QWidget>

#include <functional>
#include <initializer_list>
#include <vector>

class QAbstractItemModel;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace veltra::presentation {
class DataList;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::hr {
struct Payslip;
}

namespace veltra::portals {

using PortalNavigate = std::function<void(const QString &location)>;

struct PortalTile
{
    QString title;
    presentation::IconGlyph icon;
    QString route;
};

// The tiles of a portal's home in the order named: `portalTiles("parent", {"fees"})` is the tile "Fees" that
// goes to "/dashboard/parent/fees". Each tile's title and icon are those of its last route part.
std::vector<PortalTile> portalTiles(const QString &portal, std::initializer_list<const char *> pages);

// A portal's home: the headline, the subtitle and a grid of tiles (4 columns from 900 pixels, 3 from 600,
// else 2; 140 pixels high); a tile replaces the location with its route.
class PortalHomeScreen : public QWidget
{
    Q_OBJECT
public:
    PortalHomeScreen(const QString &headline, const QString &subtitle, std::vector<PortalTile> tiles,
                     PortalNavigate go, QWidget *parent = nullptr);
    const std::vector<PortalTile> &tiles() const { return m_tiles; }
    // Taps the tile of that title; false when there is none.
    bool tap(const QString &title);
    int columns() const;

private:
    std::vector<PortalTile> m_tiles;
    PortalNavigate m_go;
    QWidget *m_grid;
};

// A bold label of `pixelSize` pixels (headlines, names and figures of the portal and role pages).
QLabel *portalHeadline(const QString &text, int pixelSize, QWidget *parent);
// Fills `screen` with a frameless scroll area and answers the scrolled page, which the caller lays out.
QWidget *portalScrolledPage(QWidget *screen);
// The display texts of a row of `model`, one a column.
QStringList modelRowTexts(const QAbstractItemModel *model, int row);

// The home's greeting: "Welcome, " and the signed-in user's name, or `fallback` (the role's word) without one.
QString portalGreeting(providers::ProviderContainer &container, const QString &fallback);

// The home screen of a portal, named `screenClass`.
QWidget *makePortalHome(const QString &screenClass, const QString &headline, const QString &subtitle,
                        std::vector<PortalTile> tiles, PortalNavigate go);

// A list screen: the frame, an optional header widget above the list, and the list (loading, error, empty
// text, a message in place of the list, or rows).
class PortalListScreen : public QWidget
{
    Q_OBJECT
public:
    PortalListScreen(const QString &title, QList<presentation::KitColumn> columns, QWidget *parent = nullptr);
    ~PortalListScreen() override;

    presentation::ScreenFrame *frame() const { return m_frame; }
    presentation::DataList *list() const { return m_list; }
    void setHeader(QWidget *header);
    void setEmptyText(const QString &text);

    void showLoading();
    void showError(const QString &text);
    // A message in place of the list ("Not logged in", "No linked child found for this account.").
    void showMessage(const QString &text);
    void showRows(QList<QVariantList> rows);

    // "loading", "error", "message", "empty" or "rows".
    QString state() const;
    // The error or message text, or the empty text when the list is empty.
    QString stateText() const;
    QStringList rowTexts(int row) const;
    int rowCount() const;
    // Holds what the screen watches for as long as it lives.
    void keep(providers::ProviderSubscription subscription);

signals:
    void rowActivated(int row);
    void retryRequested();

private:
    presentation::ScreenFrame *m_frame;
    QVBoxLayout *m_top;
    QStackedWidget *m_stack;
    QLabel *m_message;
    presentation::DataList *m_list;
    presentation::KitTableModel *m_model;
    QString m_emptyText;
    QString m_state = QStringLiteral("loading");
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// A heading, a line and one card per link (title, subtitle); a card goes to its route.
struct PortalLink
{
    QString title;
    QString subtitle;
    QString route;
};
class PortalLinksScreen : public QWidget
{
    Q_OBJECT
public:
    PortalLinksScreen(const QString &title, const QString &heading, const QString &line, std::vector<PortalLink> links,
                      PortalNavigate go, QWidget *parent = nullptr);
    const std::vector<PortalLink> &links() const { return m_links; }
    bool tap(const QString &title);

private:
    std::vector<PortalLink> m_links;
    PortalNavigate m_go;
};

// A centred icon, a line of text and a button that goes to a module's route; `withAction` repeats the button
// in the title row.
class PortalPointerScreen : public QWidget
{
    Q_OBJECT
public:
    PortalPointerScreen(const QString &title, presentation::IconGlyph icon, const QString &text, const QString &button,
                        const QString &route, PortalNavigate go, bool withAction = false, QWidget *parent = nullptr);
    QString text() const;
    void press();

private:
    QLabel *m_text;
    QString m_route;
    PortalNavigate m_go;
};

// Follows the signed-in employee's own payslips on `screen`: loading, the error, else the rows `rowsOf` makes of
// them.
void showOwnPayslips(PortalListScreen *screen, providers::ProviderContainer &container,
                     std::function<QList<QVariantList>(const std::vector<hr::Payslip> &own)> rowsOf);

} // namespace veltra::portals
