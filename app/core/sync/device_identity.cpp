/*
 * Supplies one device id, looked for in memory, then in the database row, then in the preferences,
 * and made as a new UUID only when none has it. When the row had no usable id, the result is
 * written to both stores, so either can restore it in a later run.
 */
#include "core/sync/device_identity.h"

#include "core/database/local_database.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/preferences.h"

#include <QDebug>

namespace veltra::sync {

namespace {

Json identityRow(const QString &id)
{
    return Json {{"id", "device_identity"},
                 {"kind", "device_identity"},
                 {"deviceId", id.toStdString()},
                 {"schoolId", ""},
                 {"updatedAt", Timestamp::now().toLocalIso().toStdString()},
                 {"dirty", false},
                 {"version", 1}};
}

} // namespace

DeviceIdentity::DeviceIdentity(std::shared_ptr<database::LocalDatabase> db,
                               std::shared_ptr<platform::Preferences> preferences)
    : m_db(std::move(db))
    , m_preferences(std::move(preferences))
{
}

QCoro::Task<QString> DeviceIdentity::getDeviceId()
{
    if (m_cached) {
        co_return *m_cached;
    }
    // The coroutine's own pointer keeps the database alive while it is suspended; this object must
    // still outlive the call, as its members are used afterwards.
    auto db = m_db;
    const auto row
        = co_await db->getById(database::LocalEntityType::syncMeta, QStringLiteral("device_identity"));
    if (row && row->contains("deviceId") && (*row)["deviceId"].is_string()
        && !(*row)["deviceId"].get<std::string>().empty()) {
        m_cached = QString::fromStdString((*row)["deviceId"].get<std::string>());
        co_return *m_cached;
    }

    QString id;
    if (m_preferences) {
        id = m_preferences->getString(QString::fromLatin1(kPreferenceKey)).value_or(QString());
    }
    if (id.isEmpty()) {
        id = IdGenerator::instance().uuidV4();
    }
    // Set before the write is awaited, so a call that starts during the write gets the same id.
    m_cached = id;
    // Storage failures are not fatal: the id is still used for this run.
    try {
        co_await db->put(database::LocalEntityType::syncMeta, identityRow(id));
    } catch (const std::exception &error) {
        qDebug().noquote() << "DeviceIdentity: storing the device id failed:" << error.what();
    }
    // Also runs after a failed row write.
    if (m_preferences) {
        m_preferences->setString(QString::fromLatin1(kPreferenceKey), id);
    }
    co_return id;
}

} // namespace veltra::sync
