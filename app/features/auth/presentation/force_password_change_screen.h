#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

namespace veltra::providers {
class ProviderContainer;
}
namespace veltra::presentation {
class VeltraPrimaryButton;
}

namespace veltra::auth {

class AuthPasswordField;

// Forces a new password on an account provisioned with a temporary one.
class ForcePasswordChangeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ForcePasswordChangeScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

    static constexpr int kUpdateLimitMs = 20000;

    // The "Save and continue" action.
    void submit();
    bool isSubmitting() const { return m_submitting; }

signals:
    void navigateRequested(const QString &location);

private:
    QCoro::Task<> save(QString password);
    void setSubmitting(bool submitting);

    providers::ProviderContainer &m_container;
    AuthPasswordField *m_newPassword = nullptr;
    AuthPasswordField *m_confirm = nullptr;
    presentation::VeltraPrimaryButton *m_save = nullptr;
    bool m_submitting = false;
};

} // namespace veltra::auth
