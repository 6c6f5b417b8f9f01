#pragma once

#include <QWidget>

namespace veltra::auth {

// Shown while the session is restored: the logo and a progress indicator on gold.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace veltra::auth
