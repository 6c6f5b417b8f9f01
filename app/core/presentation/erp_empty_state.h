#pragma once

// Panels for "nothing here" and "that failed".
//
//     auto *empty = new ErpEmptyState(icons::kInbox, "No students yet", "Add the first student.", parent);
//     empty->setAction("Add student", [this] { ... });      // gold button with a plus icon
//
//     auto *failed = new ErpAsyncError(errorText, [this] { reload(); }, parent);  // "Retry" button
//
// ErpAsyncError picks title, message and icon from the error's text: permission problems, network
// problems, or the text itself.

#include "core/presentation/kit_icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltra::presentation {

class ErpEmptyState : public QWidget
{
    Q_OBJECT
public:
    ErpEmptyState(IconGlyph icon, const QString &title, const QString &message, QWidget *parent = nullptr);

    void setIcon(IconGlyph icon);
    void setTitle(const QString &title);
    void setMessage(const QString &message);
    // A gold button with a plus icon under the message.
    void setAction(const QString &label, std::function<void()> onAction);
    // Any widget under the message instead of the default button.
    void setActionWidget(QWidget *action);

    QString title() const;
    QString message() const;
    IconGlyph icon() const { return m_icon; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void fitMessageWidth();
    void refreshColors();

    IconGlyph m_icon;
    QLabel *m_iconLabel;
    QLabel *m_title;
    QLabel *m_message;
    QVBoxLayout *m_actionSlot;
    QWidget *m_action = nullptr;
};

class ErpAsyncError : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { permission, network, other };

    ErpAsyncError(const QString &error, std::function<void()> onRetry, QWidget *parent = nullptr,
                  const QString &title = {});

    void setError(const QString &error, const QString &title = {});
    ErpEmptyState *panel() const { return m_panel; }
    QPushButton *retryButton() const { return m_retry; }

    // The kind of an error text (the tests are case-sensitive).
    static Kind classify(const QString &error);
    static QString titleFor(const QString &error);
    static QString messageFor(const QString &error);

signals:
    void retryRequested();

private:
    ErpEmptyState *m_panel;
    QPushButton *m_retry;
    std::function<void()> m_onRetry;
};

} // namespace veltra::presentation
