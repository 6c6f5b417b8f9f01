/*
 * Presents a list of students as a flat table for a Qt view, one row per student, with
 * configurable columns plus a trailing actions column. The owner pushes in columns, students,
 * class and session names, a photo loader and the set of ticked ids; data() builds each cell from
 * them on demand. Ticks travel in a loop: setData only emits toggleRequested, and the box changes
 * once setSelection delivers the new set. Photos arrive later through the loader's signal, which
 * repaints the cells concerned.
 */
#include "features/students/presentation/student_grid_model.h"

#include "core/presentation/kit_icons.h"
#include "features/students/presentation/student_photo_loader.h"
#include "core/theme/app_theme.h"

#include <QIcon>

#include <algorithm>

namespace veltra::students {

StudentGridModel::StudentGridModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// A full reset is used because the column count, and with it the row count, can change: rowCount
// is 0 while there are no columns.
void StudentGridModel::setColumns(std::vector<StudentColumnDef> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
}

void StudentGridModel::setStudents(std::vector<Student> students)
{
    beginResetModel();
    m_students = std::move(students);
    endResetModel();
}

// Only the text of existing cells changes, so dataChanged is enough, and the view keeps its own
// state, which a reset would drop.
void StudentGridModel::setNames(QHash<QString, QString> names)
{
    m_names = std::move(names);
    if (!m_students.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole, Qt::ToolTipRole});
    }
}

void StudentGridModel::setPhotoLoader(std::shared_ptr<StudentPhotoLoader> loader)
{
    // The loader is shared and may outlive this model's use of it, so its signals are cut before
    // the pointer is replaced.
    if (m_photos) {
        disconnect(m_photos.get(), nullptr, this, nullptr);
    }
    m_photos = std::move(loader);
    // The cached avatars were made from the previous loader's pictures.
    m_avatars.clear();
    if (!m_photos) {
        return;
    }
    connect(m_photos.get(), &StudentPhotoLoader::photoReady, this, [this](const QString &address) {
        // The photo column is looked up when the signal arrives, since setColumns may have moved
        // or removed it meanwhile.
        const auto photoColumn = std::find_if(m_columns.cbegin(), m_columns.cend(),
                                              [](const StudentColumnDef &c) { return c.key == QLatin1String("photoUrl"); });
        if (photoColumn == m_columns.cend()) {
            return;
        }
        const int column = int(photoColumn - m_columns.cbegin());
        for (size_t row = 0; row < m_students.size(); ++row) {
            // photo() requests the trimmed address, so the comparison trims too. The loop goes on
            // after a match because several students can share one picture.
            if (m_students[row].photoUrl && m_students[row].photoUrl->trimmed() == address) {
                const QModelIndex cell = index(int(row), column);
                emit dataChanged(cell, cell, {Qt::DecorationRole});
            }
        }
    });
}

void StudentGridModel::setSelection(QSet<QString> selected)
{
    m_selected = std::move(selected);
    if (!m_students.empty() && !m_columns.empty()) {
        // Ticks are shown in column 0 alone, so the other columns need no repaint.
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    }
}

// Gives nullptr for a row out of range, including the -1 of an invalid index. The pointer leads
// into m_students and must not be kept across setStudents.
const Student *StudentGridModel::studentAt(int row) const
{
    return row >= 0 && row < int(m_students.size()) ? &m_students[size_t(row)] : nullptr;
}

std::optional<QPixmap> StudentGridModel::photo(const Student &student, int size) const
{
    const QString address = student.photoUrl.value_or(QString()).trimmed();
    if (!m_photos || address.isEmpty()) {
        return std::nullopt;
    }
    // The size is part of the key, so one address drawn at 22 and at 40 has two entries.
    const QString key = address + QLatin1Char('@') + QString::number(size);
    if (const auto kept = m_avatars.constFind(key); kept != m_avatars.cend()) {
        return *kept;
    }
    const QImage picture = m_photos->photo(address);
    // A missing picture is not cached, so a later paint asks the loader again and can pick it up.
    if (picture.isNull()) {
        return std::nullopt;
    }
    const QPixmap round = StudentPhotoLoader::roundAvatar(picture, size);
    m_avatars.insert(key, round);
    return round;
}

QIcon StudentGridModel::avatar(const Student &student, int size) const
{
    if (const auto picture = photo(student, size)) {
        return QIcon(*picture);
    }
    const auto &theme = theme::AppTheme::current();
    return presentation::KitIcons::icon(presentation::icons::kAccountCircle, theme.onSurfaceVariant, size);
}

int StudentGridModel::rowCount(const QModelIndex &parent) const
{
    // Without a visible column there is nothing to show: the list's empty panel says so.
    return parent.isValid() || m_columns.empty() ? 0 : int(m_students.size());
}

int StudentGridModel::columnCount(const QModelIndex &parent) const
{
    // With 5 configured columns this gives 6, and index 5 is the actions column. A valid parent
    // gives 0 because cells have no children.
    return parent.isValid() || m_columns.empty() ? 0 : int(m_columns.size()) + 1;
}

// A column without a value function, or a value of spaces only, shows the dash.
QString StudentGridModel::cellText(const StudentColumnDef &column, const Student &student)
{
    const QString text = column.value ? column.value(student).trimmed() : QString();
    return text.isEmpty() ? QStringLiteral("—") : text;
}

QVariant StudentGridModel::data(const QModelIndex &index, int role) const
{
    const Student *student = studentAt(index.row());
    if (!student || !index.isValid()) {
        return {};
    }
    if (isActionsColumn(index.column())) {
        if (role == Qt::DisplayRole) {
            return QStringLiteral("⋯");
        }
        if (role == Qt::ToolTipRole) {
            return QStringLiteral("Actions");
        }
        if (role == Qt::TextAlignmentRole) {
            return int(Qt::AlignCenter);
        }
        return {};
    }
    const StudentColumnDef &column = m_columns[size_t(index.column())];
    // Answered before the photo branch, which returns nothing for this role; a photo column placed
    // first therefore still has its tick box.
    if (index.column() == 0 && role == Qt::CheckStateRole) {
        return m_selected.contains(student->id) ? Qt::Checked : Qt::Unchecked;
    }
    if (column.key == QLatin1String("photoUrl")) {
        if (role == Qt::DecorationRole) {
            // The picture once loaded; else the person icon (drawn sharp at any pixel ratio).
            if (const auto picture = photo(*student, 22)) {
                return *picture;
            }
            return avatar(*student, 22);
        }
        if (role == Qt::ToolTipRole && student->photoUrl) {
            return *student->photoUrl;
        }
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        if (column.key == QLatin1String("classId") || column.key == QLatin1String("sectionId")
            || column.key == QLatin1String("academicYearId")) {
            const QString id = column.value ? column.value(*student).trimmed() : QString();
            // An id without a known name falls through to cellText and shows as itself: "c7" reads
            // "Grade 7" only once the names map holds that pair.
            const QString name = m_names.value(id).trimmed();
            if (!name.isEmpty()) {
                return name;
            }
        }
        return cellText(column, *student);
    }
    return {};
}

QVariant StudentGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    if (isActionsColumn(section)) {
        return QStringLiteral("Actions");
    }
    return section >= 0 && section < int(m_columns.size()) ? m_columns[size_t(section)].label : QString();
}

Qt::ItemFlags StudentGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

bool StudentGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const Student *student = studentAt(index.row());
    if (role != Qt::CheckStateRole || index.column() != 0 || !student) {
        return false;
    }
    const bool checked = value.toInt() == Qt::Checked;
    // The signal asks for a toggle, not a state, so it is sent only when the wanted state differs
    // from the current one; otherwise ticking a ticked row would untick it.
    if (checked != m_selected.contains(student->id)) {
        emit toggleRequested(student->id);
    }
    return true;
}

} // namespace veltra::students
