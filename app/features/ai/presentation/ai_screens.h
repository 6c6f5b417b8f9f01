#pragma once

#include "core/providers/stream.h"
#include "veltra/platform/printing.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::ai {

enum class AiContentType;
struct NlSearchResult;

using AiGo = std::function<void(const QString &location)>;

// The launcher of every assistant screen: three sections of cards.
class AiDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    struct Card
    {
        const char *section;
        const char *title;
        const char *route;
    };
    static const std::vector<Card> &cards();

    explicit AiDashboardScreen(AiGo go, QWidget *parent = nullptr);
};

// Writes a school text (homework, circular, ...) with the school's model; the text streams in and can be
// copied or printed.
class AiGeneratorScreen : public QWidget
{
    Q_OBJECT
public:
    AiGeneratorScreen(providers::ProviderContainer &container, const QString &type, QWidget *parent = nullptr);
    ~AiGeneratorScreen() override;

    AiContentType contentType() const;
    QString output() const { return m_output; }
    QString errorText() const { return m_error; }
    bool isGenerating() const { return m_generating; }
    void generate();
    void copy();
    // The document "PDF / Print" hands to the printer: the type's label, then the text.
    platform::PrintDocument printDocument() const;

private:
    void refresh();

    providers::ProviderContainer &m_container;
    providers::StreamSubscription m_run;
    bool m_generating = false;
    QString m_output;
    QString m_error;
    QComboBox *m_type;
    QLineEdit *m_class;
    QLineEdit *m_subject;
    QLineEdit *m_audience;
    QPlainTextEdit *m_request;
    QStackedWidget *m_outputStack;
    QLabel *m_outputText;
    QLabel *m_errorLabel;
    QPushButton *m_retry;
};

// One executive report over the school's figures for a chosen area and period.
class AiReportsScreen : public QWidget
{
    Q_OBJECT
public:
    static const QStringList &periods();

    explicit AiReportsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

    void generate();
    void setPeriod(const QString &period);
    QString reportText() const { return m_text; }
    QString errorText() const { return m_error; }
    bool isLoading() const { return m_loading; }

private:
    void refresh();

    providers::ProviderContainer &m_container;
    bool m_loading = false;
    QString m_text;
    QString m_error;
    QComboBox *m_type;
    QComboBox *m_period;
    QStackedWidget *m_stack;
    QLabel *m_report;
    QLabel *m_errorLabel;
};

// A plain-English question turned into a module, its filters and the school's own matching rows.
class AiNlSearchScreen : public QWidget
{
    Q_OBJECT
public:
    static const QStringList &examples();

    AiNlSearchScreen(providers::ProviderContainer &container, AiGo go, QWidget *parent = nullptr);
    ~AiNlSearchScreen() override;

    void search();
    void setQuery(const QString &query);
    // The result card's texts: heading, confidence line and explanation, filters, preview rows.
    QString headingText() const;
    QString confidenceText() const;
    QString filtersText() const;
    QStringList rowTexts() const;
    QString errorText() const { return m_error; }
    void showResult(const NlSearchResult &result);

private:
    providers::ProviderContainer &m_container;
    AiGo m_go;
    std::unique_ptr<NlSearchResult> m_result;
    QString m_error;
    QLineEdit *m_query;
    QWidget *m_card;
    QLabel *m_heading;
    QLabel *m_confidence;
    QLabel *m_filters;
    QVBoxLayout *m_rows;
    QLabel *m_errorLabel;
    QPushButton *m_retry;
};

} // namespace veltra::ai
