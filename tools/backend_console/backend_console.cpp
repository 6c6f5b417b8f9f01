#include "backend_console.h"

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

std::optional<Arguments> parse(const QStringList &arguments, QString &problem)
{
    Arguments parsed;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--password-stdin")) {
            parsed.passwordFromStdin = true;
        } else if (argument == QLatin1String("--password")) {
            problem = QStringLiteral("passwords are not accepted on the command line; use --password-stdin");
            return std::nullopt;
        } else if (argument.startsWith(QLatin1String("--"))) {
            if (i + 1 >= arguments.size()) {
                problem = QStringLiteral("option %1 needs a value").arg(argument);
                return std::nullopt;
            }
            parsed.options[argument.mid(2)] = arguments.at(++i);
        } else if (parsed.command.isEmpty()) {
            parsed.command = argument;
        } else {
            parsed.positional.append(argument);
        }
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

void usage(QTextStream &err)
{
    err << "usage: veltra_backend_console [--database FILE] COMMAND [OPTIONS]\n"
           "  create-superadmin --email E [--first-name F] [--last-name L] [--password-stdin]\n"
           "  list-accounts\n"
           "  disable --email E\n"
           "  enable --email E\n"
           "  reset-password --email E [--password-stdin]\n"
           "  reset-requests\n"
           "  dump COLLECTION...\n";
}

} // namespace

int runBackendConsole(const QStringList &arguments, QTextStream &in, QTextStream &out, QTextStream &err)
{
    QString problem;
    const auto args = parse(arguments, problem);
    if (!args) {
        err << problem << '\n';
        return 2;
    }
    const QString database = args->options.count(QStringLiteral("database"))
        ? args->options.at(QStringLiteral("database"))
        : platform::BackendFolders::cloudDatabase();
    const QString &command = args->command;
    int code = 2;
    if (command == QLatin1String("create-superadmin")) {
        code = createSuperAdmin(*args, database, in, out, err);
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
    } else {
        usage(err);
    }
    out.flush();
    err.flush();
    return code;
}

} // namespace veltra::tools
