/*
 * Finds a school's display name by reading its document once per provider instance, with one
 * instance for each school id. Bad ids, a missing store and failed reads all end in an empty
 * string, so a screen need not handle an error for them.
 */
#include "core/cloud/school_name_provider.h"

#include "core/cloud/cloud_instance_providers.h"

#include "veltra/foundation/json.h"
#include "veltra/platform/document_store.h"

namespace veltra::saas {

const providers::ProviderFamily<providers::FutureProvider<QString>, QString> schoolNameProvider
    = providers::FutureProvider<QString>::autoDisposeFamily<QString>(
        "schoolNameProvider", [](providers::Ref ref, QString schoolId) -> QCoro::Task<QString> {
            // A slash would change the path: "a/b" would address "schools/a/b" instead of one
            // school document.
            if (schoolId.trimmed().isEmpty() || schoolId.contains(QLatin1Char('/'))) {
                co_return QString();
            }
            std::shared_ptr<platform::DocumentStore> documents;
            // The store provider throws while the back end is not initialised; that becomes an
            // empty name.
            try {
                documents = ref.watch(firebaseFirestoreInstanceProvider);
            } catch (const std::exception &) {
                co_return QString();
            }
            if (!documents) {
                co_return QString();
            }
            const auto doc = co_await documents->get(QStringLiteral("schools/") + schoolId);
            if (!doc || !doc->exists || !doc->data.is_object()) {
                co_return QString();
            }
            // The order sets the preference, and a blank text does not count: {"schoolName":"
            // ","name":"Sunrise"} gives "Sunrise".
            for (const char *key : {"schoolName", "name"}) {
                const auto it = doc->data.find(key);
                if (it != doc->data.end() && it->is_string()) {
                    const QString name = QString::fromStdString(it->get<std::string>()).trimmed();
                    if (!name.isEmpty()) {
                        co_return name;
                    }
                }
            }
            co_return QString();
        });

} // namespace veltra::saas
