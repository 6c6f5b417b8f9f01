/*
 * Builds the system prompt for a role and school from stored prompt records, with built-in texts
 * to fall back on. Both list, which reads once, and watchAll, which keeps listening, pass
 * documents through fromJson and the same school filter. resolveSystemPrompt works on what list
 * returns, picks at most one record each for system, role and school, and joins their bodies with
 * the built-in role text. The stream provider at the end serves the live records to a signed-in
 * user.
 */
#include "features/ai/services/ai_prompts.h"

#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::ai {

namespace {

// A missing field or one of another type counts as unset, not as empty text. That matters for
// schoolId, where unset means shared by all schools.
std::optional<QString> promptOptionalText(const Json &data, const char *key)
{
    if (json::has(data, key) && data[key].is_string()) {
        return json::getString(data, key);
    }
    return std::nullopt;
}

// Fields not set here, such as version, active and schoolId, keep the record's own defaults.
AiPromptRecord promptSeed(const char *id, const char *key, const char *title, QString body, const char *scope,
                          std::optional<QString> role)
{
    AiPromptRecord record;
    record.id = QString::fromLatin1(id);
    record.key = QString::fromLatin1(key);
    record.title = QString::fromLatin1(title);
    record.body = std::move(body);
    record.scope = QString::fromLatin1(scope);
    record.role = std::move(role);
    return record;
}

// A record is dropped only when both school ids are set and differ: for "s1", records of "s1" and
// records without a school stay, those of "s2" go. Without a school id to filter by, all stay.
// Inactive records are kept too; resolveSystemPrompt skips them itself.
std::vector<AiPromptRecord> promptVisible(const platform::QuerySnapshot &snapshot, const std::optional<QString> &schoolId)
{
    std::vector<AiPromptRecord> records;
    for (const auto &doc : snapshot.docs) {
        AiPromptRecord record = AiPromptRecord::fromJson(doc.id, doc.data);
        if (schoolId && record.schoolId && *record.schoolId != *schoolId) {
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

AiPromptRecord AiPromptRecord::fromJson(const QString &id, const Json &data)
{
    AiPromptRecord record;
    record.id = id;
    record.key = json::getString(data, "key");
    record.title = json::getString(data, "title");
    record.body = json::getString(data, "body");
    record.scope = json::getString(data, "scope", QStringLiteral("system"));
    // Read as a double and cut to an int, so a version stored as 2.0 becomes 2.
    record.version = int(json::getDouble(data, "version", 1));
    record.role = promptOptionalText(data, "role");
    record.schoolId = promptOptionalText(data, "schoolId");
    record.active = json::getBool(data, "active", true);
    record.updatedBy = promptOptionalText(data, "updatedBy");
    if (json::has(data, "updatedAt")) {
        if (const auto at = platform::cloud::asTimestamp(data["updatedAt"])) {
            record.updatedAt = at->toDateTime();
        }
    }
    return record;
}

QString DefaultCampusSagePrompts::core()
{
    return QStringLiteral("You are Campus Sage, an enterprise AI assistant for Veltra School ERP.\n"
                          "Be accurate, concise, and privacy-aware. Never invent student PII.\n"
                          "Use markdown for structure. Prefer actionable ERP guidance.\n");
}

// Built once, on first use, and shared by reference. A role seed is picked only if its role value
// equals the role name given to resolveSystemPrompt.
const std::vector<AiPromptRecord> &DefaultCampusSagePrompts::seeds()
{
    static const std::vector<AiPromptRecord> seeds {
        promptSeed("sys_core", "system.core", "System Core", core(), "system", std::nullopt),
        promptSeed("role_teacher", "role.teacher", "Teacher Persona",
                   QStringLiteral("Teacher AI persona for classroom operations."), "role", QStringLiteral("teacher")),
        promptSeed("role_parent", "role.parent", "Parent Persona",
                   QStringLiteral("Parent AI persona for family engagement."), "role", QStringLiteral("parent")),
    };
    return seeds;
}

// Roles are compared exactly, case included, and an unknown one gets the staff persona. core()
// ends with a newline, so the one added at the end leaves a blank line before the persona.
QString DefaultCampusSagePrompts::forRole(const QString &role)
{
    QString persona;
    if (role == QLatin1String("superadmin")) {
        persona = QStringLiteral("Persona: SuperAdmin AI. Platform-wide insights, multi-school governance, feature flags, security.");
    } else if (role == QLatin1String("schooladmin") || role == QLatin1String("principal")
               || role == QLatin1String("viceprincipal")) {
        persona = QStringLiteral("Persona: Principal / School Admin AI. Academics, staff, fees, compliance, parent communications.");
    } else if (role == QLatin1String("teacher") || role == QLatin1String("classteacher")) {
        persona = QStringLiteral("Persona: Teacher AI. Lesson planning, attendance, homework, assessments. No financial admin unless asked.");
    } else if (role == QLatin1String("parent")) {
        persona = QStringLiteral("Persona: Parent AI. Child attendance, fees, homework, results. Empathetic and clear.");
    } else if (role == QLatin1String("student")) {
        persona = QStringLiteral("Persona: Student AI. Homework help, timetable, library. Encourage learning; no grade changes.");
    } else {
        persona = QStringLiteral("Persona: Staff AI. Operational support for admissions, front desk, library, transport.");
    }
    return core() + QLatin1Char('\n') + persona;
}

AiPromptRepository::AiPromptRepository(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

// A failed read is not reported: like an empty collection, it gives the built-in seeds. Emptiness
// is tested before the school filter, so a collection holding only other schools' records gives an
// empty list, not the seeds.
QCoro::Task<Result<std::vector<AiPromptRecord>>> AiPromptRepository::list(std::optional<QString> schoolId)
{
    const auto documents = m_documents;
    const auto snapshot = co_await documents->runQuery(platform::Query(QString::fromLatin1(AiPromptRecord::kCollection)));
    if (!snapshot || snapshot->empty()) {
        co_return DefaultCampusSagePrompts::seeds();
    }
    co_return promptVisible(*snapshot, schoolId);
}

// Unlike list, this passes read errors to the listener's error handler and does not fall back to
// the seeds. The store listener is registered when someone listens and removed on cancel.
providers::Stream<std::vector<AiPromptRecord>> AiPromptRepository::watchAll(std::optional<QString> schoolId)
{
    using RecordStream = providers::Stream<std::vector<AiPromptRecord>>;
    const auto documents = m_documents;
    return RecordStream([documents, schoolId](RecordStream::DataHandler onData, RecordStream::ErrorHandler onError) {
        auto registration = std::make_shared<platform::ListenerRegistration>(documents->listenQuery(
            platform::Query(QString::fromLatin1(AiPromptRecord::kCollection)),
            [onData, onError, schoolId](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
                if (!snapshot) {
                    if (onError) {
                        onError(providers::AsyncError(ServerFailure(snapshot.error().toString())));
                    }
                    return;
                }
                std::vector<AiPromptRecord> records = promptVisible(*snapshot, schoolId);
                // Highest version first; equal versions keep the store's order, which a plain sort
                // would not promise.
                std::stable_sort(records.begin(), records.end(),
                                 [](const AiPromptRecord &a, const AiPromptRecord &b) { return a.version > b.version; });
                onData(records);
            }));
        return providers::StreamSubscription([registration] { registration->remove(); });
    });
}

// The parts run from general to specific: system, role, school. The built-in role text then closes
// the prompt whatever was found. For "teacher" with the seeds, that is the core text, the teacher
// seed's body and forRole's text.
QCoro::Task<QString> AiPromptRepository::resolveSystemPrompt(QString role, std::optional<QString> schoolId)
{
    const auto listed = co_await list(schoolId);
    const std::vector<AiPromptRecord> records = listed ? *listed : DefaultCampusSagePrompts::seeds();
    // These point into records, which must stay unchanged until the parts are joined. A later
    // match replaces an earlier one.
    const AiPromptRecord *school = nullptr;
    const AiPromptRecord *forRole = nullptr;
    const AiPromptRecord *system = nullptr;
    for (const AiPromptRecord &record : records) {
        if (!record.active) {
            continue;
        }
        // The test on schoolId is needed because two unset ids compare equal, which would let a
        // school record without a school match.
        if (record.scope == QLatin1String("school") && schoolId && record.schoolId == schoolId) {
            school = &record;
        } else if (record.scope == QLatin1String("role") && record.role == role) {
            forRole = &record;
        } else if (record.scope == QLatin1String("system") && record.key == QLatin1String("system.core")) {
            system = &record;
        }
    }
    QStringList parts {system ? system->body : DefaultCampusSagePrompts::core()};
    if (forRole) {
        parts << forRole->body;
    }
    if (school) {
        parts << school->body;
    }
    parts << DefaultCampusSagePrompts::forRole(role);
    co_return parts.join(QStringLiteral("\n\n"));
}

const providers::Provider<std::shared_ptr<AiPromptRepository>> aiPromptRepositoryProvider {
    "aiPromptRepositoryProvider", [](providers::Ref &ref) {
        return std::make_shared<AiPromptRepository>(ref.watch(saas::firebaseFirestoreInstanceProvider));
    }};

const providers::StreamProvider<std::vector<AiPromptRecord>> aiPromptsStreamProvider {
    "aiPromptsStreamProvider", [](providers::Ref &ref) {
        const auth::AuthState state = ref.watch(auth::authProvider);
        const auth::AppUser *user = state.userOrNull();
        // Nobody signed in: no records are read (a school id left out would list every school's).
        if (!user) {
            return providers::Stream<std::vector<AiPromptRecord>>::value({});
        }
        // The user's school id goes on to promptVisible, which leaves out other schools' records
        // when it is set.
        return ref.watch(aiPromptRepositoryProvider)->watchAll(user->schoolId);
    }};

} // namespace veltra::ai
