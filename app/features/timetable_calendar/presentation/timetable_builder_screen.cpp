/*
 * Lets the user pick a class, a section and a teacher and starts the generation of a week of
 * periods for them. Provider subscriptions refill the class and teacher boxes, and a new class
 * choice starts a section load that replaces the section box. generateWeek checks the choices,
 * marks the screen busy, blanks the last outcome and starts the work; its callback stores the
 * result in m_result, from which showResult redraws the labels. The provider, section and
 * generation callbacks hold the screen through a QPointer, so an answer that comes after the
 * screen is gone does nothing.
 */
#include "features/timetable_calendar/presentation/timetable_builder_screen.h"

#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/teachers/presentation/teacher_providers.h"
#include "features/timetable_calendar/presentation/timetable_calendar_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veltra::timetable_calendar {

using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

namespace {

// Stacks the caption, the editor and up to two optional status widgets in a box. The layout makes
// the box the parent of what is added; the box itself has no parent until the caller puts it into
// a form.
QWidget *builderLabelled(const QString &label, QWidget *editor, QWidget *below = nullptr, QWidget *extra = nullptr)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *caption = new QLabel(label);
    caption->setBuddy(editor);
    caption->setProperty("kitText", QStringLiteral("muted"));
    layout->addWidget(caption);
    layout->addWidget(editor);
    if (below) {
        layout->addWidget(below);
    }
    if (extra) {
        layout->addWidget(extra);
    }
    return box;
}

} // namespace

TimetableBuilderScreen::TimetableBuilderScreen(providers::ProviderContainer &container, structure::StructureNavigate go,
                                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("timetableBuilderScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new presentation::ScreenFrame(QStringLiteral("Timetable Builder"), this);
    frame->setSubtitle(QStringLiteral("Generate class + teacher periods, detect conflicts, allocate rooms."));
    layout->addWidget(frame);

    auto *page = new QWidget;
    page->setMaximumWidth(720);
    auto *form = new QVBoxLayout(page);
    form->setSpacing(14);

    m_class = new QComboBox;
    m_class->setObjectName(QStringLiteral("builderClass"));
    m_classLoading = new QProgressBar;
    // An equal minimum and maximum of 0 turns a QProgressBar into a moving busy bar, as there is
    // no progress to measure here.
    m_classLoading->setRange(0, 0);
    m_classLoading->setMaximumHeight(3);
    m_classLoading->setTextVisible(false);
    m_classError = new QLabel;
    m_classError->setProperty("kitText", QStringLiteral("error"));
    m_classError->setWordWrap(true);
    m_classError->hide();
    form->addWidget(builderLabelled(QStringLiteral("Class *"), m_class, m_classLoading, m_classError));

    m_section = new QComboBox;
    m_section->setObjectName(QStringLiteral("builderSection"));
    form->addWidget(builderLabelled(QStringLiteral("Section *"), m_section));

    m_teacher = new QComboBox;
    m_teacher->setObjectName(QStringLiteral("builderTeacher"));
    m_teacherError = new QLabel;
    m_teacherError->setProperty("kitText", QStringLiteral("error"));
    m_teacherError->setWordWrap(true);
    m_teacherError->hide();
    form->addWidget(builderLabelled(QStringLiteral("Teacher *"), m_teacher, m_teacherError));

    m_subject = new VeltraTextField(QStringLiteral("Default subject"));
    m_subject->setObjectName(QStringLiteral("builderSubject"));
    m_subject->setText(QStringLiteral("English"));
    form->addWidget(m_subject);
    m_room = new VeltraTextField(QStringLiteral("Room"));
    m_room->setObjectName(QStringLiteral("builderRoom"));
    m_room->setText(QStringLiteral("Room 101"));
    m_room->setTextInputAction(presentation::TextInputAction::done);
    form->addWidget(m_room);
    // Submitting the room field runs the same method as the button, so the checks and the busy
    // guard sit in generateWeek and not in either caller.
    connect(m_room, &VeltraTextField::submitted, this, [this] { generateWeek(); });

    m_generate = new presentation::VeltraPrimaryButton(QStringLiteral("Generate week timetable"));
    m_generate->setObjectName(QStringLiteral("builderGenerate"));
    connect(m_generate, &QPushButton::clicked, this, [this] { generateWeek(); });
    form->addWidget(m_generate, 0, Qt::AlignLeft);

    auto *links = new QHBoxLayout;
    for (const auto &[label, target] : {std::pair {"View class TT", "/dashboard/calendar/class"},
                                        std::pair {"View teacher TT", "/dashboard/calendar/teacher"},
                                        std::pair {"Export / Reports", "/dashboard/calendar/reports"}}) {
        auto *button = new QPushButton(QString::fromLatin1(label));
        // The route gets its own copy because the click handler runs long after this turn of the
        // loop has ended.
        const QString route = QString::fromLatin1(target);
        connect(button, &QPushButton::clicked, this, [this, route] {
            if (m_go) {
                m_go(route);
            }
        });
        links->addWidget(button);
    }
    links->addStretch(1);
    form->addLayout(links);

    m_created = new QLabel;
    m_created->setObjectName(QStringLiteral("builderCreated"));
    // Hidden is more than looks here: createdText reports the label's text only while the label is
    // not hidden.
    m_created->hide();
    form->addWidget(m_created);
    m_conflictsTitle = new QLabel(QStringLiteral("Conflicts skipped"));
    QFont bold = m_conflictsTitle->font();
    bold.setBold(true);
    m_conflictsTitle->setFont(bold);
    m_conflictsTitle->hide();
    form->addWidget(m_conflictsTitle);
    m_conflicts = new QLabel;
    m_conflicts->setObjectName(QStringLiteral("builderConflicts"));
    m_conflicts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_conflicts->hide();
    form->addWidget(m_conflicts);
    form->addStretch(1);

    auto *scroll = presentation::scrollArea(page);
    frame->setBody(scroll);

    // Connected once m_section exists, since loadSections clears that box straight away.
    connect(m_class, &QComboBox::currentIndexChanged, this, [this] { loadSections(); });

    // The subscriptions come last, when the widgets that showClasses and showTeachers write to
    // have been created.
    QPointer<TimetableBuilderScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        structure::classListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showClasses();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        teachers::teacherListProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showTeachers();
            }
        },
        providers::ListenOptions {true}));
}

TimetableBuilderScreen::~TimetableBuilderScreen() = default;

// Brings the class box in line with the provider's state: first the loading bar and the error
// text, then, for a settled value, the items. A failed or running load returns early and leaves
// the items already in the box.
void TimetableBuilderScreen::showClasses()
{
    const auto state = m_container.read(structure::classListProvider);
    m_classLoading->setVisible(state.isLoading());
    m_classError->setVisible(state.hasError() && !state.isLoading());
    if (state.hasError() && !state.isLoading()) {
        m_classError->setText(state.error()->message());
        return;
    }
    if (state.isLoading() || !state.valueOrPrevious()) {
        return;
    }
    // The chosen id is saved before the refill because clear() drops it; the id, unlike the index,
    // still fits when the order of the classes changes.
    const QString kept = m_class->currentData().toString();
    {
        // clear() and the first addItem both change the current index, and each change would start
        // a section load. With signals blocked, the single call after this block does it once.
        QSignalBlocker block(m_class);
        m_class->clear();
        for (const auto &entity : *state.valueOrPrevious()) {
            m_class->addItem(entity.name, entity.id);
        }
        // findData gives -1 when the kept class is gone or none was chosen, which leaves the box
        // without a choice instead of picking a class for the user.
        m_class->setCurrentIndex(m_class->findData(kept));
    }
    loadSections();
}

// Refills the teacher box as showClasses does the class box, keeping the chosen id if it is still
// listed. No signals are blocked, as this class connects nothing to the teacher box.
void TimetableBuilderScreen::showTeachers()
{
    const auto state = m_container.read(teachers::teacherListProvider);
    m_teacherError->setVisible(state.hasError() && !state.isLoading());
    if (state.hasError() && !state.isLoading()) {
        m_teacherError->setText(state.error()->message());
        return;
    }
    if (state.isLoading() || !state.valueOrPrevious()) {
        return;
    }
    const QString kept = m_teacher->currentData().toString();
    m_teacher->clear();
    for (const auto &teacher : *state.valueOrPrevious()) {
        m_teacher->addItem(teacher.fullName(), teacher.id);
    }
    m_teacher->setCurrentIndex(m_teacher->findData(kept));
}

// Empties the section box at once, so a section of the former class cannot stay chosen, then
// fetches the sections of the current class. Without a class the box stays empty and no request is
// sent.
void TimetableBuilderScreen::loadSections()
{
    m_section->clear();
    const QString classId = m_class->currentData().toString();
    if (classId.isEmpty()) {
        return;
    }
    structure::StructureQueryParams query;
    query.parentId = classId;
    // Numbers the loads so that a slow answer cannot fill the box after a newer one. If class A
    // starts load 1 and class B load 2, the answer to 1 finds m_sectionLoad at 2 and is dropped.
    const int load = ++m_sectionLoad;
    QPointer<TimetableBuilderScreen> self(this);
    fireAndForget(m_container.read(structure::sectionRepositoryProvider)->getSections(query),
                  QStringLiteral("TimetableBuilder"), this,
                  [self, load](const Result<std::vector<structure::Section>> &sections) {
                      if (!self || load != self->m_sectionLoad || !sections) {
                          return;
                      }
                      for (const auto &section : *sections) {
                          self->m_section->addItem(section.name, section.id);
                      }
                      // The first section is chosen for the user, while class and teacher wait for
                      // a choice. With no sections the index is -1 and generateWeek stops at its
                      // section check.
                      self->m_section->setCurrentIndex(self->m_section->count() > 0 ? 0 : -1);
                  });
}

// Asks isHidden and not isVisible: a label whose window is not on screen is not visible, yet it is
// hidden only when it was told to hide.
QString TimetableBuilderScreen::createdText() const
{
    return m_created->isHidden() ? QString() : m_created->text();
}

// Takes apart the text that showResult joined with line breaks. The hidden check matters because
// splitting an empty text would give a list with one empty line, not an empty list.
QStringList TimetableBuilderScreen::conflictLines() const
{
    return m_conflicts->isHidden() ? QStringList() : m_conflicts->text().split(QLatin1Char('\n'));
}

// Keeps the flag that generateWeek tests and the button's loading look in step, so m_busy should
// be changed only through here.
void TimetableBuilderScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_generate->setLoading(busy);
}

// Redraws the outcome labels from m_result alone. No result and a result without periods or
// conflicts look the same: the labels are hidden and their texts emptied.
void TimetableBuilderScreen::showResult()
{
    const bool created = m_result && m_result->created > 0;
    m_created->setVisible(created);
    m_created->setText(created ? QStringLiteral("Created ") + QString::number(m_result->created)
                                     + QStringLiteral(" period slots.")
                               : QString());
    const bool conflicts = m_result && !m_result->conflicts.isEmpty();
    m_conflictsTitle->setVisible(conflicts);
    m_conflicts->setVisible(conflicts);
    QStringList lines;
    if (conflicts) {
        // mid clips to what is there: 25 conflicts show the first 20, 3 show all 3. The closing
        // toast still counts the full list.
        for (const QString &conflict : m_result->conflicts.mid(0, 20)) {
            lines << QStringLiteral("• ") + conflict;
        }
    }
    m_conflicts->setText(lines.join(QLatin1Char('\n')));
}

// Runs the checks from the cheapest to the first real work and shows a toast for the first that
// fails. The result reaches m_result later, in the callback, so a caller cannot read it right
// after this returns.
void TimetableBuilderScreen::generateWeek()
{
    if (m_busy) {
        return;
    }
    // A missing school and a blank one both become an empty text here, so one check covers them.
    const QString schoolId = m_container.read(timetableBuilderSchoolIdProvider).value_or(QString()).trimmed();
    if (schoolId.isEmpty()) {
        Toast::show(this, QStringLiteral("No school selected"), ToastKind::error);
        return;
    }
    const QString classId = m_class->currentData().toString();
    const QString teacherId = m_teacher->currentData().toString();
    if (classId.isEmpty() || teacherId.isEmpty()) {
        Toast::show(this, QStringLiteral("Select class and teacher"), ToastKind::error);
        return;
    }
    // Checked after the class, because the section box can only be filled once a class is chosen.
    const QString sectionId = m_section->currentData().toString();
    if (sectionId.isEmpty()) {
        Toast::show(this, QStringLiteral("Select a section"), ToastKind::error);
        return;
    }
    // From here on, a run that ends must call setBusy(false), or the guard at the top would turn
    // away later runs. The catch below and the callback each do so.
    setBusy(true);
    // The last outcome is blanked before the new run, so neither the labels nor lastResult show
    // old numbers while it is under way or after it fails.
    m_result = TimetableWeekResult {};
    showResult();
    // Only the ids are checked above; subject and room go in as their fields give them, even when
    // empty.
    TimetableWeekRequest request {schoolId, classId, sectionId, teacherId, m_subject->text(), m_room->text()};
    std::shared_ptr<platform::DocumentStore> documents;
    // Reading the provider can throw. It is caught here so that the user sees the reason and the
    // button is released.
    try {
        documents = m_container.read(saas::firebaseFirestoreInstanceProvider);
    } catch (const std::exception &error) {
        setBusy(false);
        Toast::show(this, QStringLiteral("Generate failed: ") + QString::fromUtf8(error.what()), ToastKind::error);
        return;
    }
    QPointer<TimetableBuilderScreen> self(this);
    fireAndForget(generateTimetableWeek(documents, request), QStringLiteral("TimetableBuilder"), this,
                  [self](const Result<TimetableWeekResult> &result) {
                      if (!self) {
                          return;
                      }
                      // Released before the result is looked at, so a failed run can be started
                      // again as well as a good one.
                      self->setBusy(false);
                      if (!result) {
                          Toast::show(self, QStringLiteral("Generate failed: ") + result.error().message(),
                                      ToastKind::error);
                          return;
                      }
                      self->m_result = *result;
                      self->showResult();
                      QString message = QStringLiteral("Generated ") + countText(result->created, QStringLiteral("period"));
                      // Skipped conflicts do not make the run a failure: the toast stays a success
                      // and only gains a second part, added when there is at least one conflict.
                      if (!result->conflicts.isEmpty()) {
                          message += QStringLiteral("; ") + countText(result->conflicts.size(), QStringLiteral("conflict"))
                              + QStringLiteral(" skipped");
                      }
                      Toast::show(self, message, ToastKind::success, 4000);
                  });
}

} // namespace veltra::timetable_calendar
