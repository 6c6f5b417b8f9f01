/*
 * Runs one administration command against a back end, after checking its whole command line.
 * runBackendConsole hands the parsed arguments to the command's factory, which checks its fields
 * and returns a ConsoleAction holding the checked values. Problems from the parse, the factories
 * and the --backend checks gather in one list, and the action runs only when that list is empty. A
 * ConsoleTarget then tells the action whether to work on a database of this machine or through a
 * signed-in server. The exit code is 0 for success or help, 1 for a failed sign-in or action, and
 * 2 for a refused command line.
 */
#include "backend_console.h"

#include "store/pg_account_store.h"
#include "store/pg_document_store.h"
#include "ledger_balances_command.h"
#include "remote_console.h"

#include "veltra/foundation/deployment_settings.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"
#include "veltra/platform/proved_address_repair.h"
#include "veltra/platform/remote_backend.h"
#include "veltra/foundation/number_text.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <sodium.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <termios.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <map>
#include <memory>

namespace veltra::tools {

namespace {

// "1 account", "2 accounts": a count with its noun in the number it takes.
QString consoleCount(qint64 count, const char *one, const char *many)
{
    // Only exactly one takes the singular, so an empty list reads "0 accounts".
    return QString::number(count) + QLatin1Char(' ') + QString::fromLatin1(count == 1 ? one : many);
}

using platform::IdentityAdmin;


// The command line as parse split it. Values are kept as typed, and consoleOption trims them on
// reading.
struct Arguments
{
    QString command;
    // Keyed by the option's name without its dashes: "--school-id X" is stored under "school-id".
    std::map<QString, QString> options;
    QStringList positional;
    bool passwordFromStdin = false;
    // create-school: leave the school out of the public directory that sign-up lists.
    bool unlisted = false;
};

// Options that take a value, and the commands that accept each (every command accepts --database).
const std::map<QString, QStringList> &consoleValueOptions()
{
    // An empty list means that any command may take the option. parse refuses a name that has no
    // entry here as unknown, so a new option with a value needs a line in this table besides the
    // factory that reads it.
    static const std::map<QString, QStringList> options = {
        {QStringLiteral("database"), {}},
        {QStringLiteral("backend"), {}},
        {QStringLiteral("operator-email"), {}},
        {QStringLiteral("email"),
         {QStringLiteral("create-superadmin"), QStringLiteral("disable"), QStringLiteral("enable"),
          QStringLiteral("reset-password"), QStringLiteral("directory-add")}},
        {QStringLiteral("first-name"), {QStringLiteral("create-superadmin")}},
        {QStringLiteral("last-name"), {QStringLiteral("create-superadmin")}},
        {QStringLiteral("code"), {QStringLiteral("create-school"), QStringLiteral("directory-add")}},
        {QStringLiteral("name"), {QStringLiteral("create-school"), QStringLiteral("directory-add")}},
        {QStringLiteral("school-id"), {QStringLiteral("directory-add"), QStringLiteral("rebuild-ledger-balances")}},
        {QStringLiteral("tenant-id"), {QStringLiteral("directory-add")}},
        {QStringLiteral("tenant-status"), {QStringLiteral("directory-add")}},
        {QStringLiteral("branch"), {QStringLiteral("directory-add")}},
        {QStringLiteral("city"), {QStringLiteral("directory-add")}},
        {QStringLiteral("admin-email"), {QStringLiteral("create-school")}},
        {QStringLiteral("admin-first-name"), {QStringLiteral("create-school")}},
        {QStringLiteral("admin-last-name"), {QStringLiteral("create-school")}},
    };
    return options;
}

// The commands whose factories call ConsoleChecks::password. One that calls it without being
// listed here would have --password-stdin refused by parse.
const QStringList &consolePasswordCommands()
{
    static const QStringList commands = {QStringLiteral("create-superadmin"), QStringLiteral("reset-password"),
                                         QStringLiteral("create-school")};
    return commands;
}

// Every command with its synopsis, in the order of the usage text.
const std::vector<std::pair<QString, QString>> &consoleSynopses()
{
    // This table is also the list of known commands: consoleCommands takes its names from here. A
    // command that runBackendConsole handles but that has no line here is refused as unknown.
    static const std::vector<std::pair<QString, QString>> synopses = {
        {QStringLiteral("create-superadmin"), QStringLiteral("--email E [--first-name F] [--last-name L] [--password-stdin]")},
        {QStringLiteral("create-school"),
         QStringLiteral("--code C --name N --admin-email E [--admin-first-name F] [--admin-last-name L] [--unlisted] "
                        "[--password-stdin]")},
        {QStringLiteral("directory-add"),
         QStringLiteral("--code C --name N [--school-id ID] [--tenant-id T] [--tenant-status S] [--branch B] [--city C] "
                        "[--email E]")},
        {QStringLiteral("list-accounts"), QString()},
        {QStringLiteral("disable"), QStringLiteral("--email E")},
        {QStringLiteral("enable"), QStringLiteral("--email E")},
        {QStringLiteral("reset-password"), QStringLiteral("--email E [--password-stdin]")},
        {QStringLiteral("reset-requests"), QString()},
        {QStringLiteral("pending-codes"), QString()},
        {QStringLiteral("dump"), QStringLiteral("COLLECTION...")},
        {QStringLiteral("rebuild-ledger-balances"), QStringLiteral("--school-id ID")},
        {QStringLiteral("address-repairs"), QString()},
    };
    return synopses;
}

QStringList consoleCommands()
{
    QStringList names;
    for (const auto &[name, synopsis] : consoleSynopses()) {
        names << name;
    }
    return names;
}

// parse goes on checking options after "no command given", and this keeps such a message readable:
// "(no command) does not take --unlisted".
QString consoleCommandName(const QString &command)
{
    return command.isEmpty() ? QStringLiteral("(no command)") : command;
}

// The one usage line that stands above the problems: the command's own synopsis when it is known.
QString consoleShortUsage(const QString &command)
{
    for (const auto &[name, synopsis] : consoleSynopses()) {
        if (name == command) {
            return QStringLiteral("usage: veltra_backend_console [--database FILE] ") + name
                + (synopsis.isEmpty() ? QString() : QLatin1Char(' ') + synopsis);
        }
    }
    return QStringLiteral("usage: veltra_backend_console [--database FILE] COMMAND [OPTIONS]");
}

// Reads the command line; every problem found is added to `problems` (the parse goes on past each one).
Arguments parse(const QStringList &arguments, QStringList &problems, bool &help)
{
    Arguments parsed;
    // The options as typed, in their order. The command may stand after its options, so whether
    // they belong to it can only be judged once the loop is through.
    QStringList given;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
        } else if (argument == QLatin1String("--password-stdin")) {
            parsed.passwordFromStdin = true;
            given.append(argument);
        } else if (argument == QLatin1String("--unlisted")) {
            parsed.unlisted = true;
            given.append(argument);
        } else if (argument == QLatin1String("--password")) {
            // The value is skipped and not quoted in the message. After "--password abc
            // create-school" the command is still create-school, and abc appears nowhere in the
            // output.
            problems << QStringLiteral("passwords are not accepted on the command line; use --password-stdin");
            // Its value, when one follows, is not taken for the command.
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-'))) {
                ++i;
            }
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // A name with a single dash, such as -x, leaves this empty. The empty name is not in
            // the table, so the argument is refused as unknown. A lone "-" does not get here: its
            // size is 1, and it counts as a command or an argument.
            const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : QString();
            if (!consoleValueOptions().count(name)) {
                problems << QStringLiteral("unknown option %1").arg(argument);
                // Its value, when one follows, is not taken for the command or an argument.
                if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-'))) {
                    ++i;
                }
                // Unknown options stay out of `given`, so the look-up with at() after the loop
                // finds every name it is asked for.
                continue;
            }
            if (i + 1 >= arguments.size()) {
                problems << QStringLiteral("option %1 needs a value").arg(argument);
                continue;
            }
            if (parsed.options.count(name)) {
                problems << QStringLiteral("option %1 is given twice").arg(argument);
            }
            // The next argument is the value even when it begins with a dash, unlike the skipping
            // after an unknown option, which stops at a dash. On a repeated option the later value
            // replaces the earlier one, but the problem just noted keeps the command from running.
            parsed.options[name] = arguments.at(++i);
            given.append(argument);
        } else if (parsed.command.isEmpty()) {
            parsed.command = argument;
        } else {
            parsed.positional.append(argument);
        }
    }
    // Help is answered whatever else stands on the line, so the checks against the command are
    // left out.
    if (help) {
        return parsed;
    }
    if (parsed.command.isEmpty()) {
        problems << QStringLiteral("no command given");
    } else if (!consoleCommands().contains(parsed.command)) {
        problems << QStringLiteral("unknown command %1").arg(parsed.command);
        // Without a known command there is nothing to hold the options against; going on would add
        // a misleading problem for nearly each of them.
        return parsed;
    }
    // An option the command does not take is refused rather than silently ignored.
    for (const QString &option : given) {
        if (option == QLatin1String("--password-stdin")) {
            if (!consolePasswordCommands().contains(parsed.command)) {
                problems << QStringLiteral("%1 does not take --password-stdin").arg(consoleCommandName(parsed.command));
            }
            continue;
        }
        if (option == QLatin1String("--unlisted")) {
            if (parsed.command != QLatin1String("create-school")) {
                problems << QStringLiteral("%1 does not take --unlisted").arg(consoleCommandName(parsed.command));
            }
            continue;
        }
        const QStringList &commands = consoleValueOptions().at(option.mid(2));
        if (!commands.isEmpty() && !commands.contains(parsed.command)) {
            problems << QStringLiteral("%1 does not take %2").arg(consoleCommandName(parsed.command), option);
        }
    }
    // dump takes its collection paths as plain arguments; for the other commands a plain argument
    // beyond the command is a mistake, such as a name with a space that was not quoted.
    if (parsed.command != QLatin1String("dump")) {
        for (const QString &stray : std::as_const(parsed.positional)) {
            problems << QStringLiteral("unexpected argument %1").arg(stray);
        }
    }
    return parsed;
}

// The limits of what the console stores (characters, after trimming).
constexpr int kConsoleCodeMin = 2;
// usage prints the limits of this group from the constants themselves, so a changed limit shows in
// the help without another edit.
constexpr int kConsoleCodeMax = 32;
constexpr int kConsoleSchoolNameMax = 100;
constexpr int kConsolePersonNameMax = 50;
constexpr int kConsolePlaceMax = 100;
constexpr int kConsoleEmailMax = 254;
constexpr int kConsoleIdMax = 64;
constexpr int kConsoleStatusMax = 32;

// A missing option and a blank one both give an empty text, so --name "  " counts as not given and
// fails a required check.
QString consoleOption(const Arguments &args, const char *name)
{
    const auto it = args.options.find(QString::fromLatin1(name));
    return it == args.options.end() ? QString() : it->second.trimmed();
}

// The identity service's own form of an e-mail address: something@domain.tld without spaces.
bool consoleEmailForm(const QString &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(value).hasMatch();
}

// The checks of the fields, each adding its problem to the list; nothing is written before all pass.
class ConsoleChecks
{
public:
    // Keeps references, so the arguments and the problem list must outlive this object. The checks
    // return their value even after noting a problem; that is harmless to the factories because a
    // non-empty list stops the action they build.
    ConsoleChecks(const Arguments &args, QStringList &problems)
        : m_args(args)
        , m_problems(problems)
    {
    }

    // A text of at most `max` characters without control characters; `required`: not empty.
    QString text(const char *option, int max, bool required = false)
    {
        const QString value = consoleOption(m_args, option);
        const QString name = QStringLiteral("--") + QLatin1String(option);
        if (value.isEmpty()) {
            if (required) {
                m_problems << QStringLiteral("%1 %2 is required").arg(m_args.command, name);
            }
            // An optional field left blank ends here with no problem, and callers treat the empty
            // text as not given.
            return value;
        }
        // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji,
        // counts as two.
        if (value.size() > max) {
            m_problems << QStringLiteral("%1 takes at most %2 characters (%3 given)").arg(name).arg(max).arg(value.size());
        }
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control) {
                m_problems << QStringLiteral("%1 contains a control character").arg(name);
                // One problem per field is enough, however many control characters it holds.
                break;
            }
        }
        return value;
    }

    QString email(const char *option, bool required)
    {
        const QString value = text(option, kConsoleEmailMax, required).toLower();
        // An address that is too long already has its problem from text(), so its form is not
        // judged as well.
        if (!value.isEmpty() && value.size() <= kConsoleEmailMax && !consoleEmailForm(value)) {
            m_problems << QStringLiteral("--%1 \"%2\" is not an e-mail address").arg(QLatin1String(option), value);
        }
        return value;
    }

    QString code(bool required)
    {
        // Put in capitals before the pattern is tried: "abc-1" passes as "ABC-1", and that is the
        // form stored, searched for and claimed.
        const QString value = text("code", kConsoleCodeMax, required).toUpper();
        static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9_-]*$"));
        // Covers the lower limit and the characters; the upper limit was text()'s to report. "A"
        // is refused here because its length 1 is below 2.
        if (!value.isEmpty() && (value.size() < kConsoleCodeMin || !pattern.match(value).hasMatch())) {
            m_problems << QStringLiteral("--code takes %1 to %2 letters, digits, '-' or '_'")
                              .arg(kConsoleCodeMin)
                              .arg(kConsoleCodeMax);
        }
        return value;
    }

    QString id(const char *option)
    {
        const QString value = text(option, kConsoleIdMax);
        // A school id becomes the last part of a document path, where a '/' would start a further
        // segment.
        if (value.contains(QLatin1Char('/')) || value.contains(QLatin1Char(' '))) {
            m_problems << QStringLiteral("--%1 cannot contain '/' or spaces").arg(QLatin1String(option));
        }
        return value;
    }

    // A school id of the strict form every school's id has: letters, digits and '-', not a word the platform
    // reserves (a role, "all", "users", ...), so no school's topic or record is another's.
    QString schoolId(const char *option)
    {
        // An empty id passes, because addDirectoryEntry then finds or makes one itself.
        const QString value = id(option);
        if (!value.isEmpty() && !platform::AccessRules::isStrictSchoolId(value)) {
            m_problems << QStringLiteral("--%1 takes up to %2 letters, digits or '-', and not a reserved word such as a role")
                              .arg(QLatin1String(option))
                              .arg(kConsoleIdMax);
        }
        return value;
    }

    // The password to set: with --password-stdin the first line of standard input, checked against the
    // policy; else a generated one (printed once by the caller).
    std::optional<QString> password(QTextStream &in, bool &generated)
    {
        // Called while the command line is still being checked, so the line is taken from standard
        // input before any prompt for the operator's password. Callers learn through `generated`
        // whether they must print the password.
        generated = !m_args.passwordFromStdin;
        if (generated) {
            return generatedConsolePassword();
        }
        // Taken as it stands apart from the line end: spaces at either side belong to the
        // password, unlike the trimmed options.
        const QString line = in.readLine();
        if (const auto weak = platform::PasswordPolicy::check(line)) {
            m_problems << QStringLiteral("password (standard input): ") + weak->message;
            // No value goes with a recorded problem, so the action that would have used the
            // password does not run.
            return std::nullopt;
        }
        return line;
    }

private:
    const Arguments &m_args;
    QStringList &m_problems;
};

QString consoleLocalTime(qint64 micros)
{
    // Zero or less is taken as "no time" and not as a moment in 1970.
    if (micros <= 0) {
        return QStringLiteral("-");
    }
    // Qt takes milliseconds, so the microseconds are divided by 1000: 1700000000123456 becomes
    // 1700000000123, and the printed form stops at seconds.
    return QDateTime::fromMSecsSinceEpoch(micros / 1000).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Prints the error and answers the exit code, so that an action can end with a single return. It
// gives 1 because 2 stands for a refused command line.
int fail(QTextStream &err, const platform::PlatformError &error)
{
    err << error.toString() << '\n';
    return 1;
}

// Where a command works: the database of this machine (the embedded back end's file, or the server's
// database on the server machine), or a shared back-end server with the operator signed in.
struct ConsoleTarget
{
    // The embedded back end's file. It is passed over when a remote is set, and also when
    // VELTRA_SERVER_DATABASE names a server's database.
    QString database;
    // Not owned: runBackendConsole keeps the signed-in console alive until the action has
    // returned. Null means that the command works on this machine.
    RemoteConsole *remote = nullptr;
};

std::shared_ptr<platform::DocumentStore> openDocuments(const ConsoleTarget &target, QTextStream &err)
{
    // Asked first, so that a VELTRA_SERVER_DATABASE in the environment does not divert a command
    // meant for --backend.
    if (target.remote) {
        return target.remote->documents();
    }
    const QString &database = target.database;
    // On the machine of a shared back-end server: its documents are in PostgreSQL (the connection string in
    // VELTRA_SERVER_DATABASE, never printed), and so are its accounts (openAdmin).
    const QString server = qEnvironmentVariable("VELTRA_SERVER_DATABASE");
    if (!server.isEmpty()) {
        auto documents = server::PgDocumentStore::open(server);
        if (!documents) {
            fail(err, documents.error());
            // The error is already printed, so a caller that gets null needs only to end with its
            // exit code.
            return nullptr;
        }
        return *documents;
    }
    auto backend = platform::EmbeddedBackend::open(database);
    if (!backend) {
        fail(err, backend.error());
        return nullptr;
    }
    return std::make_shared<platform::EmbeddedDocumentStore>(*backend);
}

// The accounts: on the machine of a shared back-end server, in its PostgreSQL database beside its documents
// (the connection string in VELTRA_SERVER_DATABASE); otherwise in the embedded back end's file.
std::unique_ptr<IdentityAdmin> openAdmin(const QString &database, QTextStream &err)
{
    // Takes a file name and not a ConsoleTarget, so it cannot follow --backend. Commands that
    // handle accounts and also run through a server use ConsoleAccounts instead.
    const QString server = qEnvironmentVariable("VELTRA_SERVER_DATABASE");
    if (server.isEmpty()) {
        return std::make_unique<IdentityAdmin>(database);
    }
    auto accounts = server::PgAccountStore::open(server);
    if (!accounts) {
        fail(err, accounts.error());
        return nullptr;
    }
    return std::make_unique<IdentityAdmin>(QString(), platform::PasswordHashing::standard(), *accounts);
}

// The account operations of the commands that also run through a server: the accounts database of this
// machine, or the server's identity service as the operator.
class ConsoleAccounts
{
public:
    // Opens the accounts of this machine only when no remote is set. A failed opening has printed
    // its error and leaves both members null, so ok() must be asked before any other method, which
    // would otherwise follow a null pointer.
    ConsoleAccounts(const ConsoleTarget &target, QTextStream &err)
        : m_remote(target.remote)
    {
        if (!m_remote) {
            m_local = openAdmin(target.database, err);
        }
    }

    bool ok() const { return m_remote || m_local; }

    platform::PlatformResult<platform::IdentityAccount> createAccount(const QString &email, const QString &password,
                                                                      const QString &displayName)
    {
        return m_remote ? m_remote->createAccount(email, password, displayName)
                        : m_local->createAccount(email, password, displayName);
    }
    platform::PlatformResult<platform::IdentityAccount> accountByEmail(const QString &email)
    {
        return m_remote ? m_remote->accountByEmail(email) : m_local->accountByEmail(email);
    }
    platform::PlatformResult<void> setDisabled(const QString &uid, bool disabled)
    {
        return m_remote ? m_remote->setDisabled(uid, disabled) : m_local->setDisabled(uid, disabled);
    }
    platform::PlatformResult<void> deleteAccount(const QString &uid)
    {
        return m_remote ? m_remote->deleteAccount(uid) : m_local->deleteAccount(uid);
    }

private:
    // Borrowed from the ConsoleTarget, while m_local is owned; after a successful opening one of
    // the two is set, and each method picks by m_remote.
    RemoteConsole *m_remote = nullptr;
    std::unique_ptr<IdentityAdmin> m_local;
};

// A command whose fields passed their checks: it reads and writes the back end.
using ConsoleAction = std::function<int(const ConsoleTarget &target, QTextStream &out, QTextStream &err)>;

ConsoleAction createSuperAdmin(ConsoleChecks &check, QTextStream &in)
{
    // The fields are read here, when the action is made, and not when it runs. That lets
    // runBackendConsole name the problems of all fields together before a database is opened.
    const QString email = check.email("email", true);
    const QString firstName = check.text("first-name", kConsolePersonNameMax);
    const QString lastName = check.text("last-name", kConsolePersonNameMax);
    bool generated = false;
    const auto password = check.password(in, generated);
    // Captures copies of the checked values, so the action needs neither the checks nor the input
    // stream by the time it runs.
    return [=](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        // Both stores are opened before the account is made, so one that cannot be opened ends the
        // command with nothing written.
        auto documents = openDocuments(target, err);
        if (!documents) {
            return 1;
        }
        const auto opened = openAdmin(target.database, err);
        if (!opened) {
            return 1;
        }
        IdentityAdmin &admin = *opened;
        // Trimmed after joining, so a missing name leaves no stray space: an empty first name and
        // "Rao" give "Rao".
        const QString displayName = QStringList {firstName, lastName}.join(QLatin1Char(' ')).trimmed();
        // The password is missing only after a recorded problem, and then no action runs; the
        // empty fallback merely satisfies the types.
        auto account = admin.createAccount(email, password.value_or(QString()), displayName);
        if (!account) {
            return fail(err, account.error());
        }
        const QString uid = account->user.uid;
        Json profile {{"uid", uid.toStdString()},
                      {"email", account->user.email.toStdString()},
                      {"firstName", firstName.toStdString()},
                      {"lastName", lastName.toStdString()},
                      {"role", "superadmin"},
                      {"approved", true},
                      {"approvalStatus", "approved"},
                      {"createdAt", platform::cloud::serverTimestamp()},
                      {"updatedAt", platform::cloud::serverTimestamp()},
                      {"source", "backend_console"}};
        // Account and profile are two separate writes with no transaction around them, which is
        // why a failure here has to be undone by hand.
        auto written = QCoro::waitFor(documents->set(QStringLiteral("users/") + uid, profile));
        if (!written) {
            // Without its profile the account could not reach the dashboards: take it back.
            (void)admin.deleteAccount(uid);
            // Reports why the profile failed. The outcome of the deletion is dropped, so it does
            // not hide the first cause.
            return fail(err, written.error());
        }
        out << "Created super administrator " << account->user.email << " uid=" << uid << '\n';
        if (generated) {
            out << "Generated password (shown once, store it safely): " << *password << '\n';
        }
        return 0;
    };
}

// Writes the batch unless the code is claimed already (then `claimed` is set and nothing is written).
QCoro::Task<platform::PlatformResult<void>> consoleClaimCode(platform::Transaction &tx, QString codePath,
                                                             platform::WriteBatch batch, std::shared_ptr<bool> claimed)
{
    *claimed = false;
    // The code is read in the same transaction that carries the writes, and before them. The flag
    // is cleared on entry, so it speaks for the latest run of this handler only.
    const auto existing = co_await tx.get(codePath);
    if (!existing) {
        co_return std::unexpected(existing.error());
    }
    if (existing->exists) {
        *claimed = true;
        // Ends the coroutine before any of the batch is handed to the transaction. The caller goes
        // by `claimed`, not by the error's text, to tell this case from other failures.
        co_return platform::platformError(QStringLiteral("already-exists"), QStringLiteral("School code already registered"));
    }
    // Each operation is replayed as a set with its own merge flag. The batch must therefore hold
    // nothing but sets, as createSchool's does; a deletion in it would not be carried out as one.
    for (const platform::WriteOperation &write : batch.operations()) {
        tx.set(write.path, write.data, platform::SetOptions {.merge = write.merge});
    }
    co_return platform::PlatformResult<void> {};
}

// A school that is active at once, its tenant, and its administrator's account. The administrator gets a
// temporary password and must replace it at the first sign-in.
ConsoleAction createSchool(ConsoleChecks &check, QTextStream &in, bool listed)
{
    // Unlike in the directory entry, no id can be given here: the command makes a new school and
    // draws both ids itself.
    const QString code = check.code(true);
    const QString name = check.text("name", kConsoleSchoolNameMax, true);
    const QString email = check.email("admin-email", true);
    const QString firstName = check.text("admin-first-name", kConsolePersonNameMax);
    const QString lastName = check.text("admin-last-name", kConsolePersonNameMax);
    bool generated = false;
    const auto password = check.password(in, generated);
    return [=](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        auto documents = openDocuments(target, err);
        if (!documents) {
            return 1;
        }
        // An early look that spares making an account and taking it back when the code is plainly
        // in use. It does not settle the matter, since another claim may come between this query
        // and the commit; the transaction below decides.
        const auto existing = QCoro::waitFor(documents->runQuery(
            platform::Query(QStringLiteral("saas_tenants")).whereEqualTo(QStringLiteral("schoolCode"), code.toStdString()).limit(1)));
        if (!existing) {
            return fail(err, existing.error());
        }
        if (!existing->empty()) {
            err << "already-exists: School code already registered\n";
            return 1;
        }
        // Works both on this machine and through a server, which createSchool needs because it
        // also runs with --backend.
        ConsoleAccounts admin(target, err);
        if (!admin.ok()) {
            return 1;
        }
        auto account = admin.createAccount(email, password.value_or(QString()),
                                           QStringList {firstName, lastName}.join(QLatin1Char(' ')).trimmed());
        if (!account) {
            return fail(err, account.error());
        }
        const QString uid = account->user.uid;
        // Both ids are drawn before anything is written, because the school, its tenant, the
        // profile and the code entry name one another.
        const std::string schoolId = IdGenerator::instance().cloudId().toStdString();
        const std::string tenantId = IdGenerator::instance().cloudId().toStdString();
        const auto now = platform::cloud::serverTimestamp();
        // Gathers all the documents of the new school, so that they are stored together or not at
        // all. The account is not among them and has to be taken back separately if the commit
        // fails.
        platform::WriteBatch batch;
        batch.set(QStringLiteral("schools/") + QString::fromStdString(schoolId),
                  Json {{"schoolName", name.toStdString()}, {"name", name.toStdString()}, {"schoolCode", code.toStdString()},
                        {"active", true}, {"tenantId", tenantId}, {"tenantStatus", "active"},
                        {"primaryEmail", account->user.email.toStdString()}, {"ownerUid", uid.toStdString()},
                        {"createdAt", now}, {"updatedAt", now}, {"source", "backend_console"}});
        batch.set(QStringLiteral("saas_tenants/") + QString::fromStdString(tenantId),
                  Json {{"schoolId", schoolId}, {"schoolCode", code.toStdString()}, {"displayName", name.toStdString()},
                        {"status", "active"}, {"primaryEmail", account->user.email.toStdString()},
                        {"createdBy", "backend_console"}, {"ownerUid", uid.toStdString()}, {"createdAt", now},
                        {"updatedAt", now}});
        // Listed in the public directory at once (unless told not to), so that the school's teachers and
        // parents find it on the sign-up form.
        if (listed) {
            batch.set(QStringLiteral("school_directory/") + QString::fromStdString(schoolId),
                      Json {{"active", true}, {"schoolName", name.toStdString()}, {"name", name.toStdString()},
                            {"schoolCode", code.toStdString()}, {"tenantStatus", "active"}, {"tenantId", tenantId},
                            {"primaryEmail", account->user.email.toStdString()}, {"updatedAt", now}});
        }
        batch.set(QStringLiteral("users/") + uid,
                  Json {{"uid", uid.toStdString()}, {"email", account->user.email.toStdString()},
                        {"firstName", firstName.toStdString()}, {"lastName", lastName.toStdString()},
                        {"role", "schooladmin"}, {"schoolId", schoolId}, {"tenantId", tenantId},
                        {"schoolCode", code.toStdString()}, {"approved", true}, {"approvalStatus", "approved"},
                        {"mustChangePassword", true}, {"temporaryPasswordIssuedAt", now}, {"createdAt", now},
                        {"updatedAt", now},
                        {"source", "backend_console"}});
        // The code is claimed in the register of school codes in the same commit as the school, as sign-up
        // and provisioning claim it: a code claimed meanwhile fails the commit.
        const QString codePath = QStringLiteral("school_codes/") + code;
        // The code itself is the document's name. Since it was put in capitals, "abc-1" and
        // "ABC-1" meet at the same path and the second claim finds the first.
        batch.set(codePath, Json {{"schoolId", schoolId}, {"tenantId", tenantId}, {"ownerUid", uid.toStdString()},
                                  {"createdAt", now}});
        // Shared and not a plain local, because the handler keeps its own copies of what it
        // captures, and the flag it sets must be readable here afterwards.
        auto claimed = std::make_shared<bool>(false);
        // Holds the path and the batch by value, and consoleClaimCode takes them by value again,
        // so they live in the coroutine's own frame while it is suspended.
        platform::TransactionHandler handler = [codePath, batch, claimed](platform::Transaction &tx) {
            return consoleClaimCode(tx, codePath, batch, claimed);
        };
        auto written = QCoro::waitFor(documents->runTransaction(std::move(handler)));
        if (!written) {
            // Without its school and profile the account could not reach the dashboards: take it back.
            (void)admin.deleteAccount(uid);
            // Says the same as the early check, so the operator sees one message for a code in
            // use, whichever check found it.
            if (*claimed) {
                err << "already-exists: School code already registered\n";
                return 1;
            }
            return fail(err, written.error());
        }
        out << "Created school " << name << " code=" << code << " schoolId=" << QString::fromStdString(schoolId)
            << " tenantId=" << QString::fromStdString(tenantId) << '\n';
        out << "Created school administrator " << account->user.email << " uid=" << uid << '\n';
        if (listed) {
            out << "Listed school " << name << " in the sign-up directory\n";
        }
        // Printed after the commit, so no password is shown for a school that was not created. One
        // read from standard input is not repeated, as the operator knows it.
        if (generated) {
            out << "Temporary password (shown once; to be changed at the first sign-in): " << *password << '\n';
        }
        return 0;
    };
}

// Lists what `read` answers of the embedded back end's accounts, a line each as `line` writes it, then their count
// as `one` or `many`.
template<typename Read, typename Line> ConsoleAction listedByAdmin(Read read, Line line, const char *one, const char *many)
{
    // `one` and `many` are kept as bare pointers, so callers must pass texts that outlive the
    // action, such as string literals. `read` and `line` are called from a const closure and
    // cannot change state of their own.
    return [=](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        const auto opened = openAdmin(target.database, err);
        if (!opened) {
            return 1;
        }
        IdentityAdmin &admin = *opened;
        // `read` must answer a result that holds a list: its error ends the command, and its size
        // gives the count in the last line.
        auto listed = read(admin);
        if (!listed) {
            return fail(err, listed.error());
        }
        for (const auto &item : *listed) {
            line(out, item);
        }
        out << consoleCount(qint64(listed->size()), one, many) << "; times are local\n";
        return 0;
    };
}

ConsoleAction listAccounts()
{
    return listedByAdmin([](IdentityAdmin &admin) { return admin.listAccounts(); },
                         [](QTextStream &out, const platform::IdentityAccount &a) {
                             // One line per account with tabs between the fields. Several
                             // providers share one field, joined by commas, so the number of
                             // fields stays the same for each account.
                             out << a.user.uid << '\t' << a.user.email << '\t' << a.user.providerIds.join(QLatin1Char(','))
                                 << '\t' << (a.user.disabled ? "disabled" : "active") << '\t'
                                 << "created=" << consoleLocalTime(a.createdAtMicros) << '\t'
                                 << "lastSignIn=" << consoleLocalTime(a.lastSignInAtMicros) << '\n';
                         },
                         "account", "accounts");
}

// Serves both disable and enable; only the flag and the word in the message differ.
ConsoleAction setDisabled(ConsoleChecks &check, bool disabled)
{
    const QString email = check.email("email", true);
    return [=](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        ConsoleAccounts admin(target, err);
        if (!admin.ok()) {
            return 1;
        }
        // The switch goes by uid, so the address is looked up first. A failed look-up ends the
        // command with nothing changed.
        auto account = admin.accountByEmail(email);
        if (!account) {
            return fail(err, account.error());
        }
        if (auto done = admin.setDisabled(account->user.uid, disabled); !done) {
            return fail(err, done.error());
        }
        out << (disabled ? "Disabled " : "Enabled ") << account->user.email << '\n';
        return 0;
    };
}

ConsoleAction resetPassword(ConsoleChecks &check, QTextStream &in)
{
    const QString email = check.email("email", true);
    bool generated = false;
    const auto password = check.password(in, generated);
    return [=](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        const auto opened = openAdmin(target.database, err);
        if (!opened) {
            return 1;
        }
        IdentityAdmin &admin = *opened;
        // The password, too, is set by uid, so the account is looked up first, and its stored
        // address is the one printed.
        auto account = admin.accountByEmail(email);
        if (!account) {
            return fail(err, account.error());
        }
        if (auto done = admin.setPassword(account->user.uid, password.value_or(QString())); !done) {
            return fail(err, done.error());
        }
        // From here on the command counts as done: the password is in force, so trouble with the
        // profile below is reported without changing the exit code.
        out << "Password reset for " << account->user.email << "; its sessions have ended\n";
        // A password someone else set is temporary: the account replaces it at its next sign-in, within the
        // days a temporary password stays good. (A changed password ends this again on the back end's side.)
        if (auto documents = openDocuments(target, err)) {
            const auto now = platform::cloud::serverTimestamp();
            const Json temporary {{"mustChangePassword", true}, {"temporaryPasswordIssuedAt", now}, {"updatedAt", now}};
            // An update and not a set, so an account without a profile answers "not-found" and
            // does not get a profile of three fields. That case passes without a word, as there is
            // nothing to mark; other errors give a warning.
            auto marked = QCoro::waitFor(documents->update(QStringLiteral("users/") + account->user.uid, temporary));
            if (marked) {
                out << "The new password is temporary: it must be changed at the next sign-in, within "
                    << consoleCount(DeploymentSettings::temporaryPasswordDays(), "day", "days") << "\n";
            } else if (!marked.error().is("not-found")) {
                err << "warning: the profile was not marked for a password change: " << marked.error().toString()
                    << '\n';
            }
        }
        // Shown even when the profile could not be marked: the password is already in force, and
        // this is the only place it is printed.
        if (generated) {
            out << "Generated password (shown once, store it safely): " << *password << '\n';
        }
        return 0;
    };
}

ConsoleAction resetRequests()
{
    return listedByAdmin([](IdentityAdmin &admin) { return admin.openResetRequests(); },
                         [](QTextStream &out, const platform::PasswordResetRequest &r) {
                             out << r.id << '\t' << r.email << '\t' << r.uid << '\t' << consoleLocalTime(r.requestedAtMicros)
                                 << '\n';
                         },
                         "open request", "open requests");
}

// The e-mail codes waiting in the back end's local mail folder (no mail channel configured): the operator
// checks who is asking and gives them the code. Oldest first.
ConsoleAction pendingCodes()
{
    return [](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        // The codes are files on the machine that sends them, so a signed-in console has nothing
        // to read here and explains where they are.
        if (target.remote) {
            err << "A shared server mails its codes (--smtp-host), or without a mail setting keeps them in the \"outbox\" "
                   "folder of its data folder, on the server machine\n";
            return 1;
        }
        // On the machine of a shared server the codes wait in the "outbox" of the server's data folder
        // (VELTRA_SERVER_DATA, which veltra-server-console sets; else the current folder).
        const QString serverData = qEnvironmentVariable("VELTRA_SERVER_DATA");
        // VELTRA_SERVER_DATABASE decides which folder is meant; VELTRA_SERVER_DATA alone does not.
        // With both set and the data folder /srv/data, the codes are read from /srv/data/outbox;
        // without the database variable the folder belongs to the embedded file.
        const QDir outbox(qEnvironmentVariableIsEmpty("VELTRA_SERVER_DATABASE")
                              ? platform::EmbeddedIdentityService::outboxFolderOf(target.database)
                              : QDir(serverData.isEmpty() ? QDir::currentPath() : serverData)
                                    .filePath(QStringLiteral("outbox")));
        // Tied to the wording of the mails: a text with "code is 123456" gives 123456. If the
        // mails were worded otherwise, they would be skipped without a message.
        static const QRegularExpression code(QStringLiteral("code is (\\d+)"));
        int shown = 0;
        // Sorted by file name, so "oldest first" holds as long as the names sort by time.
        for (const QFileInfo &entry : outbox.entryInfoList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(entry.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly)) {
                // A file that cannot be opened is passed over, so one bad file does not hide the
                // other codes.
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const QString to = text.section(QLatin1Char('\n'), 0, 0).mid(4);
            const auto found = code.match(text);
            if (!found.hasMatch()) {
                continue;
            }
            out << to << '\t' << found.captured(1) << '\t'
                << entry.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) << '\n';
            // Counts the lines printed, not the files found, so skipped files do not enter the
            // total.
            ++shown;
        }
        out << consoleCount(shown, "code", "codes") << "; the last one sent to an address is the one that holds; times are local\n";
        return 0;
    };
}

ConsoleAction dump(const Arguments &args, QStringList &problems)
{
    // The paths are plain arguments, not options, so ConsoleChecks cannot read them and the
    // problems are added here.
    if (args.positional.isEmpty()) {
        problems << QStringLiteral("dump needs one or more collection paths");
    }
    // Goes through all the paths, so each wrong one is named in the same run.
    for (const QString &collection : args.positional) {
        if (!platform::documentpath::isCollectionPath(collection)) {
            problems << QStringLiteral("not a collection path: ") + collection;
        }
    }
    // Copied because `args` is a reference, and the action is run after this function has
    // returned.
    const QStringList collections = args.positional;
    return [collections](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        auto documents = openDocuments(target, err);
        if (!documents) {
            return 1;
        }
        for (const QString &collection : collections) {
            // Each collection is read whole before its first line is printed. If a later one
            // fails, the earlier ones have been printed already, and the exit code tells that the
            // output is incomplete.
            auto snapshot = QCoro::waitFor(documents->runQuery(platform::Query(collection)));
            if (!snapshot) {
                return fail(err, snapshot.error());
            }
            for (const auto &doc : snapshot->docs) {
                // dump() without arguments writes compact JSON and escapes line breaks inside
                // texts, so a document takes exactly one line.
                out << doc.path << '\t' << QString::fromStdString(doc.data.dump()) << '\n';
            }
            out << collection << ": " << consoleCount(qint64(snapshot->size()), "document", "documents") << "\n";
        }
        return 0;
    };
}

// What the first start of the back end changed where profiles and applications held other addresses than the
// accounts' identities.
ConsoleAction addressRepairs()
{
    return [](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        auto documents = openDocuments(target, err);
        if (!documents) {
            return 1;
        }
        const auto changes = QCoro::waitFor(platform::provedAddressRepairChanges(documents));
        if (!changes) {
            return fail(err, changes.error());
        }
        // Three outcomes are kept apart: an error, a repair that has not run yet, and one that
        // ran. The second is not a failure and ends with 0; a repair that ran and changed nothing
        // goes on with an empty list.
        if (!*changes) {
            out << "The address repair has not run on this back end yet: it runs when the program or the server next "
                   "starts on it\n";
            return 0;
        }
        for (const auto &change : **changes) {
            // An empty new value means that the field was removed, so it is written as (removed)
            // and not as an empty pair of quotes.
            out << change.path << '\t' << change.field << '\t' << '"' << change.before << "\" -> "
                << (change.after.isEmpty() ? QStringLiteral("(removed)") : QLatin1Char('"') + change.after + QLatin1Char('"'))
                << '\n';
        }
        out << countText(qint64((*changes)->size()), QStringLiteral("change")) << '\n';
        // The links left to the schools' administrators, until each is kept or undone on their screen.
        const auto reviews = QCoro::waitFor(documents->runQuery(platform::Query(QString::fromLatin1(platform::kLinkReviewCollection))));
        if (!reviews) {
            return fail(err, reviews.error());
        }
        for (const auto &doc : reviews->docs) {
            // A field that is missing or not a text reads as empty. Asking nlohmann for a string
            // of another type throws, so the type is looked at first and one odd document does not
            // end the list.
            const auto text = [&doc](const char *key) {
                const auto it = doc.data.find(key);
                return it != doc.data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
            };
            QStringList children;
            if (const auto it = doc.data.find("children"); it != doc.data.end() && it->is_array()) {
                for (const Json &child : *it) {
                    // The same care for the children: an entry that is no object or has no text as
                    // its name is left out of the line.
                    if (child.is_object() && child.contains("name") && child.at("name").is_string()) {
                        children << QString::fromStdString(child.at("name").get<std::string>());
                    }
                }
            }
            out << "to review\t" << text("schoolId") << '\t' << text("collection") << '/' << text("recordId") << '\t'
                << text("recordName") << '\t' << text("accountName") << '\t'
                << (text("provedEmail").isEmpty() ? QStringLiteral("(no proved address)") : text("provedEmail")) << '\t'
                << children.join(QStringLiteral(", ")) << '\n';
        }
        out << countText(qint64(reviews->docs.size()), QStringLiteral("link")) << " to review\n";
        return 0;
    };
}

// The public directory of schools that applicants choose from: one active entry per school.
ConsoleAction addDirectoryEntry(ConsoleChecks &check)
{
    const QString code = check.code(true);
    const QString name = check.text("name", kConsoleSchoolNameMax, true);
    // The school id gets the strict check because it names the entry's document; the tenant id is
    // stored as a field and gets the simpler one.
    const QString givenSchoolId = check.schoolId("school-id");
    const QString givenTenantId = check.id("tenant-id");
    QString status = check.text("tenant-status", kConsoleStatusMax);
    std::vector<std::pair<const char *, QString>> places;
    // The option names double as the field names of the entry, so "--city Pune" is stored as city:
    // Pune. A further field of this kind needs its name here and a line in consoleValueOptions.
    for (const char *option : {"branch", "city"}) {
        places.emplace_back(option, check.text(option, kConsolePlaceMax));
    }
    const QString email = check.email("email", false);
    if (status.isEmpty()) {
        status = QStringLiteral("active");
    }
    return [=](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
        auto documents = openDocuments(target, err);
        if (!documents) {
            return 1;
        }
        QString schoolId = givenSchoolId;
        QString tenantId = givenTenantId;
        // A given school id is used as it is, with no look at the stored school, so the tenant id
        // is then whatever --tenant-id said, possibly empty. Without one, the school is searched
        // for by its code.
        if (schoolId.isEmpty()) {
            const auto school = QCoro::waitFor(documents->runQuery(
                platform::Query(QStringLiteral("schools")).whereEqualTo(QStringLiteral("schoolCode"), code.toStdString()).limit(1)));
            if (!school) {
                return fail(err, school.error());
            }
            if (!school->empty()) {
                schoolId = school->docs.front().id;
                // A tenant id from the command line wins; the stored one fills the gap only when
                // it is a text.
                if (tenantId.isEmpty()) {
                    const auto stored = school->docs.front().field(QStringLiteral("tenantId"));
                    tenantId = stored && stored->is_string() ? QString::fromStdString(stored->get<std::string>()) : QString();
                }
            } else {
                schoolId = IdGenerator::instance().cloudId();
            }
        }
        Json entry = Json::object();
        entry["active"] = true;
        entry["schoolName"] = name.toStdString();
        entry["name"] = name.toStdString();
        entry["schoolCode"] = code.toStdString();
        entry["tenantStatus"] = status.toStdString();
        entry["tenantId"] = tenantId.toStdString();
        for (const auto &[option, value] : places) {
            // Blank options leave their field out, so the entry does not carry an empty branch or
            // city. The tenant id, in contrast, is written even when empty.
            if (!value.isEmpty()) {
                entry[option] = value.toStdString();
            }
        }
        if (!email.isEmpty()) {
            entry["primaryEmail"] = email.toStdString();
        }
        entry["updatedAt"] = platform::cloud::serverTimestamp();
        // The entry is named after the school id, so another run that arrives at the same id
        // writes the same document and does not list the school twice.
        auto written = QCoro::waitFor(documents->set(QStringLiteral("school_directory/") + schoolId, entry));
        if (!written) {
            return fail(err, written.error());
        }
        out << "Listed school " << name << " code=" << code << " schoolId=" << schoolId << " tenantId=" << tenantId
            << " status=" << status << '\n';
        return 0;
    };
}

// The checks of --backend: a plain http(s) address, a command that runs there, the operator's e-mail (the
// option, else VELTRA_OPERATOR_EMAIL). Answers that e-mail.
QString consoleRemoteChecks(const Arguments &args, const QString &backendUrl, QStringList &problems)
{
    // Strict parsing turns a malformed address away, where Qt's default mode would try to mend it.
    // The tests of the address form a chain, so one address gives at most one problem.
    const QUrl url(backendUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        problems << QStringLiteral("--backend takes the server's http:// or https:// address");
    } else if (!url.userInfo().isEmpty()) {
        problems << QStringLiteral("--backend must not carry credentials (they would show in the process list)");
    } else if (const QString plain = platform::RemoteBackendSettings::plainTransportRefusal(url); !plain.isEmpty()) {
        // The operator's password would cross the network in clear.
        problems << plain;
    }
    // Goes by the option's presence and not its value, so a blank --database next to --backend is
    // refused too.
    if (args.options.count(QStringLiteral("database"))) {
        problems << QStringLiteral("--database and --backend exclude each other");
    }
    // Stands before the general test, so this command gets its own explanation and not both.
    if (args.command == QLatin1String("create-superadmin")) {
        problems << QStringLiteral("create-superadmin does not run through --backend: run it on the server machine, on "
                                   "its database (VELTRA_SERVER_DATABASE)");
    } else if (consoleCommands().contains(args.command) && !runsRemotely(args.command)) {
        // Reached for known commands only: an unknown one already has its problem from parse, and
        // a second message about the server would mislead.
        problems << QStringLiteral("%1 does not run through --backend: it works on the back end's own database; run it on "
                                   "the server machine")
                        .arg(args.command);
    }
    // The option wins over the environment, and both are lower-cased, as ConsoleChecks::email does
    // with the other addresses.
    QString email = consoleOption(args, "operator-email").toLower();
    if (email.isEmpty()) {
        email = qEnvironmentVariable("VELTRA_OPERATOR_EMAIL").trimmed().toLower();
    }
    if (email.isEmpty()) {
        problems << QStringLiteral("--backend needs the operator's e-mail: --operator-email E or VELTRA_OPERATOR_EMAIL");
    } else if (!consoleEmailForm(email)) {
        problems << QStringLiteral("the operator's e-mail \"%1\" is not an e-mail address").arg(email);
    }
    // Returned even when it failed its checks; the caller looks at the problem list before it
    // signs in with it.
    return email;
}

// A line of standard input, not echoed when it is typed at a terminal.
QString readConsoleSecret(QTextStream &in, QTextStream &err)
{
    // Echo is touched only when the stream reads the process's own standard input and that is a
    // terminal. A pipe, or a stream over a string, has no such file behind it and is read like any
    // other line.
    const auto *file = qobject_cast<QFile *>(in.device());
    const bool terminal = file && file->handle() == STDIN_FILENO && ::isatty(STDIN_FILENO);
    termios saved {};
    // True only when the present settings were read, because they are written back afterwards;
    // restoring an unfilled structure would upset the terminal.
    const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        // Changes a copy and clears only the echo bit, so line editing and the interrupt key keep
        // working during the prompt. TCSAFLUSH also drops input typed ahead and not yet read.
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    const QString line = in.readLine();
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The operator's Enter was not echoed, so the line break is written here to keep the next
        // message off the prompt's line.
        err << '\n';
        err.flush();
    }
    return line;
}

void usage(QTextStream &stream)
{
    stream << "usage: veltra_backend_console [--database FILE | --backend URL --operator-email E] COMMAND [OPTIONS]\n";
    // Names and synopses come from the table, while the explanations hang on the names compared
    // below. A new command is listed by itself but gets no explanation until a branch is added.
    for (const auto &[name, synopsis] : consoleSynopses()) {
        stream << "  " << name << (synopsis.isEmpty() ? QString() : QLatin1Char(' ') + synopsis) << '\n';
        if (name == QLatin1String("create-superadmin")) {
            stream << "      the operator's super administrator account\n";
        } else if (name == QLatin1String("create-school")) {
            stream << "      an active school with its administrator, who must change the temporary password at the\n"
                      "      first sign-in; the school is listed in the sign-up directory unless --unlisted\n";
        } else if (name == QLatin1String("directory-add")) {
            stream << "      adds and activates the school's entry in the public school directory that sign-up lists;\n"
                      "      without --school-id the school with that code is taken, else a new id is made; a school id\n"
                      "      is letters, digits and '-'\n";
        } else if (name == QLatin1String("rebuild-ledger-balances")) {
            stream << "      recomputes the school's ledger balances from its journal entries (while nobody posts)\n";
        } else if (name == QLatin1String("address-repairs")) {
            stream << "      what the back end's first start put back to the addresses the accounts' identities hold,\n"
                      "      and the links to people's records it undid; then the links it left to each school's\n"
                      "      administrators, who keep or undo them on the \"Links to Review\" screen\n";
        }
    }
    // The limits are printed from their constants, but the length of generated passwords is
    // written out in the text as 20 and has to be changed together with kConsolePasswordLength.
    stream << "  --help, -h   this text\n"
           << "Limits: a school code takes " << kConsoleCodeMin << " to " << kConsoleCodeMax
           << " letters, digits, '-' or '_' (stored in capitals); a school\n"
           << "name at most " << kConsoleSchoolNameMax << " characters, a first or last name " << kConsolePersonNameMax
           << ", a branch or city " << kConsolePlaceMax << ", an e-mail address " << kConsoleEmailMax << ",\n"
           << "an id " << kConsoleIdMax << " (no '/'), a tenant status " << kConsoleStatusMax
           << "; passwords at least " << platform::PasswordPolicy::kMinLength << " characters.\n"
           << "Passwords come from the first line of standard input with --password-stdin; otherwise one is\n"
              "generated (20 letters and digits) and printed once. Every field is checked before anything is\n"
              "written, and every problem is named. The database is --database, else VELTRA_CLOUD_DB, else\n"
              "cloud/cloud.sqlite in the application folder (VELTRA_HOME). Times are shown in local time.\n"
           << "On the machine of a shared back-end server, VELTRA_SERVER_DATABASE names its PostgreSQL database,\n"
              "which holds its accounts too.\n"
           << "--backend URL --operator-email E: create-school, directory-add, disable, enable and dump run\n"
              "through that server as the operator, under its access rules (the e-mail may come from\n"
              "VELTRA_OPERATOR_EMAIL). The operator's password comes from VELTRA_OPERATOR_PASSWORD, else a\n"
              "prompt (the next line of standard input, after the --password-stdin line); it is never taken\n"
              "from the command line. VELTRA_BACKEND_CA and VELTRA_BACKEND_PIN check the server's certificate.\n";
}

} // namespace

// Generated passwords: 20 letters and digits without the ones that read alike (0 O, 1 l I) and without
// punctuation, which a reader takes for the end of the sentence or a separator.
constexpr char kConsolePasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
// The alphabet has 24 capitals, 25 small letters and 8 digits, 57 in all, so 20 characters drawn
// evenly carry about 116 bits. usage repeats this number in its text.
constexpr int kConsolePasswordLength = 20;

QString generatedConsolePassword()
{
    // libsodium answers 1 when it was initialised before, so only a negative result is a failure;
    // the password is then empty.
    if (sodium_init() < 0) {
        return {};
    }
    QString password;
    for (int i = 0; i < kConsolePasswordLength; ++i) {
        // sizeof counts the closing zero of the literal as well, so one is taken off: 58 - 1 = 57
        // gives the indexes 0 to 56. randombytes_uniform draws them without the bias that a plain
        // remainder would bring.
        password.append(QLatin1Char(
            kConsolePasswordAlphabet[randombytes_uniform(sizeof(kConsolePasswordAlphabet) - 1)]));
    }
    return password;
}

int runBackendConsole(const QStringList &arguments, QTextStream &in, QTextStream &out, QTextStream &err)
{
    QStringList problems;
    bool help = false;
    const Arguments args = parse(arguments, problems, help);
    // Comes before the problems are looked at, so --help prints the full text and succeeds even
    // beside a mistyped option.
    if (help) {
        usage(out);
        out.flush();
        return 0;
    }
    const QString &command = args.command;
    // Adds to the same list that parse filled. The factories run even when parse found problems,
    // so one run names the mistakes of the syntax and of the fields together.
    ConsoleChecks check(args, problems);
    // Stays empty when no branch below matches, which the test before the run treats like a
    // problem.
    ConsoleAction action;
    if (command == QLatin1String("create-superadmin")) {
        action = createSuperAdmin(check, in);
    } else if (command == QLatin1String("create-school")) {
        // The option speaks of leaving the school out, the parameter of listing it, hence the
        // negation.
        action = createSchool(check, in, !args.unlisted);
    } else if (command == QLatin1String("directory-add")) {
        action = addDirectoryEntry(check);
    } else if (command == QLatin1String("list-accounts")) {
        action = listAccounts();
    } else if (command == QLatin1String("disable") || command == QLatin1String("enable")) {
        action = setDisabled(check, command == QLatin1String("disable"));
    } else if (command == QLatin1String("reset-password")) {
        action = resetPassword(check, in);
    } else if (command == QLatin1String("reset-requests")) {
        action = resetRequests();
    } else if (command == QLatin1String("pending-codes")) {
        action = pendingCodes();
    } else if (command == QLatin1String("dump")) {
        action = dump(args, problems);
    } else if (command == QLatin1String("address-repairs")) {
        action = addressRepairs();
    } else if (command == QLatin1String("rebuild-ledger-balances")) {
        const QString schoolId = check.id("school-id");
        // id() has no notion of a required field, so the empty case is reported here.
        if (schoolId.isEmpty()) {
            problems << QStringLiteral("rebuild-ledger-balances --school-id is required");
        }
        // Captures the id by value, as `action` outlives the block in which it was read.
        // rebuildLedgerBalances gives the exit code.
        action = [schoolId](const ConsoleTarget &target, QTextStream &out, QTextStream &err) {
            // The server machine's database when it names one, as the other commands do.
            const auto documents = openDocuments(target, err);
            return documents ? rebuildLedgerBalances(documents, schoolId, out, err) : 1;
        };
    }
    // A blank --database counts as none and falls back to the default file.
    const QString database = consoleOption(args, "database").isEmpty() ? platform::BackendFolders::cloudDatabase()
                                                                        : consoleOption(args, "database");
    // Through a shared back-end server, as its operator: only what runs there, with the operator's e-mail.
    const QString backendUrl = consoleOption(args, "backend");
    QString operatorEmail;
    if (!backendUrl.isEmpty()) {
        operatorEmail = consoleRemoteChecks(args, backendUrl, problems);
    } else if (args.options.count(QStringLiteral("operator-email"))) {
        problems << QStringLiteral("--operator-email goes with --backend");
    }
    // The one gate before any work: up to here no database has been opened and no server asked, so
    // a refused command leaves everything as it was.
    if (!problems.isEmpty() || !action) {
        // A short usage line, then every problem on its own line below it, where the eye lands.
        err << consoleShortUsage(command) << '\n';
        for (const QString &problem : std::as_const(problems)) {
            err << "error: " << problem << '\n';
        }
        err << "(veltra_backend_console --help lists every command and limit)\n";
        err.flush();
        return 2;
    }
    std::unique_ptr<RemoteConsole> remote;
    if (!backendUrl.isEmpty()) {
        // The environment is asked first and the prompt is the fallback. With create-school
        // --password-stdin through a server, the first line of standard input is the
        // administrator's password and the second the operator's.
        QString password = qEnvironmentVariable("VELTRA_OPERATOR_PASSWORD");
        if (password.isEmpty()) {
            err << "Operator password for " << operatorEmail << ": ";
            err.flush();
            password = readConsoleSecret(in, err);
        }
        // Also catches the end of the input, where reading a line gives an empty text, so no
        // sign-in is tried without a password.
        if (password.isEmpty()) {
            err << "error: no operator password given (VELTRA_OPERATOR_PASSWORD or the prompt)\n";
            err.flush();
            return 2;
        }
        auto signedIn = RemoteConsole::signIn(QUrl(backendUrl), operatorEmail, password);
        if (!signedIn) {
            // Names the server and the operator, since either may come from a mistyped option or,
            // for the e-mail, from the environment.
            err << "Signing in to " << backendUrl << " as " << operatorEmail << " failed: " << signedIn.error().toString()
                << '\n';
            err.flush();
            return 1;
        }
        remote = std::move(*signedIn);
    }
    // The database is filled in even with a remote; the helpers that open a target look at the
    // remote first. A null pointer tells them to stay on this machine.
    const int code = action(ConsoleTarget {database, remote.get()}, out, err);
    // Let go only after the action, whose target points at it without owning it.
    remote.reset();
    // The streams belong to the caller, so what they still hold is written out before the exit
    // code is returned.
    out.flush();
    err.flush();
    return code;
}

} // namespace veltra::tools
