#pragma once

#include "core/presentation/kit_table_model.h"
#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/examinations/domain/examination_records.h"
#include "features/examinations/domain/report_card.h"
#include "features/examinations/presentation/report_card_document.h"
#include "features/students/domain/student.h"

#include <qcoro/qcorotask.h>

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace veltra::forms {
class AppDropdownField;
class SafeDateField;
}
namespace veltra::structure {
class StructurePicker;
}
namespace veltra::presentation {
class ActionList;
class DataList;
class EnterpriseKpiCard;
class FormView;
class LeaveGuard;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::examinations {

using ExamNavigate = std::function<void(const QString &location)>;

inline const QString kExamBase = QStringLiteral("/dashboard/academics/examination");

// "<base>": the cards of the user's examination work; for managers the figures counted from the school's
// examinations, marks and report cards.
class ExaminationDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    ExaminationDashboardScreen(providers::ProviderContainer &container, ExamNavigate go, QWidget *parent = nullptr);
    QString heading() const;
    QList<QPair<QString, QString>> cards() const { return m_cards; }
    bool showsStatistics() const { return m_statistics; }
    void open(const QString &title);
    // "Upcoming Exams: 2", ...: the figures as shown ("—" until counted or when they cannot be).
    QStringList figureTexts() const;
    bool figuresCounted() const { return m_counted; }

private:
    QCoro::Task<void> countFigures();

    providers::ProviderContainer &m_container;
    ExamNavigate m_go;
    QLabel *m_heading = nullptr;
    QList<QPair<QString, QString>> m_cards;
    QList<presentation::EnterpriseKpiCard *> m_figures;
    bool m_statistics = false;
    bool m_counted = false;
};

// "<base>/list": the examinations found by name, with edit and (for examManage) delete.
class ExaminationListScreen : public QWidget
{
    Q_OBJECT
public:
    ExaminationListScreen(providers::ProviderContainer &container, ExamNavigate push, QWidget *parent = nullptr);
    ~ExaminationListScreen() override;

    presentation::ActionList *list() const { return m_list; }
    QPushButton *deleteButton() const { return m_delete; }
    void setSearchText(const QString &text);
    void deleteRow(int row);
    void setConfirmer(std::function<bool(const QString &name)> confirm) { m_confirm = std::move(confirm); }
    const std::vector<Examination> &shown() const { return m_shown; }

private:
    void show(const providers::AsyncValue<std::vector<Examination>> &value);
    QCoro::Task<> remove(Examination examination);

    providers::ProviderContainer &m_container;
    QString m_search;
    std::vector<Examination> m_shown;
    presentation::ActionList *m_list = nullptr;
    QPushButton *m_delete = nullptr;
    std::function<bool(const QString &)> m_confirm;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "<base>/new" and "<base>/:id": one examination with its class, section, subjects and academic year from
// the school structure. An id the list does not hold yet is read first; an unknown one is refused.
class ExaminationFormScreen : public QWidget
{
    Q_OBJECT
public:
    ExaminationFormScreen(providers::ProviderContainer &container, ExamNavigate go, std::optional<QString> id,
                          QWidget *parent = nullptr);
    ~ExaminationFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    QComboBox *termBox() const { return m_term; }
    QComboBox *typeBox() const { return m_type; }
    QComboBox *classBox() const { return m_class; }
    QComboBox *sectionBox() const { return m_section; }
    QComboBox *yearBox() const { return m_year; }
    QWidget *subjectsBox() const { return m_subjects; }
    forms::SafeDateField *startField() const { return m_start; }
    forms::SafeDateField *endField() const { return m_end; }
    // Ticks the subjects of these names (the others are unticked).
    void setSubjects(const QStringList &names);
    QStringList subjects() const;
    bool isReady() const { return m_ready; }
    bool isEditing() const { return m_editing.has_value(); }
    QString loadError() const { return m_loadError; }
    // The question asked when a save replaces one subject with marks by another (a rename): whether its marks go
    // with it. By default the confirm dialog.
    void setCarryConfirmer(std::function<bool(const QString &from, const QString &to)> confirmer);

signals:
    void ready();
    void saved();

private:
    QCoro::Task<> load(std::optional<QString> id);
    QCoro::Task<> loadSections(QString classId, QString keep);
    // The marks of the subject the edit renames, under the new name, when the office carries them; none else.
    QCoro::Task<std::vector<StudentMark>> marksToCarry(Examination edited);
    QCoro::Task<> save();
    void fill(const Examination &examination);

    providers::ProviderContainer &m_container;
    ExamNavigate m_go;
    std::optional<Examination> m_editing;
    bool m_ready = false;
    bool m_saving = false;
    QString m_loadError;
    presentation::FormView *m_form = nullptr;
    QComboBox *m_type = nullptr;
    QComboBox *m_term = nullptr;
    QComboBox *m_class = nullptr;
    QComboBox *m_section = nullptr;
    QComboBox *m_year = nullptr;
    QWidget *m_subjects = nullptr;
    QVBoxLayout *m_subjectsLayout = nullptr;
    forms::SafeDateField *m_start = nullptr;
    forms::SafeDateField *m_end = nullptr;
    std::function<bool(const QString &from, const QString &to)> m_carryConfirmer;
};

// "<base>/schedule" and "<base>/schedule/:examId": the timetable of the examination chosen by name.
class ExamScheduleScreen : public QWidget
{
    Q_OBJECT
public:
    ExamScheduleScreen(providers::ProviderContainer &container, QString examinationId, QWidget *parent = nullptr);
    ~ExamScheduleScreen() override;
    presentation::ActionList *list() const { return m_list; }

private:
    void showExam(const QString &examinationId);

    providers::ProviderContainer &m_container;
    presentation::ActionList *m_list = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    providers::ProviderSubscription m_schedule;
};

// The rows of marks entry: name, admission number, marks (edited in place, 0 to the examination's
// maximum) and the absent flag (a check box in the table).
class MarksEntryModel : public presentation::KitTableModel
{
    Q_OBJECT
public:
    static constexpr int kMarksColumn = 2;
    static constexpr int kAbsentColumn = 3;

    explicit MarksEntryModel(QObject *parent = nullptr);
    void setEntries(std::vector<students::Student> students, std::vector<StudentMark> marks, int maxMarks, bool locked);
    const std::vector<StudentMark> &marks() const { return m_marks; }
    // Rows whose typed marks are not a whole number from 0 to the maximum.
    QList<int> invalidRows() const;
    QString problemAt(int row) const;
    void setLocked(bool locked);
    // After a save: every mark under the id it is stored with.
    void holdStoredIds();

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    void problemsChanged();
    // The user typed a mark or ticked "Absent".
    void edited();

private:
    std::vector<students::Student> m_students;
    std::vector<StudentMark> m_marks;
    QStringList m_typed;
    int m_max = 100;
    bool m_locked = false;
};

// "<base>/marks-entry": the marks of a whole section in one subject of the selected examination. Needs
// marksEnter or examManage; a locked subject is shown as such and cannot be saved.
class MarksEntryScreen : public QWidget
{
    Q_OBJECT
public:
    MarksEntryScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~MarksEntryScreen() override;

    QComboBox *examBox() const { return m_exam; }
    QComboBox *classBox() const { return m_class; }
    QComboBox *sectionBox() const { return m_section; }
    QComboBox *subjectBox() const { return m_subject; }
    QPushButton *loadButton() const { return m_load; }
    presentation::VeltraPrimaryButton *saveButton() const { return m_save; }
    MarksEntryModel *model() const { return m_model; }
    presentation::DataList *table() const { return m_table; }
    QString lockText() const;
    QString deniedText() const;
    bool isLoading() const { return m_loading; }
    std::optional<Examination> selectedExamination() const;
    void selectExamination(const QString &id);
    void loadStudents();
    void saveMarks();

signals:
    void loaded();
    void savedMarks(bool ok);

private:
    void setLoading(bool loading);
    void showExams(const providers::AsyncValue<std::vector<Examination>> &value);
    void examChanged();
    void subjectChanged();
    void refreshSaveState();
    QCoro::Task<> load();
    QCoro::Task<> save();

    providers::ProviderContainer &m_container;
    std::vector<Examination> m_exams;
    bool m_loading = false;
    bool m_locked = false;
    QString m_loadedExamId;
    QString m_loadedSubject;
    // The marks as the grid read them (after a save: as it stored them), against which the next save is weighed.
    std::vector<StudentMark> m_opened;
    QComboBox *m_exam = nullptr;
    structure::StructurePicker *m_picker = nullptr;
    QComboBox *m_class = nullptr;
    QComboBox *m_section = nullptr;
    QComboBox *m_subject = nullptr;
    QPushButton *m_load = nullptr;
    presentation::VeltraPrimaryButton *m_save = nullptr;
    QLabel *m_lock = nullptr;
    QLabel *m_denied = nullptr;
    presentation::LeaveGuard *m_guard = nullptr;
    MarksEntryModel *m_model = nullptr;
    presentation::DataList *m_table = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "<base>/result-engine": result processing, marks locks and class analytics. Needs examManage.
class ExaminationResultHubScreen : public QWidget
{
    Q_OBJECT
public:
    // `push` opens the report cards of the chosen examination.
    explicit ExaminationResultHubScreen(providers::ProviderContainer &container, ExamNavigate push = {},
                                        QWidget *parent = nullptr);
    ~ExaminationResultHubScreen() override;

    QComboBox *examBox() const { return m_exam; }
    structure::StructurePicker *picker() const { return m_picker; }
    forms::AppDropdownField *subjectField() const { return m_subject; }
    QString message() const;
    bool isBusy() const { return m_busy; }
    QString analyticsText() const;
    QString deniedText() const;
    void process();
    void setLock(bool locked);
    void loadAnalytics();

signals:
    void finished();

private:
    QString schoolId() const;
    std::optional<Examination> selected() const;
    void setBusy(bool busy);
    void setMessage(const QString &message);
    void showAnalytics(const Json &analytics);
    QCoro::Task<> runProcess(QString examId, QString classId, QString sectionId);
    QCoro::Task<> runLock(QString examId, bool locked, QString subject);
    QCoro::Task<> runAnalytics(QString examId);

    providers::ProviderContainer &m_container;
    std::vector<Examination> m_exams;
    bool m_busy = false;
    QFrame *m_banner = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_denied = nullptr;
    QComboBox *m_exam = nullptr;
    structure::StructurePicker *m_picker = nullptr;
    forms::AppDropdownField *m_subject = nullptr;
    QList<QPushButton *> m_buttons;
    QPushButton *m_reportCards = nullptr;
    QWidget *m_analytics = nullptr;
    QVBoxLayout *m_analyticsLayout = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "<base>/report-cards/:examId": the cards of one examination, publishing and generating.
class ReportCardListScreen : public QWidget
{
    Q_OBJECT
public:
    ReportCardListScreen(providers::ProviderContainer &container, QString examinationId, ExamNavigate push,
                         QWidget *parent = nullptr);
    ~ReportCardListScreen() override;

    presentation::ActionList *list() const { return m_list; }
    QString totalText() const;
    QPushButton *generateButton() const { return m_generate; }
    QPushButton *publishButton() const { return m_publish; }
    void setConfirmer(std::function<bool(const QString &question)> confirm) { m_confirm = std::move(confirm); }
    void generate();
    void publish();
    const std::vector<ReportCard> &cards() const { return m_cards; }

private:
    void showCards();
    QCoro::Task<> loadStudentNames(QStringList studentIds);

    providers::ProviderContainer &m_container;
    QString m_examinationId;
    std::vector<ReportCard> m_cards;
    QHash<QString, QString> m_studentNames;
    presentation::ActionList *m_list = nullptr;
    QLabel *m_total = nullptr;
    QPushButton *m_generate = nullptr;
    QPushButton *m_publish = nullptr;
    std::function<bool(const QString &)> m_confirm;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "<base>/report-cards/detail/:reportCardId": one card; its remarks are saved by examManage holders and
// read-only for everyone else.
class ReportCardDetailScreen : public QWidget
{
    Q_OBJECT
public:
    ReportCardDetailScreen(providers::ProviderContainer &container, QString reportCardId, QWidget *parent = nullptr);
    ~ReportCardDetailScreen() override;

    QString contentText() const;
    // The student, class and examination by name, once read.
    QString headingText() const;
    QPushButton *printButton() const { return m_print; }
    QPushButton *savePdfButton() const { return m_savePdf; }
    // Prints the card (a printer is needed) or asks where to save it as a PDF.
    void print();
    void savePdf();
    QPlainTextEdit *teacherRemarks() const { return m_teacher; }
    QPlainTextEdit *principalRemarks() const { return m_principal; }
    QPushButton *saveRemarksButton() const { return m_saveRemarks; }
    QString errorText() const;
    void saveRemarks();

signals:
    void remarksSaved(bool ok);
    void namesLoaded();
    void pdfSaved(const QString &path);

private:
    void show(const ReportCard &card);
    QCoro::Task<> loadNames(ReportCard card);
    QCoro::Task<> runSave(QString teacher, QString principal);

    providers::ProviderContainer &m_container;
    QString m_reportCardId;
    bool m_canEdit = false;
    bool m_filled = false;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QLabel *m_error = nullptr;
    QPlainTextEdit *m_teacher = nullptr;
    QPlainTextEdit *m_principal = nullptr;
    QPushButton *m_saveRemarks = nullptr;
    QPushButton *m_print = nullptr;
    QPushButton *m_savePdf = nullptr;
    QLabel *m_heading = nullptr;
    std::optional<ReportCard> m_card;
    ReportCardNames m_names;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "<base>/analytics/:examId": the older class analytics of an examination.
class ResultAnalyticsScreen : public QWidget
{
    Q_OBJECT
public:
    ResultAnalyticsScreen(providers::ProviderContainer &container, QString examinationId, QWidget *parent = nullptr);
    ~ResultAnalyticsScreen() override;
    QString contentText() const;

private:
    void showExam(const QString &examinationId);

    providers::ProviderContainer &m_container;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    providers::ProviderSubscription m_analytics;
};

// "<base>/results": a placeholder with the marksheet export.
class ResultListScreen : public QWidget
{
    Q_OBJECT
public:
    ResultListScreen(ExamNavigate push, QWidget *parent = nullptr);
};

// "<base>/student-report-cards/:studentId".
class StudentReportCardsScreen : public QWidget
{
    Q_OBJECT
public:
    StudentReportCardsScreen(providers::ProviderContainer &container, QString studentId, ExamNavigate push,
                             QWidget *parent = nullptr);
    ~StudentReportCardsScreen() override;
    presentation::ActionList *list() const { return m_list; }

private:
    std::vector<ReportCard> m_cards;
    presentation::ActionList *m_list = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "<percentage with one decimal>": 66.666... gives "66.7".
QString examPercentText(double percentage);

} // namespace veltra::examinations
