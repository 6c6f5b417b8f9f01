/*
 * Provides the widgets of a record page: the avatar, the photo and details columns, titled
 * sections of rows, and the bar shown while records are selected. A photo goes from its URL
 * through recordPhotoPath to a cached image, which both the readability test and the avatar
 * drawing use. Section rows carry object names made from their labels, and later lookups depend on
 * those names. The columns follow either their own width or that of a watched widget. The image
 * cache is a plain static without a lock, so these functions belong on the GUI thread.
 */
#include "core/presentation/records/record_details.h"

#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "core/presentation/kit_theme_icon.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QUrl>

namespace veltra::presentation {

using theme::AppTheme;
using theme::TextStyle;

namespace {

QString recordPhotoPath(const QString &photoUrl)
{
    const QString trimmed = photoUrl.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QUrl url(trimmed);
    // A Windows path such as "C:/a.png" parses as a URL with the scheme "c", so it is not a local
    // file URL and needs the absolute path test.
    const QString path = url.isLocalFile() ? url.toLocalFile() : (QFileInfo(trimmed).isAbsolute() ? trimmed : QString());
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

QImage recordPhotoImage(const QString &photoUrl)
{
    // Photos are read once per path and size of the file; a list repaints its avatars often.
    static QHash<QString, QImage> cache;
    const QString path = recordPhotoPath(photoUrl);
    if (path.isEmpty()) {
        return {};
    }
    // Size and modification time are part of the key, so a photo replaced under the same path is
    // read again. The entry for the old file stays until the whole cache is cleared.
    const QFileInfo info(path);
    const QString key = path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
    if (const auto it = cache.constFind(key); it != cache.constEnd()) {
        return *it;
    }
    QImageReader reader(path);
    // Applies the orientation stored in the file, without which many phone photos would appear on
    // their side.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (!image.isNull()) {
        // Expanding makes the shorter side 256, so the later square crop has 256 pixels each way:
        // 1200 by 800 becomes 384 by 256.
        image = image.scaled(256, 256, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    // The cache can reach 513 entries; the next new photo then empties it and starts again. Images
    // already handed out share their data by reference count and are not affected.
    if (cache.size() > 512) {
        cache.clear();
    }
    // A failed read is stored as a null image too, so a broken file is not decoded at each
    // repaint, only after its size or time changes or the cache is cleared.
    cache.insert(key, image);
    return image;
}

} // namespace

// Decodes the photo or finds it in the cache, so true means that it really loads and not just that
// a file exists.
bool recordPhotoReadable(const QString &photoUrl)
{
    return !recordPhotoImage(photoUrl).isNull();
}

QPixmap recordAvatarPixmap(const QString &photoUrl, int size)
{
    const auto &t = AppTheme::current();
    const qreal ratio = 2.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    // Set before the painter opens, so drawing uses logical units: for size 64 the pixmap has 128
    // by 128 pixels, but coordinates run from 0 to 64.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    const QImage photo = recordPhotoImage(photoUrl);
    if (!photo.isNull()) {
        painter.setClipPath(circle);
        // Takes the centred square so the photo is not stretched: for 384 by 256 the side is 256,
        // the left edge 64 and the top 0.
        const QRect source = [&photo] {
            const int side = qMin(photo.width(), photo.height());
            return QRect((photo.width() - side) / 2, (photo.height() - side) / 2, side, side);
        }();
        painter.drawImage(QRectF(0, 0, size, size), photo, source);
        return pixmap;
    }
    painter.fillPath(circle, AppTheme::withOpacity(t.primary, t.isDark() ? 0.35 : 0.14));
    // The icon takes three fifths of the circle in whole pixels: size 64 gives a glyph of 38,
    // placed 13 from the left and top.
    const int glyph = size * 3 / 5;
    painter.drawPixmap(QRect((size - glyph) / 2, (size - glyph) / 2, glyph, glyph),
                       KitIcons::pixmap(icons::kPerson, t.isDark() ? theme::gold::kAccent : t.primary, glyph));
    return pixmap;
}

// ---- avatar ----

RecordAvatar::RecordAvatar(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("recordAvatarButton"));
    m_button->setProperty("variant", QStringLiteral("filled"));
    m_button->setCursor(Qt::PointingHandCursor);
    // The button is a quarter of the avatar but at least 28: size 96 would give 24 and so gets 28,
    // while 160 gives 40. Half of that as border radius makes it round.
    const int button = qMax(28, size / 4);
    m_button->setFixedSize(button, button);
    m_button->setIconSize(QSize(button - 12, button - 12));
    m_button->setIcon(kitThemeIcon(recordicons::kPhotoCamera, &theme::ThemeData::onPrimary, button - 12));
    m_button->setStyleSheet(QStringLiteral("QToolButton { border-radius: %1px; background: %2; border: none; }")
                                .arg(button / 2)
                                .arg(AppTheme::css(AppTheme::current().primary)));
    // The avatar has a fixed size, so the lower right corner is set once and needs no resize
    // handling.
    m_button->move(size - button, size - button);
}

void RecordAvatar::setPhotoUrl(const QString &photoUrl)
{
    m_photoUrl = photoUrl;
    // This check also puts the photo in the cache, so the repaint requested below need not decode
    // it.
    m_showsPhoto = recordPhotoReadable(photoUrl);
    update();
}

void RecordAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The pixmap is made anew at each paint with the current theme's colours, so only the button
    // needs work when the theme changes.
    painter.drawPixmap(0, 0, recordAvatarPixmap(m_photoUrl, m_size));
}

void RecordAvatar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The button's style sheet holds a fixed colour, so it is written again for the new theme.
    // Setting it on the child sends the style change to the child, so this handler does not call
    // itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        const int side = m_button->width() - 12;
        m_button->setIcon(kitThemeIcon(recordicons::kPhotoCamera, &theme::ThemeData::onPrimary, side));
        m_button->setStyleSheet(QStringLiteral("QToolButton { border-radius: %1px; background: %2; border: none; }")
                                    .arg(m_button->width() / 2)
                                    .arg(AppTheme::css(AppTheme::current().primary)));
    }
}

// ---- two-column layout ----

RecordDetailsLayout::RecordDetailsLayout(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(theme::tokens::kSpaceXl);
    m_photo = new QWidget(this);
    m_photo->setObjectName(QStringLiteral("recordPhotoColumn"));
    m_photo->setMaximumWidth(kPhotoColumnWidth);
    m_photoLayout = new QVBoxLayout(m_photo);
    m_photoLayout->setContentsMargins(0, 0, 0, 0);
    m_photoLayout->setSpacing(theme::tokens::kSpaceS);
    m_details = new QWidget(this);
    m_details->setObjectName(QStringLiteral("recordDetailsColumn"));
    m_detailsLayout = new QVBoxLayout(m_details);
    m_detailsLayout->setContentsMargins(0, 0, 0, 0);
    m_detailsLayout->setSpacing(theme::tokens::kSpaceL);
    m_layout->addWidget(m_photo, 0, Qt::AlignTop);
    // The stretch of 1 gives the details the width left over by the photo column, which has a
    // maximum width.
    m_layout->addWidget(m_details, 1);
}

void RecordDetailsLayout::addDetail(QWidget *widget)
{
    m_detailsLayout->addWidget(widget);
}

// While a source is set, this widget's own resizes are ignored. The old source loses its filter
// first, or it would go on sending events here. The width is applied at once because the new
// source may not resize soon; after a null source, the layout waits for its own next resize.
void RecordDetailsLayout::setWidthSource(QWidget *source)
{
    if (m_source) {
        m_source->removeEventFilter(this);
    }
    m_source = source;
    if (m_source) {
        m_source->installEventFilter(this);
        applyWidth(m_source->width());
    }
}

bool RecordDetailsLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_source && event->type() == QEvent::Resize) {
        applyWidth(static_cast<QResizeEvent *>(event)->size().width());
    }
    // The resize is only observed and passed on, so the source still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void RecordDetailsLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_source) {
        applyWidth(event->size().width());
    }
}

void RecordDetailsLayout::applyWidth(int width)
{
    const bool two = width >= kTwoColumnWidth;
    // A resize that stays on the same side of kTwoColumnWidth changes nothing, which spares a new
    // layout at each step of a window drag. A width equal to the limit already counts as two
    // columns.
    if (two == m_twoColumns && m_layout->count() == 2) {
        return;
    }
    m_twoColumns = two;
    m_layout->setDirection(two ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The alignment has to change with the direction: once stacked, the narrower photo column is
    // centred above the details.
    m_layout->setAlignment(m_photo, two ? Qt::AlignTop : (Qt::AlignTop | Qt::AlignHCenter));
}

// ---- info section ----

RecordInfoSection::RecordInfoSection(const QString &title, QWidget *parent)
    : QFrame(parent)
{
    setProperty("kitRole", QStringLiteral("surface"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(theme::tokens::kSpaceL, theme::tokens::kSpaceL, theme::tokens::kSpaceL,
                              theme::tokens::kSpaceL);
    outer->setSpacing(theme::tokens::kSpaceS);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("recordSectionTitle"));
    m_title->setFont(AppTheme::font(TextStyle::titleMedium, QFont::Bold));
    outer->addWidget(m_title);
    // Rows get a layout of their own, so clear() can empty it without touching the title.
    m_content = new QVBoxLayout;
    m_content->setSpacing(6);
    outer->addLayout(m_content);
}

// The row belongs to `parent` but is not placed in a layout; the caller has to add it.
QWidget *RecordInfoSection::makeRow(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("row:") + label);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *name = new QLabel(label, row);
    name->setProperty("kitText", QStringLiteral("muted"));
    name->setMinimumWidth(150);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *shown = new QLabel(value, row);
    // addRow and valueOf find the label by this name, "value:Mobile" for "Mobile". Labels should
    // therefore be unique in a section, since valueOf returns a single match.
    shown->setObjectName(QStringLiteral("value:") + label);
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setFont(AppTheme::font(TextStyle::bodyMedium, QFont::DemiBold));
    layout->addWidget(name);
    layout->addWidget(shown, 1);
    return row;
}

// Deletion waits for the event loop because the call may come from a signal of the widget itself,
// such as an upload click that rebuilds the section. Until then the widget is still a child, so it
// is hidden and all names in it are cleared; otherwise valueOf could return the old text after a
// refill.
void RecordInfoSection::retire(QWidget *widget)
{
    if (!widget) {
        return;
    }
    widget->hide();
    widget->setObjectName(QString());
    for (QObject *child : widget->findChildren<QObject *>()) {
        child->setObjectName(QString());
    }
    widget->deleteLater();
}

QLabel *RecordInfoSection::addRow(const QString &label, const QString &value)
{
    QWidget *row = makeRow(label, value, this);
    m_content->addWidget(row);
    // Searches the new row and not the section, so the right label comes back even if another row
    // has the same name.
    return row->findChild<QLabel *>(QStringLiteral("value:") + label);
}

QLabel *RecordInfoSection::addLine(const QString &text)
{
    auto *line = new QLabel(text, this);
    line->setWordWrap(true);
    m_content->addWidget(line);
    return line;
}

QWidget *RecordInfoSection::addDocumentRow(const QString &name, bool canUpload, std::function<void()> onUpload)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("document:") + name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = KitIcons::label(icons::kDescription, 18, AppTheme::current().onSurfaceVariant, row);
    layout->addWidget(icon);
    layout->addWidget(new QLabel(name, row), 1);
    if (canUpload) {
        auto *upload = new QPushButton(QStringLiteral("Upload"), row);
        upload->setObjectName(QStringLiteral("upload:") + name);
        upload->setProperty("variant", QStringLiteral("text"));
        upload->setCursor(Qt::PointingHandCursor);
        upload->setIcon(kitThemeIcon(recordicons::kUpload, &theme::ThemeData::primary, 18));
        upload->setAccessibleName(QStringLiteral("Upload ") + name);
        // With `row` as context the connection ends when the row is destroyed. The lambda keeps
        // its own copy of onUpload, so whatever that captures must live as long as the row.
        QObject::connect(upload, &QPushButton::clicked, row, [onUpload] {
            if (onUpload) {
                onUpload();
            }
        });
        layout->addWidget(upload);
    } else {
        auto *restricted = new QLabel(QStringLiteral("Restricted"), row);
        restricted->setObjectName(QStringLiteral("restricted:") + name);
        restricted->setProperty("kitText", QStringLiteral("muted"));
        layout->addWidget(restricted);
    }
    m_content->addWidget(row);
    return row;
}

// The section takes the widget over: adding it to the layout makes it a child, and a later clear()
// deletes it.
void RecordInfoSection::addWidget(QWidget *widget)
{
    m_content->addWidget(widget);
}

QString RecordInfoSection::valueOf(const QString &label) const
{
    if (auto *value = findChild<QLabel *>(QStringLiteral("value:") + label)) {
        return value->text();
    }
    // An unknown label looks the same to the caller as a row with an empty value.
    return {};
}

void RecordInfoSection::clear()
{
    // takeAt hands over the layout item, and deleting that does not delete its widget, hence the
    // separate retire call. Items without a widget pass null, which retire ignores.
    while (QLayoutItem *item = m_content->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
}

// ---- bulk bar ----

RecordBulkBar::RecordBulkBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("recordBulkBar"));
    const auto &t = AppTheme::current();
    // The selector must match the object name set above; it keeps the background and the rounded
    // corners off the labels and buttons inside the bar.
    setStyleSheet(QStringLiteral("#recordBulkBar { background: %1; border-radius: 12px; }")
                      .arg(AppTheme::css(AppTheme::withOpacity(t.primary, t.isDark() ? 0.30 : 0.10))));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("recordBulkCount"));
    m_count->setFont(AppTheme::font(TextStyle::bodyMedium, QFont::Bold));
    layout->addWidget(m_count);
    layout->addStretch();
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    layout->addLayout(m_actions);
    m_clear = new QPushButton(this);
    m_clear->setObjectName(QStringLiteral("recordBulkClear"));
    m_clear->setProperty("variant", QStringLiteral("text"));
    m_clear->setIcon(kitThemeIcon(icons::kClose, &theme::ThemeData::onSurfaceVariant, 18));
    m_clear->setAccessibleName(QStringLiteral("Clear selection"));
    // The shortcut works only while the button is visible, so with nothing selected the hidden bar
    // leaves Esc to others.
    m_clear->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_clear, &QPushButton::clicked, this, &RecordBulkBar::clearRequested);
    layout->addWidget(m_clear);
    setCount(0);
}

QPushButton *RecordBulkBar::addAction(const QString &label, const QString &objectName, bool destructive)
{
    auto *button = new QPushButton(label, this);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    if (destructive) {
        button->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::current().error)));
    }
    // Actions have their own layout, so those added later still stand to the left of the clear
    // button.
    m_actions->addWidget(button);
    return button;
}

void RecordBulkBar::setCount(int count)
{
    m_count->setText(QString::number(count) + QStringLiteral(" selected"));
    setVisible(count > 0);
}

} // namespace veltra::presentation
