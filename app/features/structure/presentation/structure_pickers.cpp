#include "features/structure/presentation/structure_pickers.h"

#include "core/forms/form_fields.h"
#include "features/structure/presentation/structure_providers.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>

namespace veltra::structure {

namespace {

template<typename Provider> QHash<QString, QString> namesById(providers::ProviderContainer &container, const Provider &list)
{
    QHash<QString, QString> names;
    const auto state = container.read(list);
    if (state.hasValue()) {
        for (const auto &record : *state.valueOrPrevious()) {
            names.insert(record.id, record.name);
        }
    }
    return names;
}

} // namespace

QHash<QString, QString> classNamesById(providers::ProviderContainer &container)
{
    return namesById(container, classListProvider);
}

QHash<QString, QString> sectionNamesById(providers::ProviderContainer &container)
{
    return namesById(container, sectionListProvider);
}

QString structureNameOf(const QHash<QString, QString> &names, const QString &id)
{
    if (const auto known = names.constFind(id); known != names.constEnd()) {
        return *known;
    }
    if (id.startsWith(QLatin1String("cls_")) || id.startsWith(QLatin1String("sec_"))) {
        return QStringLiteral("—");
    }
    return id;
}

namespace {

forms::AppDropdownField *pickerField(const QString &label, const QString &none)
{
    auto *field = new forms::AppDropdownField(label, {{none, QString()}}, QString());
    field->comboBox()->setAccessibleName(label);
    return field;
}

// Refills `combo` with "none" and `items` (name, id), keeping `chosen` chosen; an id the items do not hold
// is kept as its own entry.
void pickerFill(QComboBox *combo, const QString &none, const std::vector<std::pair<QString, QString>> &items,
                const QString &chosen)
{
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(none, QString());
    for (const auto &[name, id] : items) {
        combo->addItem(name, id);
    }
    if (!chosen.isEmpty() && combo->findData(chosen) < 0) {
        combo->addItem(chosen, chosen);
    }
    combo->setCurrentIndex(std::max(0, combo->findData(chosen)));
}

} // namespace

StructurePicker::StructurePicker(providers::ProviderContainer &container, Options options, QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_options(std::move(options))
{
    if (m_options.classes) {
        m_class = pickerField(m_options.classLabel, m_options.noClass);
        m_class->setObjectName(QStringLiteral("pickerClass"));
        connect(m_class->comboBox(), &QComboBox::currentIndexChanged, this, [this](int) {
            const QString id = m_class->comboBox()->currentData().toString();
            if (id == m_classId) {
                return;
            }
            m_classId = id;
            m_sectionId.clear();
            fillSections();
            emit changed();
        });
    }
    if (m_options.classes && m_options.sections) {
        m_section = pickerField(m_options.sectionLabel, m_options.noSection);
        m_section->setObjectName(QStringLiteral("pickerSection"));
        connect(m_section->comboBox(), &QComboBox::currentIndexChanged, this, [this](int) {
            const QString id = m_section->comboBox()->currentData().toString();
            if (id != m_sectionId) {
                m_sectionId = id;
                emit changed();
            }
        });
    }
    if (m_options.years) {
        m_year = pickerField(m_options.yearLabel, m_options.noYear);
        m_year->setObjectName(QStringLiteral("pickerYear"));
        connect(m_year->comboBox(), &QComboBox::currentIndexChanged, this, [this](int) {
            const QString id = m_year->comboBox()->currentData().toString();
            if (id != m_yearId) {
                m_yearId = id;
                emit changed();
            }
        });
    }
    QPointer<StructurePicker> self(this);
    const auto each = [self](void (StructurePicker::*fill)()) {
        return [self, fill](const auto &, const auto &) {
            if (self) {
                (self.data()->*fill)();
            }
        };
    };
    if (m_class) {
        m_subscriptions.push_back(m_container.listen(classListProvider, each(&StructurePicker::fillClasses),
                                                     providers::ListenOptions {true}, [](std::exception_ptr) {}));
    }
    if (m_section) {
        m_subscriptions.push_back(m_container.listen(sectionListProvider, each(&StructurePicker::fillSections),
                                                     providers::ListenOptions {true}, [](std::exception_ptr) {}));
    }
    if (m_year) {
        m_subscriptions.push_back(m_container.listen(academicYearListProvider, each(&StructurePicker::fillYears),
                                                     providers::ListenOptions {true}, [](std::exception_ptr) {}));
    }
}

StructurePicker::~StructurePicker() = default;

QString StructurePicker::className() const
{
    return m_class && !m_classId.isEmpty() ? m_class->comboBox()->currentText() : QString();
}

QString StructurePicker::sectionName() const
{
    return m_section && !m_sectionId.isEmpty() ? m_section->comboBox()->currentText() : QString();
}

QString StructurePicker::yearName() const
{
    return m_year && !m_yearId.isEmpty() ? m_year->comboBox()->currentText() : QString();
}

void StructurePicker::setClassScope(std::optional<QStringList> classIds)
{
    if (classIds == m_classScope) {
        return;
    }
    m_classScope = std::move(classIds);
    fillClasses();
}

void StructurePicker::select(const QString &classId, const QString &sectionId, const QString &yearId)
{
    const bool differs = (m_class && classId != m_classId) || (m_section && sectionId != m_sectionId)
        || (m_year && yearId != m_yearId);
    m_classId = m_class ? classId : QString();
    m_sectionId = m_section ? sectionId : QString();
    if (m_year) {
        m_yearId = yearId;
    }
    fillClasses();
    fillSections();
    fillYears();
    if (differs) {
        emit changed();
    }
}

void StructurePicker::fillClasses()
{
    if (!m_class) {
        return;
    }
    const auto state = m_container.read(classListProvider);
    std::vector<ClassEntity> classes = state.hasValue() ? *state.valueOrPrevious() : std::vector<ClassEntity> {};
    std::stable_sort(classes.begin(), classes.end(),
                     [](const auto &a, const auto &b) { return a.displayOrder < b.displayOrder; });
    std::vector<std::pair<QString, QString>> items;
    for (const auto &entity : classes) {
        if (!m_classScope || m_classScope->contains(entity.id) || entity.id == m_classId) {
            items.emplace_back(entity.name, entity.id);
        }
    }
    pickerFill(m_class->comboBox(), m_options.noClass, items, m_classId);
}

void StructurePicker::fillSections()
{
    if (!m_section) {
        return;
    }
    const auto state = m_container.read(sectionListProvider);
    std::vector<std::pair<QString, QString>> items;
    if (state.hasValue() && !m_classId.isEmpty()) {
        for (const auto &section : *state.valueOrPrevious()) {
            if (section.classId == m_classId) {
                items.emplace_back(section.name, section.id);
            }
        }
    }
    pickerFill(m_section->comboBox(), m_options.noSection, items, m_sectionId);
    m_section->comboBox()->setEnabled(!m_classId.isEmpty());
}

void StructurePicker::fillYears()
{
    if (!m_year) {
        return;
    }
    const auto state = m_container.read(academicYearListProvider);
    std::vector<std::pair<QString, QString>> items;
    if (state.hasValue()) {
        for (const auto &year : *state.valueOrPrevious()) {
            items.emplace_back(year.name, year.id);
        }
    }
    pickerFill(m_year->comboBox(), m_options.noYear, items, m_yearId);
}

} // namespace veltra::structure
