#pragma once

#include "core/providers/provider_container.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_screen_kit.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QDateEdit;

namespace veltra::presentation {
class FormView;
class ScreenFrame;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::structure {

// The frame of the structure forms: a page at most 600 pixels wide, scrollable, holding the form; Save
// (Enter, Ctrl+S) and Cancel (Esc) return to `closeRoute`.
class StructureFormScreen : public QWidget
{
    Q_OBJECT
public:
    ~StructureFormScreen() override;

    presentation::FormView *form() const { return m_form; }
    presentation::VeltraTextField *field(const QString &key) const;
    // The record id of the edit route; nothing on the new route.
    const std::optional<QString> &recordId() const { return m_id; }
    bool isSaving() const { return m_saving; }
    // Validates and saves (what Save does).
    void save();
    // The end of a load that failed: shows `message`.
    void failed(const QString &message);
    // The end of a save: shows the error, else `invalidate`s the list and returns to it.
    void saved(const std::optional<QString> &error, const std::function<void()> &invalidate);

protected:
    StructureFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                        QString closeRoute, const QString &title, QWidget *parent);

    // A text field under `key`: with `required`, an empty value shows "Required" (blanks pass).
    presentation::VeltraTextField *addText(const QString &key, const QString &label, const QString &initial,
                                           bool required = true);
    // The "School ID" field: the signed-in user's school; only a user with `platformManage` may change it.
    presentation::VeltraTextField *addSchoolIdField();
    // A date tile: the picker allows 1 January 2000 to 1 January 2100.
    QDateEdit *addDate(const QString &label, const QDateTime &initial);
    // A date tile's value: the picked day at the time of day the value had.
    static QDateTime dateValue(const QDateEdit *edit);
    static void setDateValue(QDateEdit *edit, const QDateTime &value);
    QCheckBox *addSwitch(const QString &label, bool initial);
    // Parses "Display Order"; shows a message and answers nothing when it is not a whole number.
    std::optional<int> displayOrder(const QString &key);

    void showMessage(const QString &message);
    // The label of the save button ("Save" unless changed).
    void setSaveLabel(const QString &label);
    void finishSaved();
    void setSaving(bool saving);

    virtual void load() = 0;
    virtual void saveValid() = 0;

    providers::ProviderContainer &m_container;
    StructureNavigate m_go;
    std::optional<QString> m_id;
    QString m_closeRoute;
    presentation::FormView *m_form = nullptr;
    bool m_saving = false;
    QString m_saveLabel = QStringLiteral("Save");
};

class AcademicYearFormScreen : public StructureFormScreen
{
    Q_OBJECT
public:
    AcademicYearFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                           QString closeRoute, QWidget *parent = nullptr);
    QDateEdit *startDate() const { return m_start; }
    QDateEdit *endDate() const { return m_end; }
    QCheckBox *activeSwitch() const { return m_active; }

protected:
    void load() override;
    void saveValid() override;

private:
    void fill(const AcademicYear &year);
    // The record as the form opened it (an edit).
    std::optional<AcademicYear> m_opened;
    QDateEdit *m_start;
    QDateEdit *m_end;
    QCheckBox *m_active;
};

class ClassFormScreen : public StructureFormScreen
{
    Q_OBJECT
public:
    ClassFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                    QString closeRoute, QWidget *parent = nullptr);
    QCheckBox *activeSwitch() const { return m_active; }

protected:
    void load() override;
    void saveValid() override;

private:
    void fill(const ClassEntity &entity);
    // The record as the form opened it (an edit).
    std::optional<ClassEntity> m_opened;
    QCheckBox *m_active;
};

class SectionFormScreen : public StructureFormScreen
{
    Q_OBJECT
public:
    SectionFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                      QString closeRoute, QWidget *parent = nullptr);
    QCheckBox *activeSwitch() const { return m_active; }

protected:
    void load() override;
    void saveValid() override;

private:
    void fill(const Section &section);
    // The record as the form opened it (an edit).
    std::optional<Section> m_opened;
    QCheckBox *m_active;
};

class SubjectFormScreen : public StructureFormScreen
{
    Q_OBJECT
public:
    SubjectFormScreen(providers::ProviderContainer &container, StructureNavigate go, std::optional<QString> id,
                      QString closeRoute, QWidget *parent = nullptr);
    QCheckBox *optionalSwitch() const { return m_optional; }
    QCheckBox *activeSwitch() const { return m_active; }

protected:
    void load() override;
    void saveValid() override;

private:
    void fill(const Subject &subject);
    // The record as the form opened it (an edit).
    std::optional<Subject> m_opened;
    QCheckBox *m_optional;
    QCheckBox *m_active;
};

// The list a form returns to: its location without the last segment ("/dashboard/structure/classes/new" ->
// "/dashboard/structure/classes").
QString structureFormCloseRoute(const QString &location);

} // namespace veltra::structure
