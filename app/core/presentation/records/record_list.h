#pragma once

// The card list of the record screens (teachers, parents, staff): one card per record with an avatar, a
// title, a subtitle and an optional action button at the end, a progress state, an error line and an empty
// text. Selection follows the records' rules:
//
//     auto *list = new RecordList(parent);
//     list->setEmptyText("No teachers found.");
//     list->setRowAction(icons::kEdit, "Edit");           // the button at the end of every card
//     list->setRows(rows);                                 // or setLoading(), setError("Error: ...")
//     list->setSelection(selectedIds);                     // the screen keeps the selection
//     connect(list, &RecordList::openRequested, ...);      // tap while nothing is selected, or Enter
//     connect(list, &RecordList::toggleRequested, ...);    // long press, tap while selecting, or Space
//     connect(list, &RecordList::rowActionRequested, ...); // the end button
//
// A press held for kLongPressMs without moving is a long press. Rows are painted, not widgets, so long
// lists scroll smoothly.

#include "core/presentation/kit_icons.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QListView;
class QModelIndex;
class QStackedWidget;
class QTimer;

namespace veltra::presentation {

class ErpEmptyState;
class RecordListModel;

struct RecordRow
{
    QString id;
    QString title;
    QString subtitle;
    // Shown in the avatar when it names a readable image (a local path or file URL); else a person icon.
    QString photoUrl;
};

class RecordList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    static constexpr int kRowHeight = 68;

    explicit RecordList(QWidget *parent = nullptr);
    ~RecordList() override;

    void setLoading();
    // Shows `text` as given (the screens write "Error: " and the failure).
    void setError(const QString &text);
    // The cards, or the empty text when there are none.
    void setRows(std::vector<RecordRow> rows);
    void setEmptyText(const QString &text);
    void setSelection(const QSet<QString> &ids);
    // The button at the end of every card; without an icon there is none.
    void setRowAction(IconGlyph icon, const QString &tooltip);

    // "loading", "list", "empty" or "error".
    QString visiblePanel() const;
    QString errorText() const;
    QString emptyText() const;
    const std::vector<RecordRow> &rows() const;
    QListView *view() const { return m_view; }
    // The row of an id, or -1.
    int rowOf(const QString &id) const;

    // What a tap, a long press and the end button do on a row.
    void tap(int row);
    void longPress(int row);
    void triggerRowAction(int row);

signals:
    void openRequested(const QString &id);
    void toggleRequested(const QString &id);
    void rowActionRequested(const QString &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString idAt(int row) const;
    bool inActionArea(const QModelIndex &index, const QPoint &pos) const;

    QStackedWidget *m_stack;
    QWidget *m_loading;
    QLabel *m_error;
    ErpEmptyState *m_empty;
    QListView *m_view;
    RecordListModel *m_model;
    QTimer *m_pressTimer;
    int m_pressedRow = -1;
    QPoint m_pressPos;
    bool m_longPressed = false;
    bool m_pressedAction = false;
};

} // namespace veltra::presentation
