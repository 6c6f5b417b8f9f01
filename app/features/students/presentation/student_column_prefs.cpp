/*
 * Keeps a user's choice of student grid columns, and the choice between list and class view, in
 * the preferences store. The column notifier starts with the defaults, then a coroutine adds the
 * school's custom fields to the shared column registry and replaces the state with the decoded
 * saved choice. That order matters, because the saved choice is completed from the registry. Each
 * later change builds a new value, publishes it with setState and then writes the whole state as
 * JSON, so publishing has to come before saving.
 */
#include "features/students/presentation/student_column_prefs.h"

#include "core/desktop/import/entity_custom_field_service.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/preferences.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace veltra::students {

namespace {

// The fallback applies only when the key is missing or isn't an array. An empty array is a valid
// choice and gives an empty list. Items that aren't text are dropped, so ["name", 5, "roll"] gives
// name and roll.
QStringList prefsTextList(const Json &json, const char *key, const QStringList &fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_array()) {
        return fallback;
    }
    QStringList out;
    for (const Json &value : *it) {
        if (value.is_string()) {
            out << QString::fromStdString(value.get<std::string>());
        }
    }
    return out;
}

// The constructor of the view notifier reads this key and setView writes it; a changed key would
// no longer find choices already stored.
const QString kModuleViewKey = QStringLiteral("student_module_view_v1");

} // namespace

QString studentColumnPrefsKey(const QString &userId)
{
    return QStringLiteral("student_grid_columns_v1_") + (userId.isEmpty() ? QStringLiteral("anon") : userId);
}

StudentColumnPrefs StudentColumnPrefs::defaults()
{
    return StudentColumnPrefs {StudentColumnRegistry::defaultOrder(), StudentColumnRegistry::defaultVisibleKeys(), {}};
}

StudentColumnPrefs StudentColumnPrefs::fromJson(const Json &json)
{
    // Starting from the defaults means that each part missing from the JSON keeps its default
    // value.
    StudentColumnPrefs prefs = defaults();
    if (!json.is_object()) {
        return prefs;
    }
    prefs.order = prefsTextList(json, "order", prefs.order);
    const QStringList visible = prefsTextList(json, "visible", QStringList(prefs.visible.begin(), prefs.visible.end()));
    prefs.visible = QSet<QString>(visible.begin(), visible.end());
    if (const auto widths = json.find("widths"); widths != json.end() && widths->is_object()) {
        for (const auto &[key, value] : widths->items()) {
            // A width may be a number or text holding one: 120 and "120.5" are both taken, while
            // "wide", true or null leaves ok false and the entry is skipped.
            bool ok = value.is_number();
            double width = ok ? value.get<double>() : 0;
            if (value.is_string()) {
                width = QString::fromStdString(value.get<std::string>()).toDouble(&ok);
            }
            if (ok) {
                prefs.widths[QString::fromStdString(key)] = width;
            }
        }
    }
    return prefs;
}

Json StudentColumnPrefs::toJson() const
{
    Json orderJson = Json::array();
    for (const QString &key : order) {
        orderJson.push_back(key.toStdString());
    }
    Json visibleJson = Json::array();
    // The set has no order of its own, so visible keys are written in column order. With order a,
    // b, c and visible c, x, a, the result is a, c, x.
    for (const QString &key : order) {
        if (visible.contains(key)) {
            visibleJson.push_back(key.toStdString());
        }
    }
    // Visible keys that the order doesn't list are added at the end; otherwise they would be lost
    // on the next load.
    for (const QString &key : visible) {
        if (!order.contains(key)) {
            visibleJson.push_back(key.toStdString());
        }
    }
    Json widthsJson = Json::object();
    for (const auto &[key, width] : widths) {
        widthsJson[key.toStdString()] = width;
    }
    return Json {{"order", orderJson}, {"visible", visibleJson}, {"widths", widthsJson}};
}

// An absent argument keeps the current value, whereas an empty list or set replaces it. Widths are
// carried over unchanged.
StudentColumnPrefs StudentColumnPrefs::copyWith(std::optional<QStringList> newOrder,
                                                std::optional<QSet<QString>> newVisible) const
{
    StudentColumnPrefs copy = *this;
    if (newOrder) {
        copy.order = *newOrder;
    }
    if (newVisible) {
        copy.visible = *newVisible;
    }
    return copy;
}

std::vector<StudentColumnDef> StudentColumnPrefs::visibleColumns() const
{
    const auto catalogue = StudentColumnRegistry::byKey();
    std::vector<StudentColumnDef> columns;
    QSet<QString> taken;
    // Keys the catalogue doesn't know are skipped, and the taken set stops a key repeated in the
    // saved order from giving two columns.
    for (const QString &key : order) {
        const auto it = catalogue.find(key);
        if (visible.contains(key) && it != catalogue.end() && !taken.contains(key)) {
            columns.push_back(it->second);
            taken.insert(key);
        }
    }
    for (const auto &column : StudentColumnRegistry::all()) {
        if (visible.contains(column.key) && !taken.contains(column.key)) {
            columns.push_back(column);
            taken.insert(column.key);
        }
    }
    return columns;
}

StudentColumnPrefsNotifier::StudentColumnPrefsNotifier(std::shared_ptr<platform::Preferences> preferences,
                                                       QString userId, QString schoolId,
                                                       std::shared_ptr<desktop::EntityCustomFieldService> customFields)
    : StateNotifier(StudentColumnPrefs::defaults())
    , m_preferences(std::move(preferences))
    , m_userId(std::move(userId))
{
    fireAndForget(load(QPointer<StudentColumnPrefsNotifier>(this), std::move(customFields), std::move(schoolId)),
                  QStringLiteral("StudentColumnPrefs"));
}

// Static, with its parameters held by value, so the coroutine doesn't rely on the notifier still
// existing after a suspension; self becomes null once the notifier is destroyed.
QCoro::Task<> StudentColumnPrefsNotifier::load(QPointer<StudentColumnPrefsNotifier> self,
                                               std::shared_ptr<desktop::EntityCustomFieldService> customFields,
                                               QString schoolId)
{
    if (customFields && !schoolId.isEmpty()) {
        const auto defs = co_await customFields->listForEntity(schoolId, QStringLiteral("student"));
        StudentColumnRegistry::mergeCustomFieldDefs(defs);
    }
    // The notifier may have gone while the custom fields were fetched. Nothing below suspends, so
    // one check is enough.
    if (!self) {
        co_return;
    }
    StudentColumnPrefs prefs = StudentColumnPrefs::defaults();
    const auto text = self->m_preferences ? self->m_preferences->getString(studentColumnPrefsKey(self->m_userId))
                                          : std::nullopt;
    if (text && !text->isEmpty()) {
        // Parsing runs with exceptions turned off, so malformed text yields a discarded value and
        // the defaults stay in force.
        const Json decoded = Json::parse(text->toStdString(), nullptr, false);
        if (!decoded.is_discarded() && decoded.is_object()) {
            prefs = StudentColumnPrefs::fromJson(decoded);
            for (const auto &column : StudentColumnRegistry::all()) {
                // Catalogue columns unknown to the saved order go to its end, which lets reorder
                // reach them by index.
                if (!prefs.order.contains(column.key)) {
                    prefs.order << column.key;
                }
                if (column.key.startsWith(QLatin1String("cf_")) && column.defaultVisible) {
                    prefs.visible.insert(column.key);
                }
            }
        }
    }
    // Set before the state is published, so that a listener called by setState already finds
    // loaded() true.
    self->m_loaded = true;
    self->setState(prefs);
}

void StudentColumnPrefsNotifier::save()
{
    if (m_preferences) {
        m_preferences->setString(studentColumnPrefsKey(m_userId), QString::fromStdString(state().toJson().dump()));
    }
}

// newIndex is a gap in the list before the move, so it may equal the size. Taking the item out
// shifts later gaps down by one: in a, b, c, d, moving 0 to 3 inserts at 2 and gives b, c, a, d.
// Moving towards the front needs no correction.
void StudentColumnPrefsNotifier::reorder(int oldIndex, int newIndex)
{
    QStringList order = state().order;
    if (oldIndex < 0 || oldIndex >= order.size() || newIndex < 0 || newIndex > order.size()) {
        return;
    }
    if (oldIndex < newIndex) {
        --newIndex;
    }
    const QString key = order.takeAt(oldIndex);
    order.insert(newIndex, key);
    setState(state().copyWith(order, std::nullopt));
    save();
}

void StudentColumnPrefsNotifier::setVisible(const QString &key, bool visible)
{
    // Only the visible set changes; a hidden column keeps its place in the order and returns there
    // when shown again.
    QSet<QString> keys = state().visible;
    if (visible) {
        keys.insert(key);
    } else {
        keys.remove(key);
    }
    setState(state().copyWith(std::nullopt, keys));
    save();
}

void StudentColumnPrefsNotifier::resetDefaults()
{
    // This clears the saved widths too, since the defaults hold none.
    setState(StudentColumnPrefs::defaults());
    save();
}

StudentModuleViewNotifier::StudentModuleViewNotifier(std::shared_ptr<platform::Preferences> preferences)
    : StateNotifier(StudentModuleView::list)
    , m_preferences(std::move(preferences))
{
    // Only the exact text "class" switches the view; a missing or different value leaves the list
    // view.
    if (m_preferences && m_preferences->getString(kModuleViewKey) == QStringLiteral("class")) {
        setState(StudentModuleView::classView);
    }
}

void StudentModuleViewNotifier::setView(StudentModuleView view)
{
    // The state changes even without a preferences store, in which case the choice lasts only as
    // long as this notifier.
    setState(view);
    if (m_preferences) {
        m_preferences->setString(kModuleViewKey,
                                 view == StudentModuleView::classView ? QStringLiteral("class") : QStringLiteral("list"));
    }
}

} // namespace veltra::students
