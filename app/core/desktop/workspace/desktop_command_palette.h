#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltra::desktop {

class DesktopPreferences;

struct DesktopCommand
{
    QString id;
    QString title;
    QString category;
    QStringList keywords;
    std::function<void()> action;
};

// The registry of named commands: scored search, execution by id, and the palette's open state.
class DesktopCommandPalette : public QObject
{
    Q_OBJECT
public:
    explicit DesktopCommandPalette(QObject *parent = nullptr);

    void registerDefaults();
    void open();
    void close();
    void toggle();
    bool isOpen() const { return m_open; }
    const QString &query() const { return m_query; }
    // The text typed into the palette.
    void setQuery(const QString &query);

    std::vector<DesktopCommand> search(const QString &query) const;
    // Score of one command for a query already trimmed and in lower case.
    static int score(const DesktopCommand &command, const QString &q);
    bool execute(const QString &id);
    bool executeAt(int index);

    // Stores the command under its id, replacing one of the same id in place.
    void put(DesktopCommand command);
    std::optional<DesktopCommand> command(const QString &id) const;
    std::vector<DesktopCommand> commands() const;
    std::vector<QString> ids() const { return m_order; }

Q_SIGNALS:
    void visibilityChanged(bool open);
    void queryChanged(const QString &query);
    void executed(const QString &id);

private:
    std::vector<QString> m_order;
    std::map<QString, DesktopCommand> m_commands;
    bool m_open = false;
    QString m_query;
};

struct DesktopShortcutBinding
{
    QString id;
    QString label;
    QString accelerator;
    int key = 0; // Qt::Key
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    std::function<void()> onActivate;
};

// The keyboard bindings (21 defaults with the user's accelerator overrides) and their handlers.
class DesktopShortcutEngine
{
public:
    explicit DesktopShortcutEngine(std::shared_ptr<DesktopPreferences> preferences);

    QCoro::Task<> registerDefaults();
    void registerBinding(DesktopShortcutBinding binding);
    void bindHandler(const QString &id, std::function<void()> handler);
    std::optional<DesktopShortcutBinding> binding(const QString &id) const;
    std::vector<DesktopShortcutBinding> bindings() const;

private:
    std::shared_ptr<DesktopPreferences> m_preferences;
    std::vector<QString> m_order;
    std::map<QString, DesktopShortcutBinding> m_bindings;
};

} // namespace veltra::desktop
