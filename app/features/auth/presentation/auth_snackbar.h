#pragma once

#include <QLabel>

namespace veltra::auth {

// The floating message line of the sign-in screens (object name "snackbar"): shown with its colour for a
// few seconds, then hidden.
class AuthSnackbar : public QLabel
{
    Q_OBJECT
public:
    explicit AuthSnackbar(QWidget *parent = nullptr);

    static constexpr const char *kRed = "#EF4444";
    static constexpr const char *kGreen = "#22C55E";

    void showMessage(const QString &text, const char *colour, int milliseconds);

private:
    int m_generation = 0;
};

} // namespace veltra::auth
