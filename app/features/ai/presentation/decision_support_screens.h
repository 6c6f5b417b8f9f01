#pragma once

#include "features/ai/presentation/ai_screens.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QButtonGroup;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers

namespace veltra::ai {

struct AiAdvisoryItem;
struct AiDecisionSupportSnapshot;

// One advisory item as a card: highlighted for elevated and critical levels.
QWidget *makeAdvisoryCard(const AiAdvisoryItem &item, const AiGo &go, QWidget *parent);

// The school's advisories by tab, its period summaries and the natural-language question panel.
class AiDecisionSupportScreen : public QWidget
{
    Q_OBJECT
public:
    static const QStringList &tabs();

    AiDecisionSupportScreen(providers::ProviderContainer &container, AiGo go, QWidget *parent = nullptr);
    ~AiDecisionSupportScreen() override;

    void selectTab(int tab);
    int selectedTab() const { return m_tab; }
    void refresh();
    void ask(const QString &question);
    QString headerText() const;
    // The texts of the tab's body (titles, headings, lines), in order; highlighted cards marked "[!] ".
    QStringList bodyTexts() const;
    bool isLoaded() const { return m_snapshot != nullptr; }

private:
    void showSnapshot();
    void showState(const QString &text);

    providers::ProviderContainer &m_container;
    AiGo m_go;
    std::unique_ptr<providers::ProviderSubscription> m_schoolName;
    std::unique_ptr<providers::ProviderSubscription> m_subscription;
    std::unique_ptr<AiDecisionSupportSnapshot> m_snapshot;
    std::unique_ptr<AiAdvisoryItem> m_answer;
    QString m_question;
    int m_tab = 0;
    QLabel *m_header;
    QButtonGroup *m_chips;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
};

// The six predictions of the school, each with its signals, next steps and module.
class AiAnalyticsScreen : public QWidget
{
    Q_OBJECT
public:
    AiAnalyticsScreen(providers::ProviderContainer &container, AiGo go, QWidget *parent = nullptr);
    ~AiAnalyticsScreen() override;

    QStringList bodyTexts() const;
    bool isLoaded() const { return m_loaded; }

private:
    void show(const AiDecisionSupportSnapshot &snapshot);
    void showState(const QString &text);

    providers::ProviderContainer &m_container;
    AiGo m_go;
    std::unique_ptr<providers::ProviderSubscription> m_subscription;
    bool m_loaded = false;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
};

} // namespace veltra::ai
