#pragma once

#include <QWidget>

namespace veltra::providers {
class ProviderContainer;
}

namespace veltra::auth {

// "Access Denied", with a way back to the user's landing location (or the sign-in screen).
class UnauthorizedScreen : public QWidget
{
    Q_OBJECT
public:
    explicit UnauthorizedScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

signals:
    void navigateRequested(const QString &location);
};

} // namespace veltra::auth
