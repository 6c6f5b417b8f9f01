#pragma once

#include "core/providers/stream.h"
#include "features/ai/presentation/ai_screens_fwd.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace veltra::ai {

struct AiPromptRecord;
struct AiSettings;
struct AiUsageEvent;

// The school's assistant configuration. Keys are never part of it: each keyed provider shows whether a key
// is set on this computer, and an administrator stores or removes it in the local secret store.
class AiSettingsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AiSettingsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AiSettingsScreen() override;

    void save();
    void storeKey(const QString &referenceName, const QString &key);
    void removeKey(const QString &referenceName);
    // The provider entries as shown, in registration order.
    QStringList providerLabels() const;
    // "Key set on this computer" or "No key: set secrets/<name>", per keyed provider.
    QString keyStatus(const QString &referenceName) const;
    QString fieldError(const QString &field) const;
    QString lastMessage() const { return m_message; }
    bool isSaving() const { return m_saving; }
    bool isFilled() const { return m_filled; }

private:
    void fill(const AiSettings &settings);
    void refreshProviders();
    void refreshKeys();
    bool isAdmin() const;
    void say(const QString &message, bool error);

    providers::ProviderContainer &m_container;
    std::unique_ptr<providers::ProviderSubscription> m_settingsSubscription;
    std::unique_ptr<providers::ProviderSubscription> m_registrySubscription;
    bool m_filled = false;
    // The settings the form was filled from, then as last saved here.
    std::unique_ptr<AiSettings> m_opened;
    bool m_saving = false;
    QString m_message;
    QComboBox *m_provider;
    QLineEdit *m_model;
    QLabel *m_temperatureLabel;
    QSlider *m_temperature;
    QLineEdit *m_maxTokens;
    QLabel *m_maxTokensError;
    QCheckBox *m_streaming;
    QCheckBox *m_safety;
    QCheckBox *m_logging;
    QLineEdit *m_requestLimit;
    QLabel *m_requestLimitError;
    QLineEdit *m_tokenLimit;
    QLabel *m_tokenLimitError;
    QVBoxLayout *m_keys;
    QPushButton *m_save;
};

// The prompt records visible to the school (or the built-in ones), read-only.
class AiPromptsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AiPromptsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AiPromptsScreen() override;

    // The second line of a row: scope, version, role, school, then the body cut to 60 characters.
    static QString detailText(const AiPromptRecord &record);
    QStringList rowTitles() const;

private:
    void show(const std::vector<AiPromptRecord> &records);

    providers::ProviderContainer &m_container;
    std::unique_ptr<providers::ProviderSubscription> m_subscription;
    presentation::KitTableModel *m_model;
    presentation::DataList *m_list;
};

// Usage figures of the school and its latest events.
class AiUsageScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AiUsageScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AiUsageScreen() override;

    static QString eventTitle(const AiUsageEvent &event);
    static QString eventLine(const AiUsageEvent &event);
    QStringList cardTexts() const;
    QStringList eventLines() const;

private:
    void showSummary(const QString &json);
    void showEvents(const std::vector<AiUsageEvent> &events);
    void subscribeEvents();

    providers::ProviderContainer &m_container;
    std::unique_ptr<providers::ProviderSubscription> m_summarySubscription;
    providers::StreamSubscription m_events;
    QWidget *m_cards;
    presentation::KitTableModel *m_model;
    presentation::DataList *m_list;
};

} // namespace veltra::ai
