#pragma once

// A coloured pill for a record's state.
//
//     auto *badge = new ErpStatusBadge("Paid", ErpBadgeStatus::success, parent);
//
// In a table, a column of states is drawn as pills by StatusBadgeDelegate:
//
//     list->view()->setItemDelegateForColumn(3, new StatusBadgeDelegate(
//         [](const QString &state) { return state == "Paid" ? ErpBadgeStatus::success : ErpBadgeStatus::warning; },
//         list));

#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

namespace veltra::presentation {

enum class ErpBadgeStatus { success, warning, error, info, neutral };
// Every size is drawn the same.
enum class ErpBadgeSize { small, medium, large };

class ErpStatusBadge : public QWidget
{
    Q_OBJECT
public:
    ErpStatusBadge(const QString &label, ErpBadgeStatus status, QWidget *parent = nullptr,
                   ErpBadgeSize size = ErpBadgeSize::medium);

    QString label() const { return m_label; }
    ErpBadgeStatus status() const { return m_status; }
    void setLabel(const QString &label);
    void setStatus(ErpBadgeStatus status);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The text colour of a status; the background is the same at 15 % (neutral: 10 %).
    static QColor color(ErpBadgeStatus status);
    static QColor background(ErpBadgeStatus status);
    static QFont badgeFont();
    static void paintBadge(QPainter &painter, const QRect &rect, const QString &label, ErpBadgeStatus status);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    ErpBadgeStatus m_status;
};

// Paints the text of a table cell as a status pill.
class StatusBadgeDelegate : public QStyledItemDelegate
{
public:
    StatusBadgeDelegate(std::function<ErpBadgeStatus(const QString &text)> statusOf, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::function<ErpBadgeStatus(const QString &)> m_statusOf;
};

} // namespace veltra::presentation
