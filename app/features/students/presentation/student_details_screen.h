#pragma once

#include "core/providers/provider_container.h"
#include "features/students/domain/student.h"
#include "features/students/presentation/student_list_screen.h"

#include <QHash>
#include <QWidget>

#include <optional>

#include <vector>

class QBoxLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace veltra::presentation {
class ScreenFrame;
}

namespace veltra::students {

// The read-only profile of one student: the photo column and every stored field in titled sections, the
// custom field values, and the way to the ID-card module.
class StudentDetailsScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWideWidth = 700;

    struct DetailRow
    {
        QString section;
        QString label;
        QString value;
    };

    StudentDetailsScreen(providers::ProviderContainer &container, StudentNavigation navigation, QString studentId,
                         QWidget *parent = nullptr);
    ~StudentDetailsScreen() override;

    // "loading", "profile" or "message".
    QString state() const;
    // The centred text of a failed read ("Not found", "Error loading student" or the failure's message).
    QString message() const;
    const std::vector<DetailRow> &rows() const { return m_rows; }
    // The value of a row (the first of that label within the section), or a null text.
    QString value(const QString &section, const QString &label) const;
    QStringList sectionTitles() const;
    // The photo column sits left of the details (wide) or above them.
    bool isSideBySide() const;
    bool showsPhoto() const { return m_hasPhoto; }

    // The names of the school's classes, sections and sessions by id.
    struct StructureNames
    {
        QHash<QString, QString> classes;
        QHash<QString, QString> sections;
        QHash<QString, QString> years;
    };

    // Builds the rows shown for a student.
    static std::vector<DetailRow> detailRows(const Student &student, const StructureNames &names);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildUi();
    // Reads the student; shown at once, or (when a copy is shown) its rows refreshed.
    void load();
    void showStudent(const Student &student);
    void showDetails();
    void showMessage(const QString &text);
    void relayout();

    providers::ProviderContainer &m_container;
    StudentNavigation m_navigation;
    QString m_studentId;
    presentation::ScreenFrame *m_frame = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_profile = nullptr;
    QBoxLayout *m_profileLayout = nullptr;
    QWidget *m_photoColumn = nullptr;
    QWidget *m_detailsColumn = nullptr;
    QVBoxLayout *m_detailsLayout = nullptr;
    StructureNames structureNames() const;

    std::vector<DetailRow> m_rows;
    std::optional<Student> m_student;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    // Read again whenever a synchronisation run writes the students' table, as the open list is.
    providers::ProviderSubscription m_follow;
    bool m_hasPhoto = false;
};

} // namespace veltra::students
