/*
 * Checks how AI settings get from a stored document to a chosen provider: reading and writing the
 * JSON, telling real keys from placeholders, building the provider registry and picking from it.
 * The earlier tests work on values in memory, with a preferences file and environment variables as
 * key sources. The fixture-based ones run the repository and the provider container over a
 * document store, where checked is the store given to the code under test, while raw and data seed
 * or inspect documents beside it.
 */
#include "tenancy_backend_support.h"

#include "core/providers/providers.h"
#include "features/ai/services/ai_provider_registry.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/json_file_preferences.h"

#include <QDir>
#include <QUuid>

#include <stdexcept>

using namespace veltra;
using namespace veltra::ai;

namespace {

// A live provider as a later build will supply it: it remembers the key it was made with.
class KeyedProviderDouble : public SimulatedAiProvider
{
public:
    // The base class is built before the member, so the placeholder check reads the parameter
    // while it still holds the text; the move into the member comes after. An empty or placeholder
    // key therefore gives a provider that is not configured.
    KeyedProviderDouble(AiProviderId id, QString key)
        : SimulatedAiProvider(id, QStringLiteral("Live"), QStringLiteral("live-model"),
                              !AiSettings::isPlaceholderKey(key), true)
        , key(std::move(key))
    {
    }
    // Public so that a test can read back which key the registry handed to the factory.
    QString key;
};

// Sets an environment variable for its lifetime.
class ScopedEnvironment
{
public:
    // The old value and whether it existed are both captured before the body overwrites the
    // variable.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        // An unset variable and an empty one both read as an empty array, so the flag decides
        // between restoring the value and removing the variable.
        if (m_had) {
            qputenv(m_name, m_previous);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals passed
    // here do.
    const char *m_name;
    QByteArray m_previous;
    bool m_had;
};

} // namespace

TEST(AiSettingsTest, ReadsLenientlyAndWritesTheDocumentFormat)
{
    const AiSettings defaults = AiSettings::defaults();
    const Json json = defaults.toJson();
    ASSERT_EQ(json.size(), 17U);
    const std::vector<std::string> keys {
        "providerId", "model", "temperature", "maxTokens", "streaming", "safetyEnabled", "loggingEnabled",
        "dailyRequestLimit", "dailyTokenLimit", "geminiApiKeyRef", "openAiApiKeyRef", "anthropicApiKeyRef",
        "deepSeekApiKeyRef", "geminiApiKeyPlaceholder", "openAiApiKeyPlaceholder", "anthropicApiKeyPlaceholder",
        "deepSeekApiKeyPlaceholder"};
    // The order of the keys is compared as well as their names, so the JSON object has to keep
    // insertion order. A sorted one would start with anthropicApiKeyPlaceholder instead of
    // providerId.
    std::vector<std::string> written;
    for (auto it = json.begin(); it != json.end(); ++it) {
        written.push_back(it.key());
    }
    EXPECT_EQ(written, keys);
    EXPECT_EQ(json["providerId"], "mock");
    EXPECT_EQ(json["geminiApiKeyRef"], "secrets/gemini_api_key");
    EXPECT_EQ(json["openAiApiKeyRef"], "secrets/openai_api_key");
    EXPECT_EQ(json["anthropicApiKeyRef"], "secrets/anthropic_api_key");
    EXPECT_EQ(json["deepSeekApiKeyRef"], "secrets/deepseek_api_key");
    EXPECT_EQ(json["geminiApiKeyPlaceholder"], "YOUR_GEMINI_API_KEY");
    EXPECT_TRUE(json["maxTokens"].is_number_integer());
    // Settings that were never saved carry no stamp, and the field is left out rather than written
    // as null.
    EXPECT_FALSE(json.contains("updatedAt"));
    EXPECT_EQ(AiSettings::fromJson(json), defaults);

    // Each field departs from the written format in its own way. The unknown name "claude" reads
    // as the mock, the integer 1 as 1.0, 1024.9 is cut to 1024, 12.0 becomes 12, and a null
    // streaming keeps its default of true. The updatedAt here is plain text and not a cloud
    // timestamp, so it reads as missing without failing the rest.
    const AiSettings read = AiSettings::fromJson(Json::parse(
        R"({"providerId":"claude","temperature":1,"maxTokens":1024.9,"dailyRequestLimit":12.0,"streaming":null,
            "updatedAt":"2026-01-01T10:00:00","updatedBy":"u1"})"));
    EXPECT_EQ(read.providerId, AiProviderId::mock);
    EXPECT_DOUBLE_EQ(read.temperature, 1.0);
    EXPECT_EQ(read.maxTokens, 1024);
    EXPECT_EQ(read.dailyRequestLimit, 12);
    EXPECT_TRUE(read.streaming);
    EXPECT_FALSE(read.updatedAt.has_value());
    EXPECT_EQ(read.updatedBy, QStringLiteral("u1"));
    EXPECT_EQ(read.toJson()["updatedBy"], "u1");

    // The counterpart of the text date above: a real timestamp value is read, and comes back as
    // the same local date and time, 2026-02-03 09:30.
    Json stamped = json;
    stamped["providerId"] = "openAi";
    stamped["updatedAt"] = platform::cloud::timestampValue(Timestamp::fromDateTime(QDateTime(QDate(2026, 2, 3), QTime(9, 30))));
    const AiSettings fromCloud = AiSettings::fromJson(stamped);
    EXPECT_EQ(fromCloud.providerId, AiProviderId::openAi);
    EXPECT_EQ(fromCloud.updatedAt, QDateTime(QDate(2026, 2, 3), QTime(9, 30)));
}

TEST(AiSettingsTest, PlaceholderKeyRule)
{
    // The cases fit a rule that ignores letter case and looks anywhere in the text: blank,
    // containing "your_", or containing "placeholder". "YOUR-KEY" has a hyphen where the marker
    // has an underscore, so it counts as a real key, and spaces around a real key do not make it a
    // placeholder.
    const struct
    {
        const char *key;
        bool placeholder;
    } cases[] = {
        {"", true},
        {"   ", true},
        {"YOUR_GEMINI_API_KEY", true},
        {"abc-your_key-1", true},
        {"my Placeholder text", true},
        {"PLACEHOLDER", true},
        {"AIzaSyD-real-looking-key", false},
        {"  sk-live-123  ", false},
        {"YOUR-KEY", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AiSettings::isPlaceholderKey(QString::fromLatin1(c.key)), c.placeholder) << c.key;
    }
}

TEST(AiSettingsTest, RegistryOrderAndChoice)
{
    // No factories are passed, so the registry holds only what it can build without live
    // implementations.
    const AiProviderRegistry registry = buildDefaultAiRegistry(AiSettings::defaults());
    const auto all = registry.all();
    // Fatal on purpose, because the loop and the checks below index up to all[5].
    ASSERT_EQ(all.size(), 6U);
    const std::vector<AiProviderId> order {AiProviderId::mock, AiProviderId::gemini, AiProviderId::openAi,
                                           AiProviderId::anthropic, AiProviderId::deepSeek, AiProviderId::future};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(all[i]->id(), order[i]) << i;
    }
    EXPECT_EQ(all[0]->displayName(), QStringLiteral("Mock Campus Sage"));
    EXPECT_EQ(all[0]->defaultModel(), QStringLiteral("mock-campus-sage"));
    EXPECT_TRUE(all[0]->isConfigured());
    EXPECT_TRUE(all[5]->isConfigured());
    // Without a live implementation a keyed provider is registered but never configured.
    EXPECT_FALSE(all[1]->isConfigured());
    EXPECT_EQ(all[1]->displayName(), QStringLiteral("Google Gemini"));

    // A registered id is chosen even without a usable key; an unregistered one falls back to the mock.
    AiSettings settings;
    settings.providerId = AiProviderId::future;
    EXPECT_EQ(chooseAiProvider(registry, settings)->id(), AiProviderId::future);
    settings.providerId = AiProviderId::gemini;
    EXPECT_EQ(chooseAiProvider(registry, settings)->id(), AiProviderId::gemini);
    // The settings still name gemini, which this registry lacks, so the choice falls back to the
    // mock.
    AiProviderRegistry onlyMock;
    onlyMock.add(SimulatedAiProvider::mock());
    EXPECT_EQ(chooseAiProvider(onlyMock, settings)->id(), AiProviderId::mock);
    // Unlike the choice above, require has no fallback: a missing id is a programming error and
    // throws, with the id in the message.
    AiProviderRegistry empty;
    try {
        (void)empty.require(AiProviderId::mock);
        ADD_FAILURE() << "require of an unregistered id must throw";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "AI provider not registered: AiProviderId.mock");
    }

    // The mock answers the simulated reply with estimated counts.
    AiCompletionRequest request;
    request.messages.push_back({QStringLiteral("user"), QStringLiteral("Fees due?")});
    const AiCompletionResult answer = QCoro::waitFor(all[0]->complete(request));
    EXPECT_TRUE(answer.success());
    EXPECT_TRUE(answer.text.startsWith(QStringLiteral("**Campus Sage**\n\nI understood your request:\n\n> Fees due?")));
    EXPECT_EQ(answer.completionTokens, aitext::estimateTokens(answer.text));
    // A result with its last field set is no success even though it has text, and a result with
    // nothing in it is no success either.
    EXPECT_FALSE((AiCompletionResult {QStringLiteral("x"), 0, 0, QStringLiteral("e")}).success());
    EXPECT_FALSE((AiCompletionResult {}).success());
}

TEST(AiSettingsTest, LiveKeysComeFromSecretReferencesNeverFromTheDocument)
{
    // A new random name for each run keeps keys stored by an earlier run out of this one.
    const QString prefsPath = QDir(test::veltraHome()).filePath(
        QStringLiteral("ai-prefs-%1.json").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    platform::JsonFilePreferences preferences(prefsPath);
    AiProviderFactories factories;
    factories.gemini = [](const QString &key) { return std::make_shared<KeyedProviderDouble>(AiProviderId::gemini, key); };
    factories.openAi = [](const QString &key) { return std::make_shared<KeyedProviderDouble>(AiProviderId::openAi, key); };
    // The cast is unchecked, so this may be asked only for gemini and openAi, the two ids whose
    // factories above make a KeyedProviderDouble.
    const auto keyOf = [](const AiProviderRegistry &registry, AiProviderId id) {
        return std::static_pointer_cast<KeyedProviderDouble>(registry.find(id))->key;
    };

    // A key typed into an older document is neither used nor changed.
    AiSettings settings;
    settings.geminiApiKeyPlaceholder = QStringLiteral("AIza-typed-into-the-document");
    // Clears both variables first, since a key exported on the machine running the test would
    // otherwise reach the registry and break the empty-key check.
    qunsetenv("VELTRA_SECRET_GEMINI_API_KEY");
    qunsetenv("VELTRA_SECRET_OPENAI_API_KEY");
    AiProviderRegistry registry = buildDefaultAiRegistry(settings, factories, &preferences);
    EXPECT_EQ(keyOf(registry, AiProviderId::gemini), QString());
    EXPECT_FALSE(registry.find(AiProviderId::gemini)->isConfigured());
    EXPECT_EQ(settings.toJson()["geminiApiKeyPlaceholder"], "AIza-typed-into-the-document");

    // The preference, then the environment, name the key.
    ASSERT_TRUE(preferences.setString(QStringLiteral("secrets.openai_api_key"), QStringLiteral("sk-from-prefs")));
    {
        // The reference stays the same while each source spells it its own way:
        // secrets/gemini_api_key is looked up as VELTRA_SECRET_GEMINI_API_KEY in the environment,
        // and secrets/openai_api_key as secrets.openai_api_key in the preferences.
        ScopedEnvironment gemini("VELTRA_SECRET_GEMINI_API_KEY", "AIza-from-env");
        // Keys are resolved while the registry is built, so it has to be built again to pick up
        // the new sources.
        registry = buildDefaultAiRegistry(settings, factories, &preferences);
        EXPECT_EQ(keyOf(registry, AiProviderId::gemini), QStringLiteral("AIza-from-env"));
        EXPECT_TRUE(registry.find(AiProviderId::gemini)->isConfigured());
        EXPECT_EQ(keyOf(registry, AiProviderId::openAi), QStringLiteral("sk-from-prefs"));
        // The mock needs no key, so it resolves to an empty one even while other keys are
        // available.
        EXPECT_EQ(resolveProviderKey(settings, AiProviderId::mock, &preferences), QString());
    }
    // A placeholder text behind a reference is no key either.
    ScopedEnvironment placeholder("VELTRA_SECRET_GEMINI_API_KEY", "YOUR_GEMINI_API_KEY");
    // The variable is set, yet its text fails the placeholder rule, so the result is the same
    // empty key as when nothing is found.
    EXPECT_EQ(resolveProviderKey(settings, AiProviderId::gemini, &preferences), QString());
}

namespace {

class AiSettingsRepositoryTest : public test::TenancyBackendTest
{
};

} // namespace

TEST_F(AiSettingsRepositoryTest, GetSaveAndWatch)
{
    AiSettingsRepository repository(checked);
    // Missing documents read as the defaults.
    auto missing = wait(repository.get(QStringLiteral("S1")));
    ASSERT_TRUE(missing.has_value()) << missing.error().toString().toStdString();
    EXPECT_EQ(*missing, AiSettings::defaults());

    AiSettings settings;
    settings.providerId = AiProviderId::future;
    // Without a school id the settings go to ai_settings/global, and the save itself adds who
    // wrote them and when.
    ASSERT_TRUE(wait(repository.save(settings, std::nullopt, QStringLiteral("u-op"))).has_value());
    Json global = data(QStringLiteral("ai_settings/global"));
    EXPECT_EQ(global["providerId"], "future");
    EXPECT_EQ(global["updatedBy"], "u-op");
    EXPECT_TRUE(platform::cloud::asTimestamp(global["updatedAt"]).has_value());
    // An empty school id reads the global document too, just as a missing one does for saving.
    auto read = wait(repository.get(QString()));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->providerId, AiProviderId::future);
    EXPECT_TRUE(read->updatedAt.has_value());

    std::vector<AiSettings> seen;
    // The callback writes into seen, so seen is declared first and outlives the subscription. The
    // first value arrives later, which is why the test waits before looking at it.
    auto subscription = repository.watch(std::nullopt).listen([&](const AiSettings &value) { seen.push_back(value); });
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back().providerId, AiProviderId::future);
}

// Two administrators' screens opened the same settings: each save writes what its screen changed, so neither
// puts the other's change back; the same field changed on both is refused with the other value.
TEST_F(AiSettingsRepositoryTest, ASaveFromAnOlderCopyKeepsAnotherAdministratorsChange)
{
    AiSettingsRepository repository(checked);
    AiSettings first;
    first.model = QStringLiteral("gpt-4o-mini");
    first.maxTokens = 800;
    ASSERT_TRUE(wait(repository.save(first, QStringLiteral("S1"), QStringLiteral("u-first"))).has_value());
    // Both administrators start from this copy, with model gpt-4o-mini and maxTokens 800. Passing
    // it as the last argument of save tells the repository what each screen saw when it opened.
    const AiSettings opened = wait(repository.get(QStringLiteral("S1"))).value();

    AiSettings elsewhere = opened;
    elsewhere.model = QStringLiteral("gpt-4o");
    ASSERT_TRUE(wait(repository.save(elsewhere, QStringLiteral("S1"), QStringLiteral("u-other"), opened)).has_value());
    // This copy still holds the old model, gpt-4o-mini. That equals the opened value, so it counts
    // as unchanged and the stored gpt-4o survives, while maxTokens went from 800 to 1200 and is
    // written.
    AiSettings mine = opened;
    mine.maxTokens = 1200;
    const auto saved = wait(repository.save(mine, QStringLiteral("S1"), QStringLiteral("u-mine"), opened));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    Json stored = data(QStringLiteral("ai_settings/S1"));
    EXPECT_EQ(stored["model"], "gpt-4o");
    EXPECT_EQ(stored["maxTokens"], 1200);
    EXPECT_EQ(stored["updatedBy"], "u-mine");

    // Here the same field differs three ways: opened as gpt-4o-mini, stored as gpt-4o, wanted as
    // gemini-1.5-flash. Neither side can be kept without losing the other, so the save is refused.
    AiSettings clash = opened;
    clash.model = QStringLiteral("gemini-1.5-flash");
    const auto refused = wait(repository.save(clash, QStringLiteral("S1"), QStringLiteral("u-mine"), opened));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Model is now \"gpt-4o\" there")))
        << refused.error().message().toStdString();
    // A refused save leaves the stored document as it was.
    EXPECT_EQ(data(QStringLiteral("ai_settings/S1"))["model"], "gpt-4o");
}

// The settings of the signed-in user's school, else the global ones, feed the registry of the providers.
TEST_F(AiSettingsRepositoryTest, ProvidersFollowTheSignedInUsersSchool)
{
    providers::ProviderContainer container(std::vector<providers::Override> {
        saas::firebaseFirestoreInstanceProvider.overrideWithValue(checked),
        auth::authProvider.overrideWith([](providers::Ref &) {
            // The notifier gets no collaborators, because the test sets the signed-in state by
            // hand instead of going through a sign-in.
            return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
        })});
    ASSERT_TRUE(wait(raw->set(QStringLiteral("ai_settings/global"), Json {{"providerId", "future"}})).has_value());
    ASSERT_TRUE(wait(raw->set(QStringLiteral("ai_settings/S1"), Json {{"providerId", "openAi"}})).has_value());
    // Answers mock until the settings have loaded. Neither wait below expects mock, so a value
    // that is still loading, or one kept from before the user changed, cannot satisfy them early.
    const auto chosen = [&] {
        const auto registry = container.read(aiProviderRegistryProvider);
        const auto settings = container.read(aiSettingsStreamProvider);
        return settings.hasValue() && !settings.isLoading()
            ? chooseAiProvider(*registry, *settings.valueOrPrevious())->id()
            : AiProviderId::mock;
    };
    // The listener does nothing itself; holding it keeps the registry provider in use between the
    // polls below.
    auto keepAlive = container.listen(aiProviderRegistryProvider, [](const auto &, const auto &) {});
    // Nobody is signed in yet, so there is no school and the global document decides.
    ASSERT_TRUE(test::waitUntil([&] { return chosen() == AiProviderId::future; }));
    EXPECT_EQ(container.read(aiProviderRegistryProvider)->all().size(), 6U);

    auth::AppUser user;
    user.uid = QStringLiteral("u1");
    user.role = auth::UserRole::schoolAdmin;
    user.schoolId = QStringLiteral("S1");
    // Signing in with school S1 has to move the running settings stream from the global document
    // to ai_settings/S1, without a new container. The openAi provider has no key here, but a
    // registered id is chosen all the same.
    container.read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    ASSERT_TRUE(test::waitUntil([&] { return chosen() == AiProviderId::openAi; }));
}
