#include "backend_console.h"
#include "ledger_balances_command.h"

#include "veltra/foundation/deployment_settings.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/backend_folders.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/identity_admin.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <sodium.h>

#include <QRegularExpression>

#include <map>

namespace veltra::tools {

namespace {

using platform::IdentityAdmin;


struct Arguments
{
    QString command;
    std::map<QString, QString> options;
    QStringList positional;
    bool passwordFromStdin = false;
};

// Options that take a value, and the commands that accept each (every command accepts --database).
const std::map<QString, QStringList> &consoleValueOptions()
{
    static const std::map<QString, QStringList> options = {
        {QStringLiteral("database"), {}},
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

const QStringList &consolePasswordCommands()
{
    static const QStringList commands = {QStringLiteral("create-superadmin"), QStringLiteral("reset-password"),
                                         QStringLiteral("create-school")};
    return commands;
}

std::optional<Arguments> parse(const QStringList &arguments, QString &problem, bool &help)
{
    Arguments parsed;
    QStringList given;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
        } else if (argument == QLatin1String("--password-stdin")) {
            parsed.passwordFromStdin = true;
            given.append(argument);
        } else if (argument == QLatin1String("--password")) {
            problem = QStringLiteral("passwords are not accepted on the command line; use --password-stdin");
            return std::nullopt;
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : QString();
            if (!consoleValueOptions().count(name)) {
                problem = QStringLiteral("unknown option %1").arg(argument);
                return std::nullopt;
            }
            if (i + 1 >= arguments.size()) {
                problem = QStringLiteral("option %1 needs a value").arg(argument);
                return std::nullopt;
            }
            parsed.options[name] = arguments.at(++i);
            given.append(argument);
        } else if (parsed.command.isEmpty()) {
            parsed.command = argument;
        } else {
            parsed.positional.append(argument);
        }
    }
    if (help) {
        return parsed;
    }
    // An option the command does not take is refused rather than silently ignored.
    for (const QString &option : given) {
        if (option == QLatin1String("--password-stdin")) {
            if (!consolePasswordCommands().contains(parsed.command)) {
                problem = QStringLiteral("%1 does not take --password-stdin").arg(parsed.command);
                return std::nullopt;
            }
            continue;
        }
        const QStringList &commands = consoleValueOptions().at(option.mid(2));
        if (!commands.isEmpty() && !commands.contains(parsed.command)) {
            problem = QStringLiteral("%1 does not take %2").arg(parsed.command.isEmpty() ? QStringLiteral("(no command)") : parsed.command, option);
            return std::nullopt;
        }
    }
    if (!parsed.positional.isEmpty() && parsed.command != QLatin1String("dump")) {
        problem = QStringLiteral("unexpected argument %1").arg(parsed.positional.first());
        return std::nullopt;
    }
    return parsed;
}

QString generatedPassword()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-_.!@#%";
    if (sodium_init() < 0) {
        return {};
    }
    QString password;
    for (int i = 0; i < 20; ++i) {
        password.append(QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]));
    }
    return password;
}

// The password to set: the first line of standard input, or a generated one (printed once by the caller).
std::optional<QString> choosePassword(const Arguments &args, QTextStream &in, QTextStream &err, bool &generated)
{
    generated = !args.passwordFromStdin;
    if (generated) {
        return generatedPassword();
    }
    const QString line = in.readLine();
    if (const auto weak = platform::PasswordPolicy::check(line)) {
        err << weak->toString() << "\n";
        return std::nullopt;
    }
    return line;
}

QString isoOf(qint64 micros)
{
    return micros > 0 ? Timestamp::fromMicros(micros).toIsoUtc() : QStringLiteral("-");
}

int fail(QTextStream &err, const platform::PlatformError &error)
{
    err << error.toString() << '\n';
    return 1;
}

std::shared_ptr<platform::DocumentStore> openDocuments(const QString &database, QTextStream &err)
{
    auto backend = platform::EmbeddedBackend::open(database);
    if (!backend) {
        fail(err, backend.error());
        return nullptr;
    }
    return std::make_shared<platform::EmbeddedDocumentStore>(*backend);
}

int createSuperAdmin(const Arguments &args, const QString &database, QTextStream &in, QTextStream &out,
                     QTextStream &err)
{
    const QString email = args.options.count(QStringLiteral("email")) ? args.options.at(QStringLiteral("email")) : QString();
    if (email.trimmed().isEmpty()) {
        err << "create-superadmin needs --email\n";
        return 2;
    }
    const QString firstName = args.options.count(QStringLiteral("first-name"))
        ? args.options.at(QStringLiteral("first-name")).trimmed()
        : QString();
    const QString lastName = args.options.count(QStringLiteral("last-name"))
        ? args.options.at(QStringLiteral("last-name")).trimmed()
        : QString();
    bool generated = false;
    const auto password = choosePassword(args, in, err, generated);
    if (!password || password->isEmpty()) {
        return 1;
    }
    auto documents = openDocuments(database, err);
    if (!documents) {
        return 1;
    }
    IdentityAdmin admin(database);
    const QString displayName = QStringList {firstName, lastName}.join(QLatin1Char(' ')).trimmed();
    auto account = admin.createAccount(email, *password, displayName);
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
    auto written = QCoro::waitFor(documents->set(QStringLiteral("users/") + uid, profile));
    if (!written) {
        // Without its profile the account could not reach the dashboards: take it back.
        (void)admin.deleteAccount(uid);
        return fail(err, written.error());
    }
    out << "Created super administrator " << account->user.email << " uid=" << uid << '\n';
    if (generated) {
        out << "Generated password (shown once, store it safely): " << *password << '\n';
    }
    return 0;
}

QString consoleOption(const Arguments &args, const char *name)
{
    const auto it = args.options.find(QString::fromLatin1(name));
    return it == args.options.end() ? QString() : it->second.trimmed();
}

// A school that is active at once, its tenant, and its administrator's account. The administrator gets a
// temporary password and must replace it at the first sign-in.
int createSchool(const Arguments &args, const QString &database, QTextStream &in, QTextStream &out,
                 QTextStream &err)
{
    const QString code = consoleOption(args, "code").toUpper();
    const QString name = consoleOption(args, "name");
    const QString email = consoleOption(args, "admin-email");
    if (code.isEmpty() || name.isEmpty() || email.isEmpty()) {
        err << "create-school needs --code, --name and --admin-email\n";
        return 2;
    }
    static const QRegularExpression codePattern(QStringLiteral("^[A-Z0-9_-]{2,32}$"));
    if (!codePattern.match(code).hasMatch()) {
        err << "invalid-argument: the school code takes 2 to 32 letters, digits, '-' or '_'\n";
        return 2;
    }
    auto documents = openDocuments(database, err);
    if (!documents) {
        return 1;
    }
    const auto existing = QCoro::waitFor(documents->runQuery(
        platform::Query(QStringLiteral("saas_tenants")).whereEqualTo(QStringLiteral("schoolCode"), code.toStdString()).limit(1)));
    if (!existing) {
        return fail(err, existing.error());
    }
    if (!existing->empty()) {
        err << "already-exists: School code already registered\n";
        return 1;
    }
    bool generated = false;
    const auto password = choosePassword(args, in, err, generated);
    if (!password || password->isEmpty()) {
        return 1;
    }
    const QString firstName = consoleOption(args, "admin-first-name");
    const QString lastName = consoleOption(args, "admin-last-name");
    IdentityAdmin admin(database);
    auto account = admin.createAccount(email, *password,
                                       QStringList {firstName, lastName}.join(QLatin1Char(' ')).trimmed());
    if (!account) {
        return fail(err, account.error());
    }
    const QString uid = account->user.uid;
    const std::string schoolId = IdGenerator::instance().cloudId().toStdString();
    const std::string tenantId = IdGenerator::instance().cloudId().toStdString();
    const auto now = platform::cloud::serverTimestamp();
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
    batch.set(QStringLiteral("users/") + uid,
              Json {{"uid", uid.toStdString()}, {"email", account->user.email.toStdString()},
                    {"firstName", firstName.toStdString()}, {"lastName", lastName.toStdString()},
                    {"role", "schooladmin"}, {"schoolId", schoolId}, {"tenantId", tenantId},
                    {"schoolCode", code.toStdString()}, {"approved", true}, {"approvalStatus", "approved"},
                    {"mustChangePassword", true}, {"temporaryPasswordIssuedAt", now}, {"createdAt", now},
                    {"updatedAt", now},
                    {"source", "backend_console"}});
    auto written = QCoro::waitFor(documents->commit(std::move(batch)));
    if (!written) {
        // Without its school and profile the account could not reach the dashboards: take it back.
        (void)admin.deleteAccount(uid);
        return fail(err, written.error());
    }
    out << "Created school " << name << " code=" << code << " schoolId=" << QString::fromStdString(schoolId)
        << " tenantId=" << QString::fromStdString(tenantId) << '\n';
    out << "Created school administrator " << account->user.email << " uid=" << uid << '\n';
    if (generated) {
        out << "Temporary password (shown once; to be changed at the first sign-in): " << *password << '\n';
    }
    return 0;
}

int listAccounts(const QString &database, QTextStream &out, QTextStream &err)
{
    IdentityAdmin admin(database);
    auto accounts = admin.listAccounts();
    if (!accounts) {
        return fail(err, accounts.error());
    }
    for (const auto &a : *accounts) {
        out << a.user.uid << '\t' << a.user.email << '\t' << a.user.providerIds.join(QLatin1Char(',')) << '\t'
            << (a.user.disabled ? "disabled" : "active") << '\t' << "created=" << isoOf(a.createdAtMicros) << '\t'
            << "lastSignIn=" << isoOf(a.lastSignInAtMicros) << '\n';
    }
    out << accounts->size() << " account(s)\n";
    return 0;
}

int setDisabled(const Arguments &args, const QString &database, bool disabled, QTextStream &out,
                QTextStream &err)
{
    if (!args.options.count(QStringLiteral("email"))) {
        err << args.command << " needs --email\n";
        return 2;
    }
    IdentityAdmin admin(database);
    auto account = admin.accountByEmail(args.options.at(QStringLiteral("email")));
    if (!account) {
        return fail(err, account.error());
    }
    if (auto done = admin.setDisabled(account->user.uid, disabled); !done) {
        return fail(err, done.error());
    }
    out << (disabled ? "Disabled " : "Enabled ") << account->user.email << '\n';
    return 0;
}

int resetPassword(const Arguments &args, const QString &database, QTextStream &in, QTextStream &out,
                  QTextStream &err)
{
    if (!args.options.count(QStringLiteral("email"))) {
        err << "reset-password needs --email\n";
        return 2;
    }
    IdentityAdmin admin(database);
    auto account = admin.accountByEmail(args.options.at(QStringLiteral("email")));
    if (!account) {
        return fail(err, account.error());
    }
    bool generated = false;
    const auto password = choosePassword(args, in, err, generated);
    if (!password || password->isEmpty()) {
        return 1;
    }
    if (auto done = admin.setPassword(account->user.uid, *password); !done) {
        return fail(err, done.error());
    }
    out << "Password reset for " << account->user.email << "; its sessions have ended\n";
    // A password someone else set is temporary: the account replaces it at its next sign-in, within the
    // days a temporary password stays good. (A changed password ends this again on the back end's side.)
    if (auto documents = openDocuments(database, err)) {
        const auto now = platform::cloud::serverTimestamp();
        const Json temporary {{"mustChangePassword", true}, {"temporaryPasswordIssuedAt", now}, {"updatedAt", now}};
        auto marked = QCoro::waitFor(documents->update(QStringLiteral("users/") + account->user.uid, temporary));
        if (marked) {
            out << "The new password is temporary: it must be changed at the next sign-in, within "
                << DeploymentSettings::temporaryPasswordDays() << " day(s)\n";
        } else if (!marked.error().is("not-found")) {
            err << "warning: the profile was not marked for a password change: " << marked.error().toString() << '\n';
        }
    }
    if (generated) {
        out << "Generated password (shown once, store it safely): " << *password << '\n';
    }
    return 0;
}

int resetRequests(const QString &database, QTextStream &out, QTextStream &err)
{
    IdentityAdmin admin(database);
    auto requests = admin.openResetRequests();
    if (!requests) {
        return fail(err, requests.error());
    }
    for (const auto &r : *requests) {
        out << r.id << '\t' << r.email << '\t' << r.uid << '\t' << isoOf(r.requestedAtMicros) << '\n';
    }
    out << requests->size() << " open request(s)\n";
    return 0;
}

int dump(const Arguments &args, const QString &database, QTextStream &out, QTextStream &err)
{
    if (args.positional.isEmpty()) {
        err << "dump needs one or more collection paths\n";
        return 2;
    }
    auto documents = openDocuments(database, err);
    if (!documents) {
        return 1;
    }
    for (const QString &collection : args.positional) {
        if (!platform::documentpath::isCollectionPath(collection)) {
            err << "invalid-argument: not a collection path: " << collection << '\n';
            return 1;
        }
        auto snapshot = QCoro::waitFor(documents->runQuery(platform::Query(collection)));
        if (!snapshot) {
            return fail(err, snapshot.error());
        }
        for (const auto &doc : snapshot->docs) {
            out << doc.path << '\t' << QString::fromStdString(doc.data.dump()) << '\n';
        }
        out << collection << ": " << snapshot->size() << " document(s)\n";
    }
    return 0;
}

// The public directory of schools that applicants choose from: one active entry per school.
int addDirectoryEntry(const Arguments &args, const QString &database, QTextStream &out, QTextStream &err)
{
    const QString code = consoleOption(args, "code").toUpper();
    const QString name = consoleOption(args, "name");
    if (code.isEmpty() || name.isEmpty()) {
        err << "directory-add needs --code and --name\n";
        return 2;
    }
    auto documents = openDocuments(database, err);
    if (!documents) {
        return 1;
    }
    QString schoolId = consoleOption(args, "school-id");
    QString tenantId = consoleOption(args, "tenant-id");
    if (schoolId.contains(QLatin1Char('/')) || tenantId.contains(QLatin1Char('/'))) {
        err << "invalid-argument: ids cannot contain '/'\n";
        return 2;
    }
    if (schoolId.isEmpty()) {
        const auto school = QCoro::waitFor(documents->runQuery(
            platform::Query(QStringLiteral("schools")).whereEqualTo(QStringLiteral("schoolCode"), code.toStdString()).limit(1)));
        if (!school) {
            return fail(err, school.error());
        }
        if (!school->empty()) {
            schoolId = school->docs.front().id;
            if (tenantId.isEmpty()) {
                const auto stored = school->docs.front().field(QStringLiteral("tenantId"));
                tenantId = stored && stored->is_string() ? QString::fromStdString(stored->get<std::string>()) : QString();
            }
        } else {
            schoolId = IdGenerator::instance().cloudId();
        }
    }
    QString status = consoleOption(args, "tenant-status");
    if (status.isEmpty()) {
        status = QStringLiteral("active");
    }
    Json entry = Json::object();
    entry["active"] = true;
    entry["schoolName"] = name.toStdString();
    entry["name"] = name.toStdString();
    entry["schoolCode"] = code.toStdString();
    entry["tenantStatus"] = status.toStdString();
    entry["tenantId"] = tenantId.toStdString();
    for (const char *option : {"branch", "city"}) {
        const QString value = consoleOption(args, option);
        if (!value.isEmpty()) {
            entry[option] = value.toStdString();
        }
    }
    const QString email = consoleOption(args, "email");
    if (!email.isEmpty()) {
        entry["primaryEmail"] = email.toStdString();
    }
    entry["updatedAt"] = platform::cloud::serverTimestamp();
    auto written = QCoro::waitFor(documents->set(QStringLiteral("school_directory/") + schoolId, entry));
    if (!written) {
        return fail(err, written.error());
    }
    out << "Listed school " << name << " code=" << code << " schoolId=" << schoolId << " tenantId=" << tenantId
        << " status=" << status << '\n';
    return 0;
}

void usage(QTextStream &stream)
{
    stream << "usage: veltra_backend_console [--database FILE] COMMAND [OPTIONS]\n"
              "  create-superadmin --email E [--first-name F] [--last-name L] [--password-stdin]\n"
              "      the operator's super administrator account\n"
              "  create-school --code C --name N --admin-email E [--admin-first-name F] [--admin-last-name L]\n"
              "                [--password-stdin]\n"
              "      an active school with its administrator, who must change the temporary password at the\n"
              "      first sign-in\n"
              "  directory-add --code C --name N [--school-id ID] [--tenant-id T] [--tenant-status S]\n"
              "                [--branch B] [--city C] [--email E]\n"
              "      adds and activates the school's entry in the public school directory that sign-up lists;\n"
              "      without --school-id the school with that code is taken, else a new id is made\n"
              "  list-accounts\n"
              "  disable --email E\n"
              "  enable --email E\n"
              "  reset-password --email E [--password-stdin]\n"
              "  reset-requests\n"
              "  dump COLLECTION...\n"
              "  rebuild-ledger-balances --school-id ID\n"
              "      recomputes the school's ledger balances from its journal entries (while nobody posts)\n"
              "  --help, -h   this text\n"
              "Passwords come from the first line of standard input with --password-stdin; otherwise one is\n"
              "generated and printed once. The database is --database, else VELTRA_CLOUD_DB, else\n"
              "cloud/cloud.sqlite in the application folder (VELTRA_HOME).\n";
}

} // namespace

int runBackendConsole(const QStringList &arguments, QTextStream &in, QTextStream &out, QTextStream &err)
{
    QString problem;
    bool help = false;
    const auto args = parse(arguments, problem, help);
    if (help) {
        usage(out);
        out.flush();
        return 0;
    }
    if (!args) {
        err << problem << '\n';
        usage(err);
        err.flush();
        return 2;
    }
    const QString database = args->options.count(QStringLiteral("database"))
        ? args->options.at(QStringLiteral("database"))
        : platform::BackendFolders::cloudDatabase();
    const QString &command = args->command;
    int code = 2;
    if (command == QLatin1String("create-superadmin")) {
        code = createSuperAdmin(*args, database, in, out, err);
    } else if (command == QLatin1String("create-school")) {
        code = createSchool(*args, database, in, out, err);
    } else if (command == QLatin1String("directory-add")) {
        code = addDirectoryEntry(*args, database, out, err);
    } else if (command == QLatin1String("list-accounts")) {
        code = listAccounts(database, out, err);
    } else if (command == QLatin1String("disable") || command == QLatin1String("enable")) {
        code = setDisabled(*args, database, command == QLatin1String("disable"), out, err);
    } else if (command == QLatin1String("reset-password")) {
        code = resetPassword(*args, database, in, out, err);
    } else if (command == QLatin1String("reset-requests")) {
        code = resetRequests(database, out, err);
    } else if (command == QLatin1String("dump")) {
        code = dump(*args, database, out, err);
    } else if (command == QLatin1String("rebuild-ledger-balances")) {
        code = rebuildLedgerBalances(database, consoleOption(*args, "school-id"), out, err);
    } else {
        usage(err);
    }
    out.flush();
    err.flush();
    return code;
}

} // namespace veltra::tools
