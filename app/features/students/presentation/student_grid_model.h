#pragma once

#include "features/students/domain/student.h"
#include "features/students/presentation/student_column_registry.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QSet>

#include <memory>
#include <optional>
#include <vector>

class QIcon;

namespace veltra::students {

class StudentPhotoLoader;

// The rows of the student grid: one per student, one column per visible column definition and a last
// "Actions" column. The first column carries the row's check box (the selection).
class StudentGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit StudentGridModel(QObject *parent = nullptr);

    void setColumns(std::vector<StudentColumnDef> columns);
    void setStudents(std::vector<Student> students);
    void setSelection(QSet<QString> selected);
    // Where the photo column's pictures come from; without one it shows the placeholder.
    void setPhotoLoader(std::shared_ptr<StudentPhotoLoader> loader);
    bool hasPhotoLoader() const { return m_photos != nullptr; }
    const std::shared_ptr<StudentPhotoLoader> &photoLoader() const { return m_photos; }
    // The student's photo cut to a circle of `size` pixels; none while there is none (no address, not loaded
    // yet, or not readable).
    std::optional<QPixmap> photo(const Student &student, int size) const;
    // The photo, or the person placeholder while there is none.
    QIcon avatar(const Student &student, int size) const;
    // The names of the school's classes, sections and sessions by id: those columns show the name (an id
    // no record names is shown as stored).
    void setNames(QHash<QString, QString> names);
    QString nameOf(const QString &id) const { return m_names.value(id, id); }

    const std::vector<Student> &students() const { return m_students; }
    const std::vector<StudentColumnDef> &columns() const { return m_columns; }
    const Student *studentAt(int row) const;
    bool isActionsColumn(int column) const { return column == int(m_columns.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // The shown text of a cell: the value trimmed, "—" when empty.
    static QString cellText(const StudentColumnDef &column, const Student &student);

signals:
    // The user ticked or cleared a row's check box.
    void toggleRequested(const QString &studentId);

private:
    std::vector<StudentColumnDef> m_columns;
    std::vector<Student> m_students;
    QSet<QString> m_selected;
    std::shared_ptr<StudentPhotoLoader> m_photos;
    QHash<QString, QString> m_names;
    // Round avatars made from the loader's pictures, by address.
    mutable QHash<QString, QPixmap> m_avatars;
};

} // namespace veltra::students
