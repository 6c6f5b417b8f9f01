#pragma once

// A list of records with actions on the selected row: the kit's list (one table, loading, empty and error
// states with "Retry") over rows held in memory, and a bar of action buttons above it that act on the row
// selected. Enter or a double click runs the first action that applies; the context menu lists them all.
//
//     auto *list = new ActionList({{"Title"}, {"Category"}, {"Status"}}, parent);
//     list->setEmptyState(icons::kDescription, "No documents", "Upload or register letters.");
//     auto *verify = list->addRowAction("Verify", "documentVerify",
//                                       [this](int row) { return !m_documents[row].verified; },
//                                       [this](int row) { verifyDocument(m_documents[row].id); });
//     list->setLoading();
//     list->setRows(rows, ids);                     // the table, or the empty panel when there are none
//     list->setError(message);                      // error panel; "Retry" emits retryRequested
//
// Rows have no widgets, so long lists stay smooth.

#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace veltra::presentation {

class DataList;

class ActionList : public QWidget
{
    Q_OBJECT
public:
    explicit ActionList(QList<KitColumn> columns, QWidget *parent = nullptr);
    ~ActionList() override;

    DataList *list() const { return m_list; }
    KitTableModel *model() const { return m_model; }

    void setEmptyState(IconGlyph icon, const QString &title, const QString &message);
    // A new list shows its loading state until the first setRows or setError.
    void setLoading();
    void setError(const QString &error);
    // The rows with one id each (same length); the selection stays on the same id when it is still there.
    void setRows(QList<QVariantList> rows, QStringList ids);

    // An action on the selected row. `applies` says whether it acts on a row (the button is disabled
    // otherwise); `deniedReason`, when not empty, disables it for every row with that tool tip.
    QPushButton *addRowAction(const QString &text, const QString &objectName, std::function<bool(int row)> applies,
                              std::function<void(int row)> run, const QString &deniedReason = {});

    // "loading", "error", "empty" or "rows".
    QString visiblePanel() const;
    QString errorText() const;
    int rowCount() const;
    QString idAt(int row) const;
    int rowOf(const QString &id) const;
    // The selected row of the model, or -1.
    int currentRow() const;
    // Selects the row with `id`; false when there is none.
    bool selectId(const QString &id);

    // Several rows may be selected (with Ctrl or Shift); row actions act on the first.
    void setMultiSelection(bool multi);
    QStringList selectedIds() const;
    // Selects exactly the rows with these ids (those shown).
    void setSelectedIds(const QStringList &ids);

    // Asks every action again whether it applies to the selected row (after a change the list cannot see).
    void refreshActions();

signals:
    void retryRequested();
    // The user changed the selection (not setRows or setSelectedIds).
    void selectionEdited();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct RowAction
    {
        QPushButton *button;
        std::function<bool(int)> applies;
        std::function<void(int)> run;
        QString deniedReason;
    };

    bool actionApplies(const RowAction &action, int row) const;

    KitTableModel *m_model;
    DataList *m_list;
    QWidget *m_bar;
    QHBoxLayout *m_barLayout;
    QStringList m_ids;
    bool m_settingSelection = false;
    QString m_error;
    std::vector<RowAction> m_actions;
};

} // namespace veltra::presentation
