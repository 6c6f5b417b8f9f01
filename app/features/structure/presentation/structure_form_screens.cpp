/*
 * Implements the create and edit forms for academic years, classes, sections and subjects on one
 * shared base. The base owns the form widget, the field helpers, the saving state and the way out,
 * while each derived form adds its fields, then calls load(), which reads a record only when there
 * is an id. fill() keeps that record in m_opened and shows it; saveValid() lays the field values
 * over it and hands the repository call to saveFormRecord(). A successful save invalidates the
 * matching list, marks the form clean and goes to the close route.
 */
#include "features/structure/presentation/structure_form_screens.h"

#include "core/presentation/day_edit.h"
#include "core/presentation/form_view.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/session/app_user.h"
#include "features/structure/presentation/structure_providers.h"
#include "features/structure/presentation/structure_screen_binding.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDebug>
#include <QLineEdit>
#include <QVBoxLayout>

namespace veltra::structure {

using presentation::FormView;
using presentation::Toast;
using presentation::ToastKind;
using presentation::VeltraTextField;

// Finds the parent of a form's location by dropping the query, then trailing slashes, then the
// last segment. For example, "/dashboard/structure/classes/new/?a=1" becomes
// "/dashboard/structure/classes/new" and then "/dashboard/structure/classes".
QString structureFormCloseRoute(const QString &location)
{
    QString path = location.section(QLatin1Char('?'), 0, 0);
    // Without this, the last slash found below would be the trailing one, and only the slash would
    // be cut off instead of the segment. A location of "/" ends up empty.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A slash at position 0 is not cut at, so a path of one segment such as "/classes" is returned
    // whole instead of becoming empty. The same goes for a path with no slash, where the position
    // is -1.
    return slash > 0 ? path.left(slash) : path;
}

// ---- the shared form ----

StructureFormScreen::StructureFormScreen(providers::ProviderContainer &container, StructureNavigate go,
                                         std::optional<QString> id, QString closeRoute, const QString &title,
                                         QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_go(std::move(go))
    , m_id(id && !id->isEmpty() ? id : std::nullopt)
    , m_closeRoute(std::move(closeRoute))
{
    auto *frame = presentation::ScreenFrame::fill(this, title);

    m_form = new FormView;
    m_form->setMaximumWidth(600);
    // The page gets callbacks, not values: m_saving is read at the time of asking, and saveValid()
    // is reached through this object, so the derived form's version runs. The last callback leaves
    // without saving.
    structureFormPage(
        this, frame, m_form, [this] { return m_saving; }, [this] { saveValid(); },
        [this] {
            if (m_go) {
                m_go(m_closeRoute);
            }
        });
}

StructureFormScreen::~StructureFormScreen() = default;

VeltraTextField *StructureFormScreen::field(const QString &key) const
{
    return m_form->textField(key);
}

void StructureFormScreen::save()
{
    m_form->submit();
}

// The key becomes both the form's key and the object name. The text is set after the field is
// added; fill() later overwrites it when a record is edited.
VeltraTextField *StructureFormScreen::addText(const QString &key, const QString &label, const QString &initial,
                                              bool required)
{
    presentation::FieldValidator validator;
    if (required) {
        // The structure forms store what was typed: only an empty value is refused, blanks pass.
        validator = [](const QString &value) -> std::optional<QString> {
            return value.isEmpty() ? std::optional<QString>(QStringLiteral("Required")) : std::nullopt;
        };
    }
    VeltraTextField *text = m_form->addTextField(key, label, validator);
    text->setObjectName(key);
    text->setText(initial);
    return text;
}

// Starts with the current school's id, or empty when there is none, so a new record is tied to a
// school without any typing.
VeltraTextField *StructureFormScreen::addSchoolIdField()
{
    VeltraTextField *school = addText(QStringLiteral("schoolId"), QStringLiteral("School ID"),
                                      m_container.read(structureSchoolIdProvider).value_or(QString()));
    const auto user = m_container.read(structureSignedInUserProvider);
    const bool operatorUser = user && user->hasPermission(auth::AppPermission::platformManage);
    // Without the platformManage permission, or with nobody signed in, the field is locked and
    // hidden. It still exists and holds its value, and saveValid() reads the school id from it in
    // either case.
    school->setReadOnly(!operatorUser);
    // Inside a school the record always belongs to the user's own school: the office is not shown its id.
    school->setVisible(operatorUser);
    return school;
}

QDateEdit *StructureFormScreen::addDate(const QString &label, const QDateTime &initial)
{
    auto *edit = presentation::dayEdit(QDate(2000, 1, 1), QDate(2000, 1, 1), QDate(2100, 1, 1));
    // The object name follows from the exact label: "Start Date" gives "startDate" and any other
    // label gives "endDate". Rewording the start label would give both editors the same name.
    edit->setObjectName(label == QLatin1String("Start Date") ? QStringLiteral("startDate") : QStringLiteral("endDate"));
    setDateValue(edit, initial);
    m_form->addField(label, edit);
    return edit;
}

// Joins the day shown with the time that setDateValue() put aside, both local. A start of 1 April
// 09:30 is shown as 1 April and read back as 1 April 09:30, so a date the user leaves alone does
// not turn into a change. Picking another day keeps the 09:30.
QDateTime StructureFormScreen::dateValue(const QDateEdit *edit)
{
    return QDateTime(edit->date(), edit->property("time").toTime(), Qt::LocalTime);
}

void StructureFormScreen::setDateValue(QDateEdit *edit, const QDateTime &value)
{
    // Converted to local time first, because the day can differ: 31 March 20:00 UTC is already 1
    // April at UTC+5:30. An invalid value falls back to the epoch.
    const QDateTime local = value.isValid() ? value.toLocalTime() : QDateTime::fromMSecsSinceEpoch(0);
    edit->setDate(local.date());
    // The editor shows only a day, so the time of day travels in this dynamic property. An editor
    // filled without it would give dateValue() an invalid time.
    edit->setProperty("time", local.time());
}

QCheckBox *StructureFormScreen::addSwitch(const QString &label, bool initial)
{
    auto *box = new QCheckBox(label);
    box->setChecked(initial);
    m_form->addField(QString(), box);
    return box;
}

// Answers the whole number in the field, or nothing after showing the error both at the field and
// as a toast. Blanks around it are ignored, so " 3 " gives 3. An empty field, "2.5" and a number
// too large for int are refused; 0 and negative numbers pass.
std::optional<int> StructureFormScreen::displayOrder(const QString &key)
{
    bool ok = false;
    const int value = field(key)->text().trimmed().toInt(&ok);
    if (!ok) {
        const QString message = QStringLiteral("Display Order must be a whole number");
        field(key)->setErrorText(message);
        showMessage(message);
        return std::nullopt;
    }
    return value;
}

void StructureFormScreen::showMessage(const QString &message)
{
    Toast::show(this, message, ToastKind::error, 4000);
}

// The form takes care of the busy look. When saving ends, the caption kept by setSaveLabel() is
// put back on the button.
void StructureFormScreen::setSaving(bool saving)
{
    m_saving = saving;
    m_form->setSaving(saving);
    if (!saving) {
        m_form->saveButton()->setText(m_saveLabel);
    }
}

void StructureFormScreen::setSaveLabel(const QString &label)
{
    m_saveLabel = label;
    m_form->saveButton()->setText(label);
}

// Marks the form clean before navigating, so the values just saved do not count as unsaved edits
// on the way out.
void StructureFormScreen::finishSaved()
{
    m_form->markClean();
    if (m_go) {
        m_go(m_closeRoute);
    }
}

void StructureFormScreen::failed(const QString &message)
{
    showMessage(message);
}

// The common end of a save. The saving state is cleared first, whatever the outcome, so the form
// can be used again. With an error it stays open and keeps its values. Otherwise the list is
// invalidated before the form closes, so the page returned to does not go on with the old data.
void StructureFormScreen::saved(const std::optional<QString> &error, const std::function<void()> &invalidate)
{
    setSaving(false);
    if (error) {
        showMessage(*error);
        return;
    }
    invalidate();
    finishSaved();
}

// ---- academic years ----

AcademicYearFormScreen::AcademicYearFormScreen(providers::ProviderContainer &container, StructureNavigate go,
                                               std::optional<QString> id, QString closeRoute, QWidget *parent)
    : StructureFormScreen(container, std::move(go), std::move(id), std::move(closeRoute),
                          QStringLiteral("Academic Year"), parent)
{
    setObjectName(QStringLiteral("academicYearFormScreen"));
    // Read once, so start and end carry the same time of day. The end is 365 days on: 10 June 2025
    // gives 10 June 2026, but 10 June 2023 gives 9 June 2024, as a leap day lies between.
    const QDateTime now = Clock::instance().now();
    addText(QStringLiteral("name"), QStringLiteral("Name (e.g. 2025-2026)"), QString());
    addSchoolIdField();
    m_start = addDate(QStringLiteral("Start Date"), now);
    m_end = addDate(QStringLiteral("End Date"), now.addDays(365));
    m_active = addSwitch(QStringLiteral("Active"), true);
    // Called from this constructor and not from the base's, since fill() needs the fields, date
    // editors and switch that are only created here. The other forms follow the same order.
    load();
}

void AcademicYearFormScreen::load()
{
    // No id means a new record: there is nothing to read, and the starting values stay.
    if (!m_id) {
        return;
    }
    loadFormRecord<AcademicYear>(this, m_container.read(academicYearRepositoryProvider)->getAcademicYearById(*m_id),
                                    [this](const AcademicYear &year) { fill(year); });
}

void AcademicYearFormScreen::fill(const AcademicYear &year)
{
    // Kept as read, because saveValid() uses it twice: as the base of the new record and as the
    // "opened" record the repository compares with.
    m_opened = year;
    field(QStringLiteral("name"))->setText(year.name);
    field(QStringLiteral("schoolId"))->setText(year.schoolId);
    setDateValue(m_start, year.startDate);
    setDateValue(m_end, year.endDate);
    m_active->setChecked(year.active);
    // Comes after the last field is set, so that filling the form does not itself count as an
    // edit.
    m_form->markClean();
}

void AcademicYearFormScreen::saveValid()
{
    // The record as the form opened it, with what the form shows changed: fields the form does not show stay.
    AcademicYear year = m_opened.value_or(AcademicYear {});
    // An edited record keeps the id of the route, while a new one gets a random UUID here, before
    // the repository sees it. The argument of value_or() is evaluated either way, so on an edit a
    // UUID is made and dropped.
    year.id = m_id.value_or(IdGenerator::instance().uuidV4());
    year.name = field(QStringLiteral("name"))->text();
    year.schoolId = field(QStringLiteral("schoolId"))->text();
    year.startDate = dateValue(m_start);
    year.endDate = dateValue(m_end);
    year.active = m_active->isChecked();
    const auto repository = m_container.read(academicYearRepositoryProvider);
    setSaving(true);
    // The id decides between update and create. On success the callback makes the year list
    // reload; the other lists are left as they are.
    saveFormRecord<AcademicYear>(this, m_id ? repository->updateAcademicYear(m_opened.value_or(year), year) : repository->createAcademicYear(year),
                                    [this] { m_container.invalidate(academicYearListProvider); });
}

// ---- classes ----

ClassFormScreen::ClassFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                                 QString closeRoute, QWidget *parent)
    : StructureFormScreen(container, std::move(go), std::move(id), std::move(closeRoute), QStringLiteral("Class"), parent)
{
    setObjectName(QStringLiteral("classFormScreen"));
    addText(QStringLiteral("name"), QStringLiteral("Name (e.g. Class 1)"), QString());
    addSchoolIdField();
    addText(QStringLiteral("academicYearId"), QStringLiteral("Academic Year ID"), QString());
    // Text, not a number editor, so the value is checked by displayOrder() when saving. The
    // starting "1" is the first position, as the order counts from 1.
    addText(QStringLiteral("displayOrder"), QStringLiteral("Display Order"), QStringLiteral("1"));
    m_active = addSwitch(QStringLiteral("Active"), true);
    load();
}

void ClassFormScreen::load()
{
    if (!m_id) {
        return;
    }
    loadFormRecord<ClassEntity>(this, m_container.read(classRepositoryProvider)->getClassById(*m_id),
                                   [this](const ClassEntity &entity) { fill(entity); });
}

void ClassFormScreen::fill(const ClassEntity &entity)
{
    // The record is kept with its display order as a number, while the field gets it as text; an
    // unset order is shown as "0" and is accepted again on saving.
    m_opened = entity;
    field(QStringLiteral("name"))->setText(entity.name);
    field(QStringLiteral("schoolId"))->setText(entity.schoolId);
    field(QStringLiteral("academicYearId"))->setText(entity.academicYearId);
    field(QStringLiteral("displayOrder"))->setText(QString::number(entity.displayOrder));
    m_active->setChecked(entity.active);
    m_form->markClean();
}

void ClassFormScreen::saveValid()
{
    // Checked before the record is built and before setSaving(true). A refused number therefore
    // returns with the form still open for editing and nothing sent.
    const auto order = displayOrder(QStringLiteral("displayOrder"));
    if (!order) {
        return;
    }
    // The record as the form opened it, with what the form shows changed: fields the form does not show stay.
    ClassEntity entity = m_opened.value_or(ClassEntity {});
    entity.id = m_id.value_or(IdGenerator::instance().uuidV4());
    entity.name = field(QStringLiteral("name"))->text();
    entity.schoolId = field(QStringLiteral("schoolId"))->text();
    entity.academicYearId = field(QStringLiteral("academicYearId"))->text();
    entity.displayOrder = *order;
    entity.active = m_active->isChecked();
    const auto repository = m_container.read(classRepositoryProvider);
    // Set just before the repository call is handed over. From here the save must end in saved()
    // or an equal step, or the form would stay in its saving state.
    setSaving(true);
    saveFormRecord<ClassEntity>(this, m_id ? repository->updateClass(m_opened.value_or(entity), entity) : repository->createClass(entity),
                                   [this] { m_container.invalidate(classListProvider); });
}

// ---- sections ----

SectionFormScreen::SectionFormScreen(providers::ProviderContainer &container, StructureNavigate go,
                                     std::optional<QString> id, QString closeRoute, QWidget *parent)
    : StructureFormScreen(container, std::move(go), std::move(id), std::move(closeRoute), QStringLiteral("Section"),
                          parent)
{
    // There is no school id field, as a Section has none to fill; the class id typed here is its
    // only link upward.
    setObjectName(QStringLiteral("sectionFormScreen"));
    addText(QStringLiteral("name"), QStringLiteral("Name (e.g. A)"), QString());
    addText(QStringLiteral("classId"), QStringLiteral("Class ID"), QString());
    m_active = addSwitch(QStringLiteral("Active"), true);
    load();
}

void SectionFormScreen::load()
{
    if (!m_id) {
        return;
    }
    loadFormRecord<Section>(this, m_container.read(sectionRepositoryProvider)->getSectionById(*m_id),
                               [this](const Section &section) { fill(section); });
}

void SectionFormScreen::fill(const Section &section)
{
    // Keeps the section as read for the comparison in updateSection(), before the fields take over
    // its values.
    m_opened = section;
    field(QStringLiteral("name"))->setText(section.name);
    field(QStringLiteral("classId"))->setText(section.classId);
    m_active->setChecked(section.active);
    m_form->markClean();
}

void SectionFormScreen::saveValid()
{
    // The record as the form opened it, with what the form shows changed: fields the form does not show stay.
    Section section = m_opened.value_or(Section {});
    // The id is set on the copy, not shown or typed. For a new section the copy starts from an
    // empty record, so what the form leaves out has the defaults of the struct.
    section.id = m_id.value_or(IdGenerator::instance().uuidV4());
    section.name = field(QStringLiteral("name"))->text();
    section.classId = field(QStringLiteral("classId"))->text();
    section.active = m_active->isChecked();
    const auto repository = m_container.read(sectionRepositoryProvider);
    setSaving(true);
    saveFormRecord<Section>(this, m_id ? repository->updateSection(m_opened.value_or(section), section) : repository->createSection(section),
                               [this] { m_container.invalidate(sectionListProvider); });
}

// ---- subjects ----

SubjectFormScreen::SubjectFormScreen(providers::ProviderContainer &container, StructureNavigate go,
                                     std::optional<QString> id, QString closeRoute, QWidget *parent)
    : StructureFormScreen(container, std::move(go), std::move(id), std::move(closeRoute), QStringLiteral("Subject"),
                          parent)
{
    setObjectName(QStringLiteral("subjectFormScreen"));
    addText(QStringLiteral("name"), QStringLiteral("Subject Name"), QString());
    addText(QStringLiteral("code"), QStringLiteral("Subject Code"), QString());
    addSchoolIdField();
    addText(QStringLiteral("displayOrder"), QStringLiteral("Display Order"), QStringLiteral("1"));
    // Off at the start, so a new subject is compulsory unless the user says otherwise.
    m_optional = addSwitch(QStringLiteral("Optional Subject"), false);
    m_active = addSwitch(QStringLiteral("Active"), true);
    load();
}

void SubjectFormScreen::load()
{
    if (!m_id) {
        return;
    }
    loadFormRecord<Subject>(this, m_container.read(subjectRepositoryProvider)->getSubjectById(*m_id),
                               [this](const Subject &subject) { fill(subject); });
}

void SubjectFormScreen::fill(const Subject &subject)
{
    // The opened subject stays unchanged while the user edits. Switching "Optional Subject" on,
    // for example, leaves false here and true in the record built on saving, which is how the
    // change is seen.
    m_opened = subject;
    field(QStringLiteral("name"))->setText(subject.name);
    field(QStringLiteral("code"))->setText(subject.code);
    field(QStringLiteral("schoolId"))->setText(subject.schoolId);
    field(QStringLiteral("displayOrder"))->setText(QString::number(subject.displayOrder));
    m_optional->setChecked(subject.optional);
    m_active->setChecked(subject.active);
    m_form->markClean();
}

void SubjectFormScreen::saveValid()
{
    // The same early check as for classes: with "2.5" in the field the user sees the error, and
    // neither a new id nor a repository call is made.
    const auto order = displayOrder(QStringLiteral("displayOrder"));
    if (!order) {
        return;
    }
    // The record as the form opened it, with what the form shows changed: fields the form does not show stay.
    Subject subject = m_opened.value_or(Subject {});
    subject.id = m_id.value_or(IdGenerator::instance().uuidV4());
    subject.name = field(QStringLiteral("name"))->text();
    subject.code = field(QStringLiteral("code"))->text();
    subject.schoolId = field(QStringLiteral("schoolId"))->text();
    subject.displayOrder = *order;
    subject.optional = m_optional->isChecked();
    subject.active = m_active->isChecked();
    const auto repository = m_container.read(subjectRepositoryProvider);
    setSaving(true);
    // For an update the opened record comes first and the edited one second; swapped, the user's
    // changes would be taken for the old values.
    saveFormRecord<Subject>(this, m_id ? repository->updateSubject(m_opened.value_or(subject), subject) : repository->createSubject(subject),
                               [this] { m_container.invalidate(subjectListProvider); });
}

} // namespace veltra::structure
