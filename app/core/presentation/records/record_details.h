#pragma once

// The pieces of the record details screens (teachers, parents, staff):
//
//     auto *layout = new RecordDetailsLayout(parent);       // photo column beside the details from 700 px,
//     layout->setWidthSource(screen);                       // above them below (the screen's width decides)
//     auto *avatar = new RecordAvatar(120, layout->photoColumn());
//     avatar->setPhotoUrl(teacher.photoUrl);                // person icon when there is no readable photo
//     auto *section = new RecordInfoSection("Professional Info", layout->detailsColumn());
//     section->addRow("Department", teacher.department);    // "label" and value, one row each
//     layout->addDetail(section);
//
// A bulk bar for lists with a selection:
//
//     auto *bar = new RecordBulkBar(parent);                // "n selected", actions, a clear button
//     bar->addAction("Archive", "teacherBulkArchive");
//     bar->setCount(selected.size());                       // hidden at 0
//     connect(bar, &RecordBulkBar::clearRequested, ...);

#include "core/presentation/kit_icons.h"

#include <QFrame>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QFormLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace veltra::presentation {

// Glyphs of the record screens that the kit's own set lacks.
namespace recordicons {
inline constexpr IconGlyph kEdit = 0xe3c9;
inline constexpr IconGlyph kRestore = 0xe169;
inline constexpr IconGlyph kArchive = 0xe149;
inline constexpr IconGlyph kDeleteForever = 0xe92b;
inline constexpr IconGlyph kUpload = 0xe2c6;
inline constexpr IconGlyph kLock = 0xe897;
inline constexpr IconGlyph kPhotoCamera = 0xe412;
inline constexpr IconGlyph kSwapHoriz = 0xe8d4;
} // namespace recordicons

// A round avatar of `size` pixels: the photo when `photoUrl` names a readable image (a local path or a file
// URL, as the embedded file storage hands out), else a person icon on a tinted circle.
QPixmap recordAvatarPixmap(const QString &photoUrl, int size);
// True when `photoUrl` names an image that can be shown.
bool recordPhotoReadable(const QString &photoUrl);

class RecordAvatar : public QWidget
{
    Q_OBJECT
public:
    explicit RecordAvatar(int size, QWidget *parent = nullptr);
    void setPhotoUrl(const QString &photoUrl);
    bool showsPhoto() const { return m_showsPhoto; }
    // The small filled button at the lower right.
    QToolButton *button() const { return m_button; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int m_size;
    QString m_photoUrl;
    bool m_showsPhoto = false;
    QToolButton *m_button;
};

class RecordDetailsLayout : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTwoColumnWidth = 700;
    static constexpr int kPhotoColumnWidth = 250;

    explicit RecordDetailsLayout(QWidget *parent = nullptr);

    QWidget *photoColumn() const { return m_photo; }
    QVBoxLayout *photoLayout() const { return m_photoLayout; }
    QWidget *detailsColumn() const { return m_details; }
    void addDetail(QWidget *widget);
    // The widget whose width decides the columns (default: this one).
    void setWidthSource(QWidget *source);
    bool isTwoColumns() const { return m_twoColumns; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyWidth(int width);

    QWidget *m_source = nullptr;
    QBoxLayout *m_layout;
    QWidget *m_photo;
    QVBoxLayout *m_photoLayout;
    QWidget *m_details;
    QVBoxLayout *m_detailsLayout;
    bool m_twoColumns = true;
};

// A card with a title and rows of a label and a value.
class RecordInfoSection : public QFrame
{
    Q_OBJECT
public:
    explicit RecordInfoSection(const QString &title, QWidget *parent = nullptr);
    // The value's label (object name "value:" + label) so callers and tests can find it.
    QLabel *addRow(const QString &label, const QString &value);
    // A line of text across the card.
    QLabel *addLine(const QString &text);
    // A row as addRow makes it, for a container of the caller's (object names as in addRow).
    static QWidget *makeRow(const QString &label, const QString &value, QWidget *parent);
    // Hides `widget`, drops its and its children's object names (so lookups by name find its successor)
    // and deletes it later.
    static void retire(QWidget *widget);
    // A document of the record: its name, then an "Upload" button (object name "upload:" + name) when the
    // user may file it, else the word "Restricted".
    QWidget *addDocumentRow(const QString &name, bool canUpload, std::function<void()> onUpload);
    // Any widget across the card (buttons, progress).
    void addWidget(QWidget *widget);
    QVBoxLayout *contentLayout() const { return m_content; }
    QLabel *titleLabel() const { return m_title; }
    // The value shown for a row label, or a null text.
    QString valueOf(const QString &label) const;
    // Removes every row, line and widget under the title.
    void clear();

private:
    QLabel *m_title;
    QVBoxLayout *m_content;
};

class RecordBulkBar : public QFrame
{
    Q_OBJECT
public:
    explicit RecordBulkBar(QWidget *parent = nullptr);
    QPushButton *addAction(const QString &label, const QString &objectName, bool destructive = false);
    // Shows "n selected"; hidden when n is 0.
    void setCount(int count);
    QLabel *countLabel() const { return m_count; }
    QPushButton *clearButton() const { return m_clear; }

signals:
    void clearRequested();

private:
    QLabel *m_count;
    QBoxLayout *m_actions;
    QPushButton *m_clear;
};

} // namespace veltra::presentation
