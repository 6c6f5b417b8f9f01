/*
 * Builds three administration screens: AI provider settings with API keys, the prompt list, and
 * usage figures with recent events. Each constructor lays out its widgets, then listens to
 * providers in the shared container, and the callbacks fill the widgets as data arrives. The
 * settings form is filled from the stored settings once and written back on save, with the opened
 * settings passed along; API keys take a separate path into local preferences as soon as they are
 * stored. The stream callbacks hold a QPointer to their screen and do nothing once it is gone.
 */
#include "features/ai/presentation/ai_admin_screens.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/theme/app_theme.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/providers/providers.h"
#include "features/ai/services/ai_prompts.h"
#include "features/ai/services/ai_providers.h"
#include "features/ai/services/ai_settings.h"
#include "features/ai/services/ai_settings_repository.h"
#include "features/ai/services/ai_usage.h"
#include "features/ai/services/ai_provider_registry.h"
#include "core/services/communication/communication_config.h"
#include "core/session/app_user.h"
#include "core/session/auth_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/json_text.h"
#include "veltra/foundation/number_text.h"
#include "veltra/platform/preferences.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::ai {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using presentation::ScreenFrame;

namespace {

// Returns a copy of the user, because the pointer comes from a local state object that ends with
// this function. No value means nobody is signed in.
std::optional<auth::AppUser> signedIn(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    if (const auth::AppUser *user = state.userOrNull()) {
        return *user;
    }
    return std::nullopt;
}

// Starts hidden until parseField() shows it. The object name has to be the field's name plus
// "Error", which is how fieldError() finds it.
QLabel *inlineError(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setProperty("kitText", QStringLiteral("error"));
    label->hide();
    return label;
}

// The whole number a field holds, or none (an inline error is shown then).
std::optional<int> parseField(QLineEdit *field, QLabel *error)
{
    bool ok = false;
    const int value = field->text().trimmed().toInt(&ok);
    // toInt() fails on empty text, on letters and on numbers beyond the int range; a minus sign
    // parses, so negatives are refused separately. Zero is accepted.
    if (!ok || value < 0) {
        error->setText(QStringLiteral("Enter a whole number"));
        error->show();
        return std::nullopt;
    }
    error->hide();
    error->clear();
    return value;
}

const std::vector<AiProviderId> &keyedProviders()
{
    static const std::vector<AiProviderId> ids {AiProviderId::gemini, AiProviderId::openAi, AiProviderId::anthropic,
                                                AiProviderId::deepSeek};
    return ids;
}

// Cuts the first 8 characters, so it relies on keyReference() returning text that starts with
// "secrets/". The remaining name is shared by the row's object names, the lookup reference
// ("secrets/" plus name) and the preference key ("secrets." plus name); these must agree for a
// stored key to be found.
QString referenceName(AiProviderId id)
{
    return AiSettings::keyReference(id).mid(int(qstrlen("secrets/")));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

AiSettingsScreen::AiSettingsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("aiSettingsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("AI Settings"));
    m_save = frame->addAction(QStringLiteral("Save"), [this] { save(); }, ScreenFrame::ActionKind::primary, {},
                              QKeySequence(QStringLiteral("Ctrl+S")));
    m_save->setObjectName(QStringLiteral("aiSettingsSave"));

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto *card = new presentation::VeltraCard(content);
    card->setPadding(20);
    card->setMaximumWidth(720);
    auto *form = new QFormLayout(card->body());
    m_provider = new QComboBox(card->body());
    m_provider->setObjectName(QStringLiteral("aiProvider"));
    // activated fires for a choice made by the user and not for setCurrentIndex(), so filling the
    // form or rebuilding the list leaves a stored model name alone. A real choice replaces the
    // model text with the provider's default, even if it had been edited.
    connect(m_provider, qOverload<int>(&QComboBox::activated), this, [this](int) {
        const auto registry = m_container.read(aiProviderRegistryProvider);
        if (const auto provider = registry->find(AiProviderId(m_provider->currentData().toInt()))) {
            m_model->setText(provider->defaultModel());
        }
    });
    form->addRow(QStringLiteral("Provider"), m_provider);
    m_model = new QLineEdit(card->body());
    m_model->setObjectName(QStringLiteral("aiModel"));
    form->addRow(QStringLiteral("Model"), m_model);
    m_temperature = new QSlider(Qt::Horizontal, card->body());
    m_temperature->setObjectName(QStringLiteral("aiTemperature"));
    // The slider works in tenths: positions 0 to 15 stand for temperatures 0.0 to 1.5, so position
    // 7 is 0.7.
    m_temperature->setRange(0, 15);
    m_temperatureLabel = new QLabel(card->body());
    connect(m_temperature, &QSlider::valueChanged, this, [this](int v) {
        m_temperatureLabel->setText(QStringLiteral("Temperature: ") + toFixedText(v / 10.0, 2));
    });
    form->addRow(m_temperatureLabel, m_temperature);
    auto numberField = [card](const char *name) {
        auto *field = new QLineEdit(card->body());
        field->setObjectName(QString::fromLatin1(name));
        return field;
    };
    auto withError = [card](QLineEdit *field, QLabel *error) {
        auto *box = new QWidget(card->body());
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(field);
        v->addWidget(error);
        return box;
    };
    m_maxTokens = numberField("aiMaxTokens");
    m_maxTokensError = inlineError(card->body(), QStringLiteral("aiMaxTokensError"));
    form->addRow(QStringLiteral("Max tokens"), withError(m_maxTokens, m_maxTokensError));
    m_streaming = new QCheckBox(QStringLiteral("Streaming responses"), card->body());
    m_safety = new QCheckBox(QStringLiteral("Safety filters"), card->body());
    m_logging = new QCheckBox(QStringLiteral("Usage logging"), card->body());
    form->addRow(m_streaming);
    form->addRow(m_safety);
    form->addRow(m_logging);
    m_requestLimit = numberField("aiRequestLimit");
    m_requestLimitError = inlineError(card->body(), QStringLiteral("aiRequestLimitError"));
    form->addRow(QStringLiteral("Daily request limit"), withError(m_requestLimit, m_requestLimitError));
    m_tokenLimit = numberField("aiTokenLimit");
    m_tokenLimitError = inlineError(card->body(), QStringLiteral("aiTokenLimitError"));
    form->addRow(QStringLiteral("Daily token limit"), withError(m_tokenLimit, m_tokenLimitError));
    column->addWidget(card);

    auto *keysCard = new presentation::VeltraCard(content);
    keysCard->setPadding(20);
    keysCard->setMaximumWidth(720);
    auto *keysColumn = new QVBoxLayout(keysCard->body());
    auto *keysTitle = new QLabel(QStringLiteral("API keys (kept on this computer, never in the settings)"), keysCard->body());
    keysTitle->setStyleSheet(QStringLiteral("font-weight:600;"));
    keysColumn->addWidget(keysTitle);
    m_keys = new QVBoxLayout;
    keysColumn->addLayout(m_keys);
    column->addWidget(keysCard);
    column->addStretch(1);
    auto *scroll = presentation::scrollArea(content, frame);
    frame->setBody(scroll);

    // The form shows defaults until the stored settings arrive. m_filled stays false so that the
    // first loaded value still replaces them; m_opened stays unset until then.
    fill(AiSettings::defaults());
    m_filled = false;
    QPointer<AiSettingsScreen> self(this);
    m_settingsSubscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        aiSettingsStreamProvider,
        [self](const auto &, const providers::AsyncValue<AiSettings> &state) {
            // Only the first settled value fills the form; later updates from the stream are
            // ignored, otherwise they would overwrite what the user is typing. The same value is
            // kept in m_opened as the baseline that save() starts from and hands to the
            // repository.
            if (self && !self->m_filled && state.hasValue() && !state.isLoading()) {
                self->fill(*state.valueOrPrevious());
                self->m_opened = std::make_unique<AiSettings>(*state.valueOrPrevious());
                self->m_filled = true;
            }
        },
        providers::ListenOptions {true}));
    m_registrySubscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        aiProviderRegistryProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->refreshProviders();
            }
        },
        providers::ListenOptions {true}));
    refreshKeys();
}

// Defaulted here, where the types behind the smart-pointer members are complete, which unique_ptr
// needs in order to destroy them.
AiSettingsScreen::~AiSettingsScreen() = default;

// Copies settings into the widgets without touching m_filled or m_opened; the caller sets those.
// The provider list is rebuilt first because the lookup by id below needs its items.
void AiSettingsScreen::fill(const AiSettings &settings)
{
    refreshProviders();
    // findData() returns -1 for an id the list lacks; the max turns that into the first entry
    // instead of an empty selection.
    m_provider->setCurrentIndex(std::max(0, m_provider->findData(int(settings.providerId))));
    m_model->setText(settings.model);
    // Rounded to the nearest tenth and held to the slider's range by Qt: 0.75 becomes position 8
    // and shows as 0.8, and anything above 1.5 lands on 15. A plain cast could drop a tenth when
    // the product falls just under a whole number.
    m_temperature->setValue(int(std::lround(settings.temperature * 10)));
    // Set directly because valueChanged does not fire when the new position equals the old one, as
    // with temperature 0 on a fresh slider.
    m_temperatureLabel->setText(QStringLiteral("Temperature: ") + toFixedText(m_temperature->value() / 10.0, 2));
    m_maxTokens->setText(QString::number(settings.maxTokens));
    m_streaming->setChecked(settings.streaming);
    m_safety->setChecked(settings.safetyEnabled);
    m_logging->setChecked(settings.loggingEnabled);
    m_requestLimit->setText(QString::number(settings.dailyRequestLimit));
    m_tokenLimit->setText(QString::number(settings.dailyTokenLimit));
}

// Rebuilds the list while keeping the selection by provider id, not by position, since clear()
// drops the current item. -1 marks that nothing was selected yet, and the first item added then
// becomes current. If the earlier id is no longer in the registry, the selection goes to the first
// entry.
void AiSettingsScreen::refreshProviders()
{
    const auto registry = m_container.read(aiProviderRegistryProvider);
    const int current = m_provider->currentData().isValid() ? m_provider->currentData().toInt() : -1;
    m_provider->clear();
    for (const auto &provider : registry->all()) {
        QString label = provider->displayName();
        if (provider->id() == AiProviderId::mock || provider->id() == AiProviderId::future) {
            label += QStringLiteral(" (not a model)");
        } else if (!provider->isConfigured()) {
            label += QStringLiteral(" (placeholder)");
        }
        m_provider->addItem(label, int(provider->id()));
    }
    if (current >= 0) {
        m_provider->setCurrentIndex(std::max(0, m_provider->findData(current)));
    }
}

void AiSettingsScreen::refreshKeys()
{
    while (QLayoutItem *item = m_keys->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // This can run inside the click handler of a button in the very row being removed, so
            // the row is deleted later and not at once; the handler's captured name stays alive
            // until storeKey() or removeKey() returns. Hiding and detaching the row first takes it
            // off the screen and keeps searches by object name from finding it beside its
            // replacement.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const auto preferences = m_container.read(auth::authPreferencesProvider);
    for (AiProviderId id : keyedProviders()) {
        const QString name = referenceName(id);
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("keyRow_") + name);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *provider = new QLabel(AiProviderIds::name(id), row);
        provider->setMinimumWidth(90);
        auto *status = new QLabel(keyStatus(name), row);
        status->setObjectName(QStringLiteral("keyStatus_") + name);
        auto *field = new QLineEdit(row);
        field->setObjectName(QStringLiteral("keyField_") + name);
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(QStringLiteral("Paste a key to store"));
        auto *store = new QPushButton(QStringLiteral("Store key"), row);
        store->setObjectName(QStringLiteral("keyStore_") + name);
        // The key is copied out and the field cleared first, so the secret does not stay in the
        // widget even when storeKey() refuses it. name and field are captured by value because
        // they are locals of the loop.
        connect(store, &QPushButton::clicked, this, [this, name, field] {
            const QString key = field->text();
            field->clear();
            storeKey(name, key);
        });
        auto *remove = new QPushButton(QStringLiteral("Remove key"), row);
        remove->setObjectName(QStringLiteral("keyRemove_") + name);
        connect(remove, &QPushButton::clicked, this, [this, name] { removeKey(name); });
        h->addWidget(provider);
        h->addWidget(status, 1);
        h->addWidget(field, 1);
        h->addWidget(store);
        h->addWidget(remove);
        m_keys->addWidget(row);
    }
}

// Says only whether a usable key exists, without showing the key itself. A placeholder value
// counts as no key, and the text then names the reference that has to be set.
QString AiSettingsScreen::keyStatus(const QString &name) const
{
    const auto preferences = m_container.read(auth::authPreferencesProvider);
    const auto key = communication::resolveSecretReference(QStringLiteral("secrets/") + name, preferences.get());
    return key && !AiSettings::isPlaceholderKey(*key) ? QStringLiteral("Key set on this computer")
                                                      : QStringLiteral("No key: set secrets/") + name;
}

bool AiSettingsScreen::isAdmin() const
{
    const auto user = signedIn(m_container);
    return user && (user->role == auth::UserRole::superAdmin || user->role == auth::UserRole::schoolAdmin);
}

void AiSettingsScreen::say(const QString &message, bool error)
{
    m_message = message;
    presentation::Toast::show(this, message, error ? presentation::ToastKind::error : presentation::ToastKind::success,
                              4000);
}

// Checks run from session to role to key, and the first failure decides the message. The key goes
// to the local preferences straight away, independent of the Save button and of unsaved edits in
// the form.
void AiSettingsScreen::storeKey(const QString &name, const QString &key)
{
    if (!signedIn(m_container)) {
        say(QStringLiteral("Not signed in"), true);
        return;
    }
    if (!isAdmin()) {
        say(QStringLiteral("Admin access required"), true);
        return;
    }
    const QString trimmed = key.trimmed();
    const auto preferences = m_container.read(auth::authPreferencesProvider);
    // A placeholder is refused because keyStatus() would go on reporting that no key is set.
    if (trimmed.isEmpty() || AiSettings::isPlaceholderKey(trimmed) || !preferences) {
        say(QStringLiteral("Enter a key"), true);
        return;
    }
    if (!preferences->setString(QStringLiteral("secrets.") + name, trimmed)) {
        say(QStringLiteral("The key could not be stored"), true);
        return;
    }
    // The registry must be invalidated before refreshProviders() reads it again, or the labels
    // would come from the registry as it stood before the change.
    m_container.invalidate(aiProviderRegistryProvider);
    refreshKeys();
    refreshProviders();
    say(QStringLiteral("Key stored on this computer"), false);
}

// One role test covers both refusals, since isAdmin() is also false without a session; the second
// look at the session only picks the message.
void AiSettingsScreen::removeKey(const QString &name)
{
    if (!isAdmin()) {
        say(signedIn(m_container) ? QStringLiteral("Admin access required") : QStringLiteral("Not signed in"), true);
        return;
    }
    const auto preferences = m_container.read(auth::authPreferencesProvider);
    if (preferences) {
        preferences->remove(QStringLiteral("secrets.") + name);
    }
    m_container.invalidate(aiProviderRegistryProvider);
    refreshKeys();
    refreshProviders();
    say(QStringLiteral("Key removed from this computer"), false);
}

QStringList AiSettingsScreen::providerLabels() const
{
    QStringList labels;
    for (int i = 0; i < m_provider->count(); ++i) {
        labels << m_provider->itemText(i);
    }
    return labels;
}

// Takes the field's object name: "aiMaxTokens" looks up the label "aiMaxTokensError". isHidden()
// reflects the label's own hide() and show() calls, so the answer holds even while the window
// itself is not on screen. Unknown names and hidden labels give an empty string.
QString AiSettingsScreen::fieldError(const QString &field) const
{
    const QLabel *label = findChild<QLabel *>(field + QStringLiteral("Error"));
    return label && !label->isHidden() ? label->text() : QString();
}

// Starts an asynchronous write once the session, role and field checks pass. The button is
// disabled until the callback runs, and m_saving blocks a second call that does not come through
// the button.
void AiSettingsScreen::save()
{
    const auto user = signedIn(m_container);
    if (!user) {
        say(QStringLiteral("Not signed in"), true);
        return;
    }
    if (!isAdmin()) {
        say(QStringLiteral("Admin access required"), true);
        return;
    }
    if (m_saving) {
        return;
    }
    // The three fields are parsed before any of them is judged, so every wrong field shows its
    // error at once instead of one per attempt.
    const auto maxTokens = parseField(m_maxTokens, m_maxTokensError);
    const auto requests = parseField(m_requestLimit, m_requestLimitError);
    const auto tokens = parseField(m_tokenLimit, m_tokenLimitError);
    if (!maxTokens || !requests || !tokens) {
        return;
    }
    // The settings as the screen opened them, with what the form shows laid over them: only what changed here is
    // written, so another administrator's change since the screen opened is kept.
    AiSettings settings = m_opened ? *m_opened : AiSettings::defaults();
    settings.providerId = AiProviderId(m_provider->currentData().toInt());
    settings.model = m_model->text().trimmed();
    settings.temperature = m_temperature->value() / 10.0;
    settings.maxTokens = *maxTokens;
    settings.streaming = m_streaming->isChecked();
    settings.safetyEnabled = m_safety->isChecked();
    settings.loggingEnabled = m_logging->isChecked();
    settings.dailyRequestLimit = *requests;
    settings.dailyTokenLimit = *tokens;
    // The document keeps placeholders only; live keys stay in this computer's secret store.
    const std::optional<QString> school = user->role == auth::UserRole::superAdmin
                                              ? std::nullopt
                                              : std::optional<QString>(user->schoolId.value_or(QString()));
    m_saving = true;
    m_save->setText(QStringLiteral("Saving…"));
    m_save->setEnabled(false);
    auto repository = m_container.read(aiSettingsRepositoryProvider);
    // Copied because the callback replaces m_opened later; no value means the stored settings had
    // not arrived and the form was laid over the defaults.
    const std::optional<AiSettings> opened = m_opened ? std::optional(*m_opened) : std::nullopt;
    // A super admin saves with no school, a school admin with the account's own school id, which
    // is an empty string when the account has none.
    fireAndForget(repository->save(settings, school, user->uid, opened), QStringLiteral("ai-settings"), this,
                  [this, settings](const Result<void> &r) {
                      m_saving = false;
                      // After a successful save the saved values become the new baseline for the
                      // next one. After a failure the old baseline stays, so the same edits still
                      // count as changes when the user tries again.
                      if (r) {
                          m_opened = std::make_unique<AiSettings>(settings);
                      }
                      m_save->setText(QStringLiteral("Save"));
                      m_save->setEnabled(true);
                      say(r ? QStringLiteral("AI settings saved") : r.error().message(), !r);
                  });
}

// ---------------------------------------------------------------------------------------------------------

AiPromptsScreen::AiPromptsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("aiPromptsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Prompts"));
    m_model = new KitTableModel({KitColumn {QStringLiteral("Prompt"), Qt::AlignLeft | Qt::AlignVCenter, {}, {}},
                                 KitColumn {QStringLiteral("Details"), Qt::AlignLeft | Qt::AlignVCenter, {}, {}},
                                 KitColumn {QStringLiteral("Status"), Qt::AlignLeft | Qt::AlignVCenter, {},
                                            [](const QVariant &v) -> std::optional<theme::Accent> {
                                                // Compares with the exact word that show() writes,
                                                // so both places must change together; any other
                                                // text is grey.
                                                return v.toString() == QLatin1String("Active")
                                                           ? std::optional(theme::Accent::green)
                                                           : std::optional(theme::Accent::grey);
                                            }}},
                                this);
    m_list = new DataList(frame);
    m_list->setObjectName(QStringLiteral("aiPromptList"));
    m_list->setModel(m_model);
    m_list->setColumnWidth(0, 220);
    m_list->setColumnWidth(1, 520);
    m_list->setEmptyState(presentation::icons::kEditNote, QStringLiteral("No prompts"), QString());
    m_list->setLoading();
    frame->setBody(m_list);
    QPointer<AiPromptsScreen> self(this);
    m_subscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        aiPromptsStreamProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<AiPromptRecord>> &state) {
            if (!self) {
                return;
            }
            // An error or value that belongs to a reload still in progress is skipped, so the list
            // keeps its present content until the reload settles.
            if (state.hasError() && !state.isLoading()) {
                self->m_list->setError(state.error()->message());
            } else if (state.hasValue() && !state.isLoading()) {
                // An empty result is replaced by the built-in seeds, so what the list shows need
                // not be stored records.
                self->show(state.valueOrPrevious()->empty() ? DefaultCampusSagePrompts::seeds() : *state.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
}

AiPromptsScreen::~AiPromptsScreen() = default;

// Gives the scope, version and optional role and school, then a line break and the body cut to 60
// characters. Version 3 of a "global" prompt for role "teacher" starts with "global · v3 ·
// role=teacher"; an 80-character body ends after its 60th character with an ellipsis, and one of
// exactly 60 is left whole.
QString AiPromptsScreen::detailText(const AiPromptRecord &record)
{
    QString text = record.scope + QStringLiteral(" · v") + QString::number(record.version);
    if (record.role && !record.role->isEmpty()) {
        text += QStringLiteral(" · role=") + *record.role;
    }
    if (record.schoolId && !record.schoolId->isEmpty()) {
        text += QStringLiteral(" · school=") + *record.schoolId;
    }
    const QString body = record.body.size() > 60 ? record.body.left(60) + QStringLiteral("…") : record.body;
    return text + QStringLiteral("\n") + body;
}

void AiPromptsScreen::show(const std::vector<AiPromptRecord> &records)
{
    QList<QVariantList> rows;
    for (const AiPromptRecord &r : records) {
        QString detail = detailText(r);
        // The details are meant to stay on one line, so the break from detailText() and any breaks
        // inside the body become dashes.
        detail.replace(QLatin1Char('\n'), QStringLiteral(" — "));
        rows.push_back({r.title.isEmpty() ? r.key : r.title, detail,
                        r.active ? QStringLiteral("Active") : QStringLiteral("Inactive")});
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
}

QStringList AiPromptsScreen::rowTitles() const
{
    QStringList titles;
    for (const QVariantList &row : m_model->rows()) {
        titles << row.front().toString();
    }
    return titles;
}

// ---------------------------------------------------------------------------------------------------------

AiUsageScreen::AiUsageScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("aiUsageScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Usage"));
    // Refresh renews only the summary cards; the event list follows its own subscription.
    frame->setRefreshAction([this] { m_container.invalidate(aiUsageSummaryProvider); });
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    m_cards = new QWidget(content);
    m_cards->setObjectName(QStringLiteral("usageCards"));
    // The layout attaches itself to m_cards through its parent argument; showSummary() fetches it
    // back from there and casts it to FlowLayout, so the type here must not change alone.
    new presentation::FlowLayout(m_cards, 12, 12);
    column->addWidget(m_cards);
    auto *recent = new QLabel(QStringLiteral("Recent events"), content);
    recent->setStyleSheet(QStringLiteral("font-weight:600;font-size:15px;"));
    column->addWidget(recent);
    m_model = new KitTableModel({KitColumn {QStringLiteral("Event"), Qt::AlignLeft | Qt::AlignVCenter, {}, {}},
                                 KitColumn {QStringLiteral("Details"), Qt::AlignLeft | Qt::AlignVCenter, {},
                                            [](const QVariant &v) -> std::optional<theme::Accent> {
                                                // eventLine() writes " ERR " ahead of the error
                                                // text, and this match on the finished string
                                                // colours the cell red. Changing that marker there
                                                // would silently lose the colour.
                                                return v.toString().contains(QLatin1String(" ERR "))
                                                           || v.toString().endsWith(QLatin1String(" ERR"))
                                                           ? std::optional(theme::Accent::red)
                                                           : std::nullopt;
                                            }}},
                                this);
    m_list = new DataList(content);
    m_list->setObjectName(QStringLiteral("aiUsageList"));
    m_list->setModel(m_model);
    m_list->setColumnWidth(0, 280);
    m_list->setEmptyState(presentation::icons::kQueryStats, QStringLiteral("No usage events yet"),
                          QStringLiteral("Send a Campus Sage message or generate content."));
    m_list->setLoading();
    column->addWidget(m_list, 1);
    frame->setBody(content);

    QPointer<AiUsageScreen> self(this);
    m_summarySubscription = std::make_unique<providers::ProviderSubscription>(m_container.listen(
        aiUsageSummaryProvider,
        [self](const auto &, const providers::AsyncValue<Json> &state) {
            // isLoading is not checked here, unlike in the other two screens, so the earlier
            // figures stay visible during a refresh. A state without a value leaves the cards as
            // they are.
            if (self && state.hasValue()) {
                self->showSummary(QString::fromStdString(json::dumpText(*state.valueOrPrevious())));
            }
        },
        providers::ListenOptions {true}));
    subscribeEvents();
}

AiUsageScreen::~AiUsageScreen() = default;

void AiUsageScreen::subscribeEvents()
{
    const auto user = signedIn(m_container);
    if (!user) {
        m_list->setError(QStringLiteral("Not signed in"));
        return;
    }
    QPointer<AiUsageScreen> self(this);
    // An empty school id is treated like a missing one, so watch() receives either a non-empty id
    // or no value.
    const std::optional<QString> school = user->schoolId && !user->schoolId->isEmpty() ? user->schoolId : std::nullopt;
    m_events = m_container.read(aiUsageAnalyticsServiceProvider)
                   ->watch(school)
                   .listen(
                       [self](const std::vector<AiUsageEvent> &events) {
                           if (self) {
                               self->showEvents(events);
                           }
                       },
                       [self](const providers::AsyncError &error) {
                           if (self) {
                               self->m_list->setError(error.message());
                           }
                       });
}

// Takes the summary as JSON text and rebuilds the cards from scratch. Text that does not parse is
// read as an empty object, which gives six cards with zeros and no provider cards.
void AiUsageScreen::showSummary(const QString &text)
{
    const Json summary = json::parseText(text.toStdString()).value_or(Json::object());
    auto *flow = static_cast<presentation::FlowLayout *>(m_cards->layout());
    // The card is deleted along with its layout item, since deleting the item alone would leave
    // the widget on m_cards.
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A missing or non-numeric entry reads "0". Integers are printed as 64-bit whole numbers, so a
    // token count does not pass through a double and lose digits.
    auto number = [&summary](const char *key) -> QString {
        const auto it = summary.find(key);
        if (it == summary.end() || !it->is_number()) {
            return QStringLiteral("0");
        }
        return it->is_number_integer() ? QString::number(it->get<qint64>()) : doubleToText(it->get<double>());
    };
    std::vector<std::pair<QString, QString>> cards {
        {number("requests"), QStringLiteral("Requests")},
        {number("tokens"), QStringLiteral("Tokens")},
        {number("avgLatencyMs") + QStringLiteral(" ms"), QStringLiteral("Avg latency")},
        {number("errors"), QStringLiteral("Errors")},
        {QStringLiteral("$") + number("estimatedCostUsd"), QStringLiteral("Est. cost (USD)")},
        {number("simulatedCount"), QStringLiteral("Simulated")},
    };
    // Adds one further card per provider after the fixed ones; a count that is not an integer
    // shows as 0.
    if (const auto it = summary.find("byProvider"); it != summary.end() && it->is_object()) {
        for (const auto &[name, count] : it->items()) {
            cards.emplace_back(count.is_number_integer() ? QString::number(count.get<qint64>()) : QStringLiteral("0"),
                               QStringLiteral("Provider ") + QString::fromStdString(name));
        }
    }
    for (const auto &[value, label] : cards) {
        auto *card = new presentation::VeltraCard(m_cards);
        card->setObjectName(QStringLiteral("usageCard"));
        card->setFixedWidth(150);
        card->setPadding(12);
        auto *v = new QVBoxLayout(card->body());
        auto *valueLabel = new QLabel(value, card->body());
        valueLabel->setObjectName(QStringLiteral("usageValue"));
        valueLabel->setStyleSheet(QStringLiteral("font-weight:700;font-size:18px;"));
        auto *labelLabel = new QLabel(label, card->body());
        labelLabel->setObjectName(QStringLiteral("usageLabel"));
        v->addWidget(valueLabel);
        v->addWidget(labelLabel);
        flow->addWidget(card);
    }
}

QString AiUsageScreen::eventTitle(const AiUsageEvent &event)
{
    return event.providerId + QStringLiteral(" · ") + event.model + QStringLiteral(" · ") + event.feature;
}

// A successful simulated call by "u1" with 120 prompt and 30 completion tokens, 420 ms, no school
// and no cost reads "user=u1 school=— tokens=150 latency=420ms cost=$0.0000 SIM ok". A failed call
// ends in "ERR " and the error text instead of "ok".
QString AiUsageScreen::eventLine(const AiUsageEvent &event)
{
    const QString school = event.schoolId && !event.schoolId->isEmpty() ? *event.schoolId : QStringLiteral("—");
    // The first token count is widened to 64 bits before the addition, so two large counts cannot
    // overflow an int.
    return QStringLiteral("user=") + event.userId + QStringLiteral(" school=") + school + QStringLiteral(" tokens=")
        + QString::number(qint64(event.promptTokens) + event.completionTokens) + QStringLiteral(" latency=")
        + QString::number(event.latencyMs) + QStringLiteral("ms cost=$") + toFixedText(event.estimatedCostUsd, 4)
        + QStringLiteral(" ") + (event.simulated ? QStringLiteral("SIM ") : QString())
        + (event.success ? QStringLiteral("ok") : QStringLiteral("ERR ") + event.error.value_or(QString()));
}

void AiUsageScreen::showEvents(const std::vector<AiUsageEvent> &events)
{
    QList<QVariantList> rows;
    for (const AiUsageEvent &e : events) {
        rows.push_back({eventTitle(e), eventLine(e)});
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
}

// Gives texts such as "Requests=12", found by object name. The two labels are used without a null
// check, so a card must hold both, as showSummary() builds them.
QStringList AiUsageScreen::cardTexts() const
{
    QStringList texts;
    for (const QObject *card : m_cards->findChildren<QObject *>(QStringLiteral("usageCard"))) {
        const auto *value = card->findChild<QLabel *>(QStringLiteral("usageValue"));
        const auto *label = card->findChild<QLabel *>(QStringLiteral("usageLabel"));
        texts << label->text() + QStringLiteral("=") + value->text();
    }
    return texts;
}

// Column 1 is the eventLine() text; the titles in column 0 are left out.
QStringList AiUsageScreen::eventLines() const
{
    QStringList lines;
    for (const QVariantList &row : m_model->rows()) {
        lines << row.at(1).toString();
    }
    return lines;
}

} // namespace veltra::ai
