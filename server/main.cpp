// veltra_backend_server: the shared back end of a school's desktops over PostgreSQL.
//
//   veltra_backend_server --database "host=/run/postgresql dbname=veltra" --data /var/lib/veltra
//       [--listen 0.0.0.0 --tls-cert FILE --tls-key FILE] [--port 8471] [--workers 24] [--database-connections N]
//       [--trusted-proxy 127.0.0.1 ...] [--max-connections N] [--max-connections-per-peer N]
//
// Behind a proxy (one that ends TLS, say) the limits count each client by the address the proxy names in
// X-Forwarded-For, believed only from the --trusted-proxy addresses.
//
// Off the loopback address the server speaks only TLS: without a certificate and key it refuses to start,
// unless --insecure-plain-http says, for a lab, that passwords and tokens may cross the network in clear.
//
// The connection string may also come from VELTRA_SERVER_DATABASE (so that a password in it stays out of
// the process list). It is never printed.
//
// The e-mail verification codes of sign-up are mailed through an SMTP submission server when --smtp-host
// is given (with --smtp-from, and --smtp-port, --smtp-user, --smtp-tls starttls|implicit|none); its
// password comes from --smtp-password-file or VELTRA_SERVER_SMTP_PASSWORD, never from the command line,
// and is never printed. Without --smtp-host each message is written into the "outbox" of the data folder.
#include "http/backend_server.h"

#include "veltra/foundation/process_memory.h"
#include "veltra/platform/mail_setting.h"
#include "veltra/platform/smtp_client.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

int main(int argc, char *argv[])
{
    // A page of a download is built in buffers of a megabyte or more and freed once sent: kept for the next
    // request rather than handed back and faulted in again (a tenth of a worker's time in a download).
    veltra::keepFreedMemoryForReuse();
    // Qt's own event dispatcher for every thread: the workers and the main thread hand each request over by
    // posted events, and it wakes a waiting thread once per burst of them and waits with one poll per pass,
    // where the GLib loop writes its wake-up for every event and takes several calls per pass.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltra_backend_server"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The shared back end of a school's desktops"));
    parser.addHelpOption();
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("libpq connection string (default: VELTRA_SERVER_DATABASE)"),
                                      QStringLiteral("conninfo"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The server's data folder"),
                                  QStringLiteral("folder"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)"),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port (default 8471; 0: any free)"),
                                  QStringLiteral("port"), QStringLiteral("8471"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate for HTTPS"),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key for HTTPS"),
                                 QStringLiteral("file"));
    // Each worker holds one request at a time, and a write holds it until PostgreSQL has the commit on disk:
    // the workers are the writes in flight that share one flush. Each keeps three connections to the
    // database; the process holds 3 x (workers + 2) + 2 in all whatever the desktops do (24 workers: 80,
    // within PostgreSQL's default limit of 100).
    const QCommandLineOption workers(QStringLiteral("workers"),
                                     QStringLiteral("Threads that answer requests (default 24), each with its own "
                                                    "three connections to the database"),
                                     QStringLiteral("count"), QStringLiteral("24"));
    const QCommandLineOption databaseConnections(
        QStringLiteral("database-connections"),
        QStringLiteral("The most connections the process holds to the database (default: what the workers need, "
                       "3 x (workers + 2) + 2; fewer lowers the workers to fit, at least 8)"),
        QStringLiteral("count"));
    const QCommandLineOption insecure(QStringLiteral("insecure-plain-http"),
                                      QStringLiteral("Listen without TLS off the loopback address (a lab only: "
                                                     "passwords and tokens cross the network in clear)"));
    const QCommandLineOption smtpHost(QStringLiteral("smtp-host"),
                                      QStringLiteral("SMTP submission server for the sign-up codes (default: none, "
                                                     "the data folder's outbox)"),
                                      QStringLiteral("host"));
    const QCommandLineOption smtpPort(QStringLiteral("smtp-port"), QStringLiteral("SMTP port (default 587)"),
                                      QStringLiteral("port"), QStringLiteral("587"));
    const QCommandLineOption smtpTls(QStringLiteral("smtp-tls"),
                                     QStringLiteral("starttls (default, required), implicit (smtps) or none"),
                                     QStringLiteral("mode"), QStringLiteral("starttls"));
    const QCommandLineOption smtpUser(QStringLiteral("smtp-user"), QStringLiteral("SMTP account name"),
                                      QStringLiteral("name"));
    const QCommandLineOption smtpPasswordFile(QStringLiteral("smtp-password-file"),
                                              QStringLiteral("File holding the SMTP password (default: "
                                                             "VELTRA_SERVER_SMTP_PASSWORD)"),
                                              QStringLiteral("file"));
    const QCommandLineOption smtpFrom(QStringLiteral("smtp-from"), QStringLiteral("Sender address of the codes"),
                                      QStringLiteral("address"));
    const QCommandLineOption trustedProxy(QStringLiteral("trusted-proxy"),
                                          QStringLiteral("Address of a proxy in front of the server whose "
                                                         "X-Forwarded-For names the client (repeatable)"),
                                          QStringLiteral("address"));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Connections held at once (default: what the process's "
                                                           "descriptor limit leaves, at most 10000)"),
                                            QStringLiteral("count"));
    const QCommandLineOption maxPerPeer(QStringLiteral("max-connections-per-peer"),
                                        QStringLiteral("Connections held at once from one address (an IPv6 /64) "
                                                       "(default 256)"),
                                        QStringLiteral("count"), QStringLiteral("256"));
    const QCommandLineOption identityPerPeer(
        QStringLiteral("identity-calls-per-peer"),
        QStringLiteral("Identity calls (sign-in, sign-up, tokens, codes) of one address with the workers at once; "
                       "its others wait their turn (default: a quarter of the workers, at least 2)"),
        QStringLiteral("count"));
    const QCommandLineOption statementTimeout(
        QStringLiteral("statement-timeout"),
        QStringLiteral("Seconds one database statement of a request may run, waiting for locks included, before "
                       "it is cancelled (default 30; 0: no limit)"),
        QStringLiteral("seconds"), QStringLiteral("30"));
    parser.addOptions({database, data, listen, port, cert, key, workers, databaseConnections, insecure, smtpHost, smtpPort, smtpTls,
                       smtpUser, smtpPasswordFile, smtpFrom, trustedProxy, maxConnections, maxPerPeer, identityPerPeer,
                       statementTimeout});
    parser.process(app);

    const QHostAddress listenAddress(parser.value(listen));
    if (listenAddress.isNull()) {
        std::fprintf(stderr, "veltra_backend_server: --listen takes an IP address\n");
        return 2;
    }
    const bool tls = parser.isSet(cert) || parser.isSet(key);
    if (!tls && !listenAddress.isLoopback()) {
        if (!parser.isSet(insecure)) {
            std::fprintf(stderr,
                         "veltra_backend_server: listening on %s needs --tls-cert and --tls-key (plain HTTP only on "
                         "the loopback address, or with --insecure-plain-http in a lab)\n",
                         qPrintable(parser.value(listen)));
            return 2;
        }
        std::fprintf(stderr, "veltra_backend_server: WARNING: --insecure-plain-http: listening on %s without TLS; "
                             "passwords, session tokens and records cross the network in clear\n",
                     qPrintable(parser.value(listen)));
    }

    veltra::server::BackendServerOptions options;
    options.conninfo = parser.isSet(database) ? parser.value(database) : qEnvironmentVariable("VELTRA_SERVER_DATABASE");
    options.dataFolder = parser.value(data);
    options.workers = std::clamp(parser.value(workers).toInt(), 0, 64);
    if (parser.isSet(databaseConnections)) {
        bool countOk = false;
        options.maxDatabaseConnections = parser.value(databaseConnections).toInt(&countOk);
        if (!countOk || options.maxDatabaseConnections < veltra::server::BackendServer::minDatabaseConnections()) {
            std::fprintf(stderr, "veltra_backend_server: --database-connections takes a count of at least %d\n",
                         veltra::server::BackendServer::minDatabaseConnections());
            return 2;
        }
    }
    for (const QString &proxy : parser.values(trustedProxy)) {
        const QHostAddress address(proxy.trimmed());
        if (address.isNull()) {
            std::fprintf(stderr, "veltra_backend_server: --trusted-proxy takes an IP address\n");
            return 2;
        }
        options.trustedProxies << address.toString();
    }
    // The descriptors left once the database connections and the process's own files have theirs.
    rlimit descriptors {};
    const qint64 available = getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY
        ? qint64(descriptors.rlim_cur) - veltra::server::BackendServer::databaseConnectionsFor(options.workers) - 64
        : 10000;
    options.maxConnections = parser.isSet(maxConnections) ? std::max(parser.value(maxConnections).toInt(), 1)
                                                          : int(std::clamp<qint64>(available, 64, 10000));
    options.maxConnectionsPerPeer = std::max(parser.value(maxPerPeer).toInt(), 1);
    if (parser.isSet(identityPerPeer)) {
        bool countOk = false;
        options.identityCallsPerPeer = parser.value(identityPerPeer).toInt(&countOk);
        if (!countOk || options.identityCallsPerPeer < 1) {
            std::fprintf(stderr, "veltra_backend_server: --identity-calls-per-peer takes a count of at least 1\n");
            return 2;
        }
    }
    {
        bool secondsOk = false;
        const int seconds = parser.value(statementTimeout).toInt(&secondsOk);
        if (!secondsOk || seconds < 0) {
            std::fprintf(stderr, "veltra_backend_server: --statement-timeout takes a number of seconds (0: no limit)\n");
            return 2;
        }
        options.statementTimeout = std::chrono::seconds(seconds);
    }
    if (options.conninfo.isEmpty() || options.dataFolder.isEmpty()) {
        std::fprintf(stderr, "veltra_backend_server: --database (or VELTRA_SERVER_DATABASE) and --data are required\n");
        return 2;
    }
    if (parser.isSet(smtpHost)) {
        veltra::platform::MailSetting mail;
        mail.host = parser.value(smtpHost).trimmed();
        bool portOk = false;
        mail.port = parser.value(smtpPort).toInt(&portOk);
        const auto tlsMode = veltra::platform::MailSetting::tlsNamed(parser.value(smtpTls));
        mail.user = parser.value(smtpUser);
        mail.fromEmail = parser.value(smtpFrom).trimmed();
        if (mail.host.isEmpty() || !portOk || mail.port <= 0 || mail.port > 65535 || !tlsMode
            || !mail.fromEmail.contains(QLatin1Char('@'))) {
            std::fprintf(stderr, "veltra_backend_server: --smtp-host needs --smtp-from (an address), a port and "
                                 "--smtp-tls starttls, implicit or none\n");
            return 2;
        }
        mail.tls = *tlsMode;
        if (parser.isSet(smtpPasswordFile)) {
            QFile file(parser.value(smtpPasswordFile));
            // Whoever may read the file may send mail as the school: its owner and group (root:veltra 0640, so
            // the service reads a secret it cannot rewrite), never others; nobody but its owner writes it.
            constexpr auto kTooOpen = QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
            if (file.exists() && (file.permissions() & kTooOpen)) {
                std::fprintf(stderr, "veltra_backend_server: the SMTP password file may be read by its owner and group "
                                     "only and written by its owner only (chown root:veltra, chmod 640 %s)\n",
                             qPrintable(parser.value(smtpPasswordFile)));
                return 2;
            }
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "veltra_backend_server: cannot read the SMTP password file\n");
                return 2;
            }
            mail.password = QString::fromUtf8(file.readAll()).trimmed();
        } else {
            mail.password = qEnvironmentVariable("VELTRA_SERVER_SMTP_PASSWORD");
        }
        if (!mail.password.isEmpty() && mail.tls == veltra::platform::MailSetting::Tls::none
            && !veltra::platform::isLoopbackHost(mail.host)) {
            std::fprintf(stderr, "veltra_backend_server: the SMTP password goes only over TLS: --smtp-tls starttls "
                                 "or implicit for %s\n",
                         qPrintable(mail.host));
            return 2;
        }
        std::fprintf(stderr, "veltra_backend_server: sign-up codes are mailed through %s:%d (TLS: %s)\n",
                     qPrintable(mail.host), mail.port, qPrintable(parser.value(smtpTls).trimmed().toLower()));
        options.mailer = veltra::platform::smtpIdentityMailer(std::move(mail));
    }
    veltra::server::BackendServer server(options);
    if (auto opened = server.open(); !opened) {
        std::fprintf(stderr, "veltra_backend_server: %s\n", qPrintable(opened.error().toString()));
        return 1;
    }
    if (parser.isSet(cert) || parser.isSet(key)) {
        QFile certFile(parser.value(cert));
        QFile keyFile(parser.value(key));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "veltra_backend_server: cannot read the TLS certificate or key\n");
            return 1;
        }
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        QSslKey privateKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull()) {
            privateKey = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        }
        if (certificate.isNull() || privateKey.isNull()) {
            std::fprintf(stderr, "veltra_backend_server: the TLS certificate or key is not valid PEM\n");
            return 1;
        }
        server.sslSetup(certificate, privateKey);
    }
    const quint16 bound = server.listen(listenAddress, quint16(parser.value(port).toUInt()));
    if (bound == 0) {
        std::fprintf(stderr, "veltra_backend_server: cannot listen on %s:%s\n", qPrintable(parser.value(listen)),
                     qPrintable(parser.value(port)));
        return 1;
    }
    std::fprintf(stderr, "veltra_backend_server: %d workers, at most %d connections to the database\n",
                 server.options().workers,
                 veltra::server::BackendServer::databaseConnectionsFor(server.options().workers));
    // The first line tells a script which port it got.
    std::printf("listening on %s:%u\n", qPrintable(parser.value(listen)), unsigned(bound));
    std::fflush(stdout);
    return app.exec();
}
