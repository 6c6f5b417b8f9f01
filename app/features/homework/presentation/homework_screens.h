#pragma once

#include "core/providers/future_provider.h"
#include "core/providers/provider_container.h"
#include "features/homework/domain/homework_records.h"
#include "features/students/domain/student.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace veltra::forms {
class SafeDateField;
}
namespace veltra::structure {
class StructurePicker;
}
namespace veltra::presentation {
class ActionList;
class EnterpriseKpiCard;
class FormView;
class ScreenFrame;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::homework {

using HomeworkNavigate = std::function<void(const QString &location)>;

// The linked children of the signed-in parent, in the order of the parent record's ids; empty without a
// user, a parent record or ids.
extern const providers::FutureProvider<std::vector<students::Student>> parentChildrenProvider;

// "/dashboard/academics/homework": the school's homework figures, the four areas and the related features.
// A figure reads "—" until it is counted, and stays so with the reason in its tooltip when it cannot be.
class HomeworkDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    HomeworkDashboardScreen(providers::ProviderContainer &container, HomeworkNavigate go, QWidget *parent = nullptr);

    // "Total Homework", "Pending", "Completed", "Due Today" with their shown values.
    QStringList figureTexts() const;
    bool figuresCounted() const { return m_counted; }

private:
    QCoro::Task<void> countFigures();

    providers::ProviderContainer &m_container;
    QList<presentation::EnterpriseKpiCard *> m_figures;
    bool m_counted = false;
};

// "/dashboard/academics/homework/teacher": the homework of the filters, with submissions, edit and delete.
class TeacherHomeworkScreen : public QWidget
{
    Q_OBJECT
public:
    TeacherHomeworkScreen(providers::ProviderContainer &container, HomeworkNavigate push, QWidget *parent = nullptr);
    ~TeacherHomeworkScreen() override;

    presentation::ActionList *list() const { return m_list; }
    // Filters by a class's id (empty: every class), as choosing the class by name does.
    void setClassId(const QString &classId);
    // The class filter: "All Classes" and the school's classes by name.
    QComboBox *classBox() const;
    void setSubject(const QString &subject);
    void setSearchText(const QString &text);
    // Deletes after `confirm` agreed (the question by default).
    void deleteRow(int row);
    void setConfirmer(std::function<bool(const QString &title)> confirm) { m_confirm = std::move(confirm); }
    // Opens the submissions of a row's homework in a window of their own.
    QWidget *openSubmissions(int row);
    const std::vector<Homework> &shown() const { return m_shown; }

private:
    HomeworkListParams params() const;
    void watch();
    void show(const providers::AsyncValue<std::vector<Homework>> &value);
    void render();
    QCoro::Task<> remove(Homework homework);

    providers::ProviderContainer &m_container;
    HomeworkNavigate m_push;
    std::function<bool(const QString &)> m_confirm;
    structure::StructurePicker *m_classPicker = nullptr;
    std::vector<providers::ProviderSubscription> m_structureSubscriptions;
    QString m_classId;
    QString m_subject;
    QString m_search;
    std::vector<Homework> m_all;
    std::vector<Homework> m_shown;
    presentation::ActionList *m_list = nullptr;
    std::optional<providers::ProviderSubscription> m_subscription;
};

// New or existing homework. An edit route opened before the list has loaded reads the list first; an id
// it does not know is refused, never saved as a new homework.
class HomeworkFormScreen : public QWidget
{
    Q_OBJECT
public:
    HomeworkFormScreen(providers::ProviderContainer &container, HomeworkNavigate go, std::optional<QString> id,
                       QWidget *parent = nullptr);
    ~HomeworkFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    QComboBox *subjectBox() const { return m_subject; }
    QPlainTextEdit *descriptionEdit() const { return m_description; }
    forms::SafeDateField *dueDateField() const { return m_due; }
    // The class and section, picked by name from the school's structure (their ids are stored).
    QComboBox *classBox() const { return m_class; }
    QComboBox *sectionBox() const { return m_section; }
    // Picks by id; false when the structure has no such class or section (yet).
    bool selectClass(const QString &classId);
    bool selectSection(const QString &sectionId);
    QStringList attachments() const { return m_attachments; }
    bool isEditing() const { return m_editing.has_value(); }
    bool isReady() const { return m_ready; }
    bool isSaving() const { return m_saving; }
    QString loadError() const { return m_loadError; }
    void addAttachment();
    void removeAttachment(int index);

signals:
    void ready();
    void saved();
    void attachmentsChanged();

private:
    QCoro::Task<> load(QString id);
    QCoro::Task<> upload();
    QCoro::Task<> save();
    void fill(const Homework &homework);
    void showAttachments();
    void setUploading(bool uploading);
    void fillClasses();
    void fillSections();

    providers::ProviderContainer &m_container;
    HomeworkNavigate m_go;
    QComboBox *m_class = nullptr;
    QComboBox *m_section = nullptr;
    QString m_classId;
    QString m_sectionId;
    std::vector<providers::ProviderSubscription> m_structureSubscriptions;
    std::optional<Homework> m_editing;
    // The id of a homework not saved yet, chosen when its first file is stored (the files live under it).
    QString m_newId;
    bool m_ready = false;
    bool m_saving = false;
    bool m_uploading = false;
    QString m_loadError;
    QStringList m_attachments;
    presentation::FormView *m_form = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QComboBox *m_subject = nullptr;
    forms::SafeDateField *m_due = nullptr;
    QWidget *m_chips = nullptr;
    QPushButton *m_addAttachment = nullptr;
    QProgressBar *m_progress = nullptr;
};

// The submissions of one homework, with grading.
class TeacherSubmissionsScreen : public QWidget
{
    Q_OBJECT
public:
    TeacherSubmissionsScreen(providers::ProviderContainer &container, QString homeworkId, QWidget *parent = nullptr);
    ~TeacherSubmissionsScreen() override;

    presentation::ActionList *list() const { return m_list; }
    const std::vector<HomeworkSubmission> &submissions() const { return m_submissions; }
    // The grading dialog of a row; `hook` (tests) gets it before it runs.
    void gradeRow(int row);
    void setDialogHook(std::function<void(QWidget *dialog)> hook) { m_hook = std::move(hook); }
    void viewFiles(int row);

private:
    providers::ProviderContainer &m_container;
    QString m_homeworkId;
    std::vector<HomeworkSubmission> m_submissions;
    presentation::ActionList *m_list = nullptr;
    std::function<void(QWidget *)> m_hook;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// A student's homework and their own submission of each; for anyone but that student (a parent) the
// submissions are shown, not changed.
class StudentHomeworkScreen : public QWidget
{
    Q_OBJECT
public:
    StudentHomeworkScreen(providers::ProviderContainer &container, std::optional<QString> studentId = std::nullopt,
                          std::optional<QString> classId = std::nullopt, std::optional<QString> sectionId = std::nullopt,
                          QWidget *parent = nullptr);
    ~StudentHomeworkScreen() override;

    presentation::ActionList *list() const { return m_list; }
    const std::vector<Homework> &shown() const { return m_shown; }
    QString studentId() const { return m_studentId; }
    void setSubject(const QString &subject);
    void setSearchText(const QString &text);
    void selectHomework(const QString &homeworkId);
    // What the detail panel shows for the selected homework: "submit", "completed", "graded" or "".
    QString detailMode() const { return m_mode; }
    QString detailText() const;
    QStringList uploadedFiles(const QString &homeworkId) const { return m_uploads.value(homeworkId); }
    void setRemarks(const QString &homeworkId, const QString &remarks) { m_remarks[homeworkId] = remarks; }
    void attachFile();
    void submit();
    void unsubmit();
    void openFile(const QString &url);
    bool isBusy() const { return m_busy; }
    QString message() const;

signals:
    void changed();

private:
    void refresh();
    void showDetail();
    std::optional<HomeworkSubmission> submissionOf(const QString &homeworkId) const;
    QCoro::Task<> mark(QString homeworkId, QString status, QStringList files, QString remarks);
    QCoro::Task<> upload(QString homeworkId);

    providers::ProviderContainer &m_container;
    QString m_studentId;
    bool m_self = false;
    HomeworkListParams m_params;
    QString m_subject;
    QString m_search;
    QString m_selected;
    QString m_mode;
    bool m_busy = false;
    std::optional<providers::AsyncValue<std::vector<Homework>>> m_homework;
    std::optional<providers::AsyncValue<std::vector<HomeworkSubmission>>> m_submissions;
    std::vector<Homework> m_shown;
    QHash<QString, QString> m_remarks;
    QHash<QString, QStringList> m_uploads;
    presentation::ActionList *m_list = nullptr;
    QWidget *m_detail = nullptr;
    QVBoxLayout *m_detailLayout = nullptr;
    QLabel *m_message = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// One student view per linked child.
class ParentHomeworkScreen : public QWidget
{
    Q_OBJECT
public:
    ParentHomeworkScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~ParentHomeworkScreen() override;

    QTabWidget *tabs() const { return m_tabs; }
    QString message() const;

private:
    providers::ProviderContainer &m_container;
    QTabWidget *m_tabs = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_single = nullptr;
    QVBoxLayout *m_layout = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// The plain list of every homework, with edit links.
class HomeworkListScreen : public QWidget
{
    Q_OBJECT
public:
    HomeworkListScreen(providers::ProviderContainer &container, HomeworkNavigate push, QWidget *parent = nullptr);
    ~HomeworkListScreen() override;
    presentation::ActionList *list() const { return m_list; }

private:
    providers::ProviderContainer &m_container;
    std::vector<Homework> m_rows;
    presentation::ActionList *m_list = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// Report cards that only announce themselves, and three exports.
class HomeworkReportsScreen : public QWidget
{
    Q_OBJECT
public:
    HomeworkReportsScreen(HomeworkNavigate go, QWidget *parent = nullptr);
};

} // namespace veltra::homework
