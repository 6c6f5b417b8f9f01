/*
 * Shows records as painted cards and turns mouse and key input on them into requests to open,
 * toggle or act on a record. A stack holds four pages (spinner, error, empty text, list view), and
 * the setters choose which one is up. The model keeps the rows, the selected ids and the action
 * icon; the delegate paints from it, and the input code reads it to decide what a click means.
 * Selected ids change only through setSelection: a tap or long press just emits a signal, and the
 * owner hands the new set back. Press, move, timer and release share the m_press* and
 * m_longPressed state.
 */
#include "core/presentation/records/record_list.h"

#include "core/presentation/erp_empty_state.h"
#include "core/presentation/kit_spinner.h"
#include "core/presentation/records/record_details.h"
#include "core/theme/app_theme.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace veltra::presentation {

using theme::AppTheme;
using theme::TextStyle;

namespace {

// Shared by the painter and the hit test, so the drawn icon and the clickable strip stay together.
// In a row 400 wide the text ends at 350, the icon covers 362 to 385, and clicks count from 351.
constexpr int kRecordListActionWidth = 48;
constexpr int kRecordListAvatar = 40;

// Starts above Qt::UserRole so that the values cannot collide with Qt's own roles.
enum RecordListRole { recordListSelectedRole = Qt::UserRole + 1, recordListSubtitleRole, recordListPhotoRole };

} // namespace

// Stays outside the unnamed namespaces because the header forward declares it for the m_model
// pointer.
class RecordListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // A flat list: a valid parent is a card, and cards have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(rows.size())) {
            return {};
        }
        const RecordRow &row = rows[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.title;
        case Qt::ToolTipRole:
        // The secondary line, for a reader of the screen as for the eye.
        case Qt::AccessibleDescriptionRole:
        case recordListSubtitleRole:
            return row.subtitle;
        case recordListPhotoRole:
            return row.photoUrl;
        case recordListSelectedRole:
            return selected.contains(row.id);
        default:
            return {};
        }
    }
    void setRows(std::vector<RecordRow> next)
    {
        // The reset makes the view drop its current index, which is why RecordList::setRows notes
        // the current id first and looks it up again afterwards.
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
    void setSelected(const QSet<QString> &ids)
    {
        selected = ids;
        // With no rows the last index would be row -1, so there is no range to report. With three
        // rows the signal covers rows 0 to 2 and names only the selected role.
        if (!rows.empty()) {
            emit dataChanged(index(0), index(int(rows.size()) - 1), {recordListSelectedRole});
        }
    }

    // Read directly by RecordList, but replaced only through setRows(), so that the view hears of
    // the change.
    std::vector<RecordRow> rows;
    // May hold ids that have no row here; they still count when tap() asks whether a selection is
    // running.
    QSet<QString> selected;
    // Not served through data(), so a change emits no signal and the view has to be repainted by
    // whoever sets it.
    IconGlyph action = icons::kNone;
};

namespace {

// Paints the whole card without calling the base class, so the view's own selection highlight does
// not appear. The selected look comes from the model's id set; the view contributes only the focus
// state, drawn as a thicker border.
class RecordListDelegate : public QStyledItemDelegate
{
public:
    RecordListDelegate(RecordListModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The height is the same for every row, as setUniformItemSizes() on the view requires.
        return {option.rect.width(), RecordList::kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto &t = AppTheme::current();
        const bool selected = index.data(recordListSelectedRole).toBool();
        const bool focused = option.state.testFlag(QStyle::State_HasFocus);
        // The painter is shared between rows, so pen, brush, font and antialiasing must be put
        // back by the restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the border and a gap of 6 between neighbouring cards: a row of
        // 68 holds a card of 62.
        const QRectF card = QRectF(option.rect).adjusted(2, 3, -2, -3);
        QPainterPath path;
        path.addRoundedRect(card, 12, 12);
        painter->fillPath(path, selected ? AppTheme::withOpacity(t.primary, t.isDark() ? 0.30 : 0.12) : t.cardBackground);
        painter->setPen(QPen(focused ? t.inputFocusBorder : t.cardBorder, focused ? 1.5 : 1.0));
        painter->drawPath(path);

        // Centred vertically: for a row starting at 0 the card runs from 3 to 65, its centre is
        // 34, and the avatar starts at 14.
        const QRect avatar(int(card.left()) + 12, int(card.center().y()) - kRecordListAvatar / 2, kRecordListAvatar,
                           kRecordListAvatar);
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(t.primary);
            painter->drawEllipse(avatar);
            // The inset of 8 on each side leaves 24, the same size the check pixmap is requested
            // in, so it is not scaled.
            painter->drawPixmap(avatar.adjusted(8, 8, -8, -8),
                                KitIcons::pixmap(icons::kCheckCircle, t.onPrimary, kRecordListAvatar - 16));
        } else {
            painter->drawPixmap(avatar, recordAvatarPixmap(index.data(recordListPhotoRole).toString(), kRecordListAvatar));
        }

        const int textLeft = avatar.right() + 14;
        // Text stops before the action strip when there is an icon, else 12 short of the card's
        // edge. It is elided to this width below, so a long title never runs under the icon.
        const int textRight = int(card.right()) - (m_model->action != icons::kNone ? kRecordListActionWidth : 12);
        const QRect titleRect(textLeft, int(card.top()) + 12, textRight - textLeft, 22);
        const QRect subtitleRect(textLeft, titleRect.bottom() + 2, textRight - textLeft, 18);
        QFont titleFont = AppTheme::font(TextStyle::bodyLarge, QFont::DemiBold);
        painter->setFont(titleFont);
        painter->setPen(t.onSurface);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                             titleRect.width()));
        QFont subFont = AppTheme::font(TextStyle::bodySmall);
        painter->setFont(subFont);
        painter->setPen(t.onSurfaceVariant);
        painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subFont).elidedText(index.data(recordListSubtitleRole).toString(), Qt::ElideRight,
                                                           subtitleRect.width()));
        if (m_model->action != icons::kNone) {
            // The 24 wide icon sits in the middle of the 48 wide strip, with 12 free on either
            // side.
            const QRect action(int(card.right()) - kRecordListActionWidth + 12, int(card.center().y()) - 12, 24, 24);
            painter->drawPixmap(action, KitIcons::pixmap(m_model->action, t.primary, 24));
        }
        painter->restore();
    }

private:
    RecordListModel *m_model;
};

} // namespace

RecordList::RecordList(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_loading = new QWidget(m_stack);
    auto *loading = new QVBoxLayout(m_loading);
    loading->addStretch();
    loading->addWidget(new KitSpinner(32, m_loading), 0, Qt::AlignHCenter);
    loading->addStretch();
    m_stack->addWidget(m_loading);

    m_error = new QLabel(m_stack);
    m_error->setObjectName(QStringLiteral("recordListError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::current().error)));
    m_stack->addWidget(m_error);

    m_empty = new ErpEmptyState(icons::kInbox, QString(), QString(), m_stack);
    m_empty->setObjectName(QStringLiteral("recordListEmpty"));
    m_stack->addWidget(m_empty);

    m_model = new RecordListModel(this);
    m_view = new QListView(m_stack);
    m_view->setObjectName(QStringLiteral("recordListView"));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new RecordListDelegate(m_model, m_view));
    m_view->setUniformItemSizes(true);
    // This is the view's own selection and has nothing to do with the selected ids. The view's
    // current index serves as the keyboard row for Enter and Space.
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setFrameShape(QFrame::NoFrame);
    // The cards paint their own surfaces over the page.
    m_view->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setMouseTracking(true);
    // Mouse events arrive at the viewport and key events at the view itself, so both need the
    // filter; eventFilter() tells them apart by the watched object.
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);
    m_stack->addWidget(m_view);

    m_pressTimer = new QTimer(this);
    m_pressTimer->setSingleShot(true);
    m_pressTimer->setInterval(kLongPressMs);
    connect(m_pressTimer, &QTimer::timeout, this, [this] {
        // A press that began on the action strip never becomes a long press, so holding the button
        // still triggers the action on release. Otherwise m_longPressed tells the release that the
        // press has already been dealt with.
        if (m_pressedRow >= 0 && !m_pressedAction) {
            m_longPressed = true;
            longPress(m_pressedRow);
        }
    });
    m_stack->setCurrentWidget(m_view);
}

RecordList::~RecordList() = default;

// Only switches the page; the model keeps its rows, and rows() still returns them.
void RecordList::setLoading()
{
    m_stack->setCurrentWidget(m_loading);
}

void RecordList::setError(const QString &text)
{
    m_error->setText(text);
    m_stack->setCurrentWidget(m_error);
}

void RecordList::setRows(std::vector<RecordRow> rows)
{
    // Has to be read before the model resets. Without a current row this is row -1, idAt() gives
    // an empty id, rowOf() gives -1, and no row is made current.
    const QString current = idAt(m_view->currentIndex().row());
    m_model->setRows(std::move(rows));
    // The cast gives both branches the common type QWidget, which the conditional operator needs.
    m_stack->setCurrentWidget(m_model->rows.empty() ? static_cast<QWidget *>(m_empty) : m_view);
    const int row = rowOf(current);
    if (row >= 0) {
        m_view->setCurrentIndex(m_model->index(row));
    }
}

void RecordList::setEmptyText(const QString &text)
{
    m_empty->setTitle(text);
}

void RecordList::setSelection(const QSet<QString> &ids)
{
    m_model->setSelected(ids);
}

void RecordList::setRowAction(IconGlyph icon, const QString &tooltip)
{
    m_model->action = icon;
    m_view->setToolTip(tooltip);
    // The icon is no model data, so nothing else would make the cards repaint with it.
    m_view->viewport()->update();
}

QString RecordList::visiblePanel() const
{
    QWidget *current = m_stack->currentWidget();
    if (current == m_loading) {
        return QStringLiteral("loading");
    }
    if (current == m_error) {
        return QStringLiteral("error");
    }
    if (current == m_empty) {
        return QStringLiteral("empty");
    }
    return QStringLiteral("list");
}

QString RecordList::errorText() const
{
    return m_error->text();
}

QString RecordList::emptyText() const
{
    return m_empty->title();
}

const std::vector<RecordRow> &RecordList::rows() const
{
    return m_model->rows;
}

// A linear search that returns the first match if an id occurs twice. An empty id matches nothing,
// even a row whose own id is empty.
int RecordList::rowOf(const QString &id) const
{
    if (id.isEmpty()) {
        return -1;
    }
    for (size_t i = 0; i < m_model->rows.size(); ++i) {
        if (m_model->rows[i].id == id) {
            return int(i);
        }
    }
    return -1;
}

// Any row out of range, including the -1 of an invalid index, gives an empty id, which the callers
// take as no record.
QString RecordList::idAt(int row) const
{
    return row >= 0 && row < int(m_model->rows.size()) ? m_model->rows[size_t(row)].id : QString();
}

// The meaning of a tap depends on the selected ids last passed to setSelection(): with none it
// opens, with at least one it toggles. The id is a copy, so a slot may replace the rows while the
// signal is being handled.
void RecordList::tap(int row)
{
    const QString id = idAt(row);
    if (id.isEmpty()) {
        return;
    }
    if (m_model->selected.isEmpty()) {
        emit openRequested(id);
    } else {
        emit toggleRequested(id);
    }
}

void RecordList::longPress(int row)
{
    const QString id = idAt(row);
    if (!id.isEmpty()) {
        emit toggleRequested(id);
    }
}

void RecordList::triggerRowAction(int row)
{
    const QString id = idAt(row);
    if (!id.isEmpty() && m_model->action != icons::kNone) {
        emit rowActionRequested(id);
    }
}

// Compares only x, since the index already fixes the row. Without an icon there is no strip, and
// the whole card is open for taps.
bool RecordList::inActionArea(const QModelIndex &index, const QPoint &pos) const
{
    if (!index.isValid() || m_model->action == icons::kNone) {
        return false;
    }
    const QRect rect = m_view->visualRect(index);
    return pos.x() >= rect.right() - kRecordListActionWidth;
}

bool RecordList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int row = m_view->currentIndex().row();
        // Enter opens the record even while others are selected, unlike a tap. Returning true
        // keeps the key from the view.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && row >= 0) {
            const QString id = idAt(row);
            if (!id.isEmpty()) {
                emit openRequested(id);
            }
            return true;
        }
        if (key->key() == Qt::Key_Space && row >= 0) {
            // Space shares the long press path, so it toggles whether or not a selection is
            // running.
            longPress(row);
            return true;
        }
        return false;
    }
    if (watched != m_view->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
        m_pressedRow = index.isValid() ? index.row() : -1;
        m_pressPos = mouse->position().toPoint();
        m_longPressed = false;
        m_pressedAction = inActionArea(index, m_pressPos);
        if (m_pressedRow >= 0) {
            // The press is consumed below and never reaches the view, so the current row has to be
            // set here.
            m_view->setCurrentIndex(index);
            m_view->setFocus(Qt::MouseFocusReason);
            m_pressTimer->start();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Moving too far turns the press into a drag: clearing the row makes the release do
        // nothing. The distance is the sum of both axes, so with a limit of 10 a move of 6 right
        // and 5 down counts as 11 and cancels.
        if (m_pressedRow >= 0
            && (mouse->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance()) {
            m_pressTimer->stop();
            m_pressedRow = -1;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        m_pressTimer->stop();
        // The press state is cleared before any signal goes out, so a slot that runs an event loop
        // does not find a press still pending.
        const int row = m_pressedRow;
        m_pressedRow = -1;
        if (row < 0 || m_longPressed) {
            return true;
        }
        const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
        // Press and release must hit the same row, otherwise neither counts as a tap.
        if (!index.isValid() || index.row() != row) {
            return true;
        }
        // The action needs both ends of the click inside the strip. If only one of them is, the
        // click counts as a tap on the card.
        if (m_pressedAction && inActionArea(index, mouse->position().toPoint())) {
            triggerRowAction(row);
        } else {
            tap(row);
        }
        return true;
    }
    // The second press of a double click arrives as this event and sets no pressed row, so the
    // release after it is ignored and a double click acts as one tap.
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltra::presentation
