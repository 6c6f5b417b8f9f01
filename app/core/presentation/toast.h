#pragma once

// A short message floating at the bottom of the window, gone after a few seconds.
//
//     Toast::show(this, "Student saved", ToastKind::success);
//     Toast::show(this, "Could not reach the server", ToastKind::error, 6000, "Retry", [this] { reload(); });
//
// A new toast replaces the one showing in the same window.

#include <QFrame>

#include <functional>

class QLabel;
class QTimer;

namespace veltra::presentation {

enum class ToastKind { info, success, error };

class Toast : public QFrame
{
    Q_OBJECT
public:
    static Toast *show(QWidget *anchor, const QString &text, ToastKind kind = ToastKind::info, int durationMs = 4000,
                       const QString &actionLabel = {}, std::function<void()> onAction = {});

    QString text() const;
    ToastKind kind() const { return m_kind; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Toast(QWidget *window, const QString &text, ToastKind kind);
    void place();

    QLabel *m_text;
    ToastKind m_kind;
    QTimer *m_timer;
};

} // namespace veltra::presentation
