#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <deque>

namespace veltra::platform {

// Crash reports: errors recorded with their stack and the recent log lines, one JSON object per line in
// "telemetry/crash_reports.jsonl". Secrets in the texts (key, token, secret and password parameters,
// bearer tokens) are masked before anything is written.
class CrashReports
{
public:
    virtual ~CrashReports() = default;

    virtual QCoro::Task<PlatformResult<void>> setCollectionEnabled(bool enabled) = 0;
    virtual bool isCollectionEnabled() const = 0;
    // With collection switched off nothing is written.
    virtual QCoro::Task<PlatformResult<void>> recordError(QString error, QString stackTrace, bool fatal = false,
                                                          QString reason = {}) = 0;
    // A line kept with the next report (the latest 64).
    virtual QCoro::Task<PlatformResult<void>> log(QString message) = 0;
};

// Usage events, one JSON object per line in "telemetry/analytics.jsonl". Event names: 1 to 40 letters,
// digits and underscores, starting with a letter, not starting with "firebase_", "google_" or "ga_";
// others fail with "invalid-argument". Parameters whose names suggest a secret are masked.
class Analytics
{
public:
    virtual ~Analytics() = default;

    virtual QCoro::Task<PlatformResult<void>> setCollectionEnabled(bool enabled) = 0;
    virtual bool isCollectionEnabled() const = 0;
    virtual QCoro::Task<PlatformResult<void>> logEvent(QString name, Json parameters) = 0;
};

// App attestation: the activation of this installation, recorded in "telemetry/app_check.jsonl".
class AppAttestation
{
public:
    virtual ~AppAttestation() = default;

    virtual QCoro::Task<PlatformResult<void>> activate(QString provider = QStringLiteral("embedded")) = 0;
    virtual bool isActivated() const = 0;
};

// The JSON-lines implementations. `folder` empty: BackendFolders::telemetryFolder().
class JsonLinesCrashReports : public CrashReports
{
public:
    static constexpr int kKeptLogLines = 64;
    explicit JsonLinesCrashReports(QString folder = {});

    QCoro::Task<PlatformResult<void>> setCollectionEnabled(bool enabled) override;
    bool isCollectionEnabled() const override { return m_enabled; }
    QCoro::Task<PlatformResult<void>> recordError(QString error, QString stackTrace, bool fatal = false,
                                                  QString reason = {}) override;
    QCoro::Task<PlatformResult<void>> log(QString message) override;

    QString filePath() const;

private:
    QString m_folder;
    bool m_enabled = true;
    std::deque<QString> m_logLines;
};

class JsonLinesAnalytics : public Analytics
{
public:
    explicit JsonLinesAnalytics(QString folder = {});

    static bool isValidEventName(const QString &name);

    QCoro::Task<PlatformResult<void>> setCollectionEnabled(bool enabled) override;
    bool isCollectionEnabled() const override { return m_enabled; }
    QCoro::Task<PlatformResult<void>> logEvent(QString name, Json parameters) override;

    QString filePath() const;

private:
    QString m_folder;
    bool m_enabled = true;
};

class JsonLinesAppAttestation : public AppAttestation
{
public:
    explicit JsonLinesAppAttestation(QString folder = {});

    QCoro::Task<PlatformResult<void>> activate(QString provider = QStringLiteral("embedded")) override;
    bool isActivated() const override { return m_activated; }

    QString filePath() const;

private:
    QString m_folder;
    bool m_activated = false;
};

// Masks secrets in free text: values of query or key-value parameters named like key, token, secret,
// password, code or signature, and bearer tokens.
QString scrubSecrets(const QString &text);

} // namespace veltra::platform
