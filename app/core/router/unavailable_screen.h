#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

namespace veltra::router {

// The page of a route whose screen is not built yet: titled with the screen's name, it says that the screen
// is not available yet and lists the arguments the route would hand the screen. Its object name is the
// screen's class name.
class UnavailableScreen : public QWidget
{
    Q_OBJECT
public:
    using Arguments = std::vector<std::pair<QString, QString>>;

    explicit UnavailableScreen(const QString &screenClass, Arguments arguments = {}, QWidget *parent = nullptr);

    const QString &screenClass() const { return m_screenClass; }
    // "StudentListScreen" -> "Student List".
    static QString titleFor(const QString &screenClass);
    const Arguments &arguments() const { return m_arguments; }
    // The value of one argument, or a null text when the route gave none of that name.
    QString argument(const QString &name) const;

private:
    QString m_screenClass;
    Arguments m_arguments;
};

// The page of a location that no route matches: "Page not found", the location, and the ways on ("Home"
// to the splash screen, "Login").
class RouteErrorPage : public QWidget
{
    Q_OBJECT
public:
    explicit RouteErrorPage(const QString &location, QWidget *parent = nullptr);

signals:
    void navigateRequested(const QString &location);
};

// The page shown in place of a screen whose building failed: an amber warning, "This component could not be
// loaded." and the error's text (at most five lines).
class ErrorWidgetPage : public QWidget
{
    Q_OBJECT
public:
    explicit ErrorWidgetPage(const QString &error, QWidget *parent = nullptr);
};

} // namespace veltra::router
