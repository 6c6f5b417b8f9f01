#pragma once

#include "core/providers/provider_container.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

namespace veltra::forms {
class AppDropdownField;
}

namespace veltra::structure {

// The names of the school's classes (and of its sections) by id, as far as the lists have been read: a list
// shows a class or section by the name the office gave it, and an id missing here as it is stored.
QHash<QString, QString> classNamesById(providers::ProviderContainer &container);
QHash<QString, QString> sectionNamesById(providers::ProviderContainer &container);
// How a list shows a record's class or section: the name the office gave it; for an id the lists do not hold
// (not read yet, or since deleted) "—" where it is an id the structure made, and the stored text where it is
// not (earlier records stored the class's own words).
QString structureNameOf(const QHash<QString, QString> &names, const QString &id);

// Drop-downs of the school's classes, the sections of the chosen class and the academic sessions, shown by
// name and holding the records' ids. The fields are made with the picker and placed by the screen; the
// picker follows the structure lists. A chosen id the lists do not hold (a class since deleted) stays
// chosen and is shown as it is stored.
class StructurePicker : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString classLabel = QStringLiteral("Class");
        QString sectionLabel = QStringLiteral("Section");
        QString yearLabel = QStringLiteral("Academic Year");
        // The first item of each list, standing for "none chosen" (its id is empty).
        QString noClass = QStringLiteral("Select class");
        QString noSection = QStringLiteral("Select section");
        QString noYear = QStringLiteral("Select academic year");
        bool classes = true;
        // Sections need the class list.
        bool sections = true;
        bool years = false;
    };
    StructurePicker(providers::ProviderContainer &container, Options options, QObject *parent);
    ~StructurePicker() override;

    // Null unless the options ask for them.
    forms::AppDropdownField *classField() const { return m_class; }
    forms::AppDropdownField *sectionField() const { return m_section; }
    forms::AppDropdownField *yearField() const { return m_year; }

    QString classId() const { return m_classId; }
    QString sectionId() const { return m_sectionId; }
    QString yearId() const { return m_yearId; }
    // The chosen items' names as shown (empty when none is chosen).
    QString className() const;
    QString sectionName() const;
    QString yearName() const;

    // Offers only these classes (none: every class of the school); a chosen class outside them stays chosen.
    void setClassScope(std::optional<QStringList> classIds);

    // Chooses by id (an empty id chooses nothing); the section is one of the class's.
    void select(const QString &classId, const QString &sectionId = {}, const QString &yearId = {});

signals:
    void changed();

private:
    void fillClasses();
    void fillSections();
    void fillYears();

    providers::ProviderContainer &m_container;
    Options m_options;
    forms::AppDropdownField *m_class = nullptr;
    forms::AppDropdownField *m_section = nullptr;
    forms::AppDropdownField *m_year = nullptr;
    QString m_classId;
    QString m_sectionId;
    QString m_yearId;
    std::optional<QStringList> m_classScope;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::structure
