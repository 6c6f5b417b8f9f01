// veltra_backend_server: the shared back end of a school's desktops over PostgreSQL.
//
//   veltra_backend_server --database "host=/run/postgresql dbname=veltra" --data /var/lib/veltra
//       [--listen 0.0.0.0 --tls-cert FILE --tls-key FILE] [--port 8471] [--workers 8]
//
// Off the loopback address the server speaks only TLS: without a certificate and key it refuses to start,
// unless --insecure-plain-http says, for a lab, that passwords and tokens may cross the network in clear.
//
// The connection string may also come from VELTRA_SERVER_DATABASE (so that a password in it stays out of
// the process list). It is never printed.
#include "http/backend_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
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
    const QCommandLineOption workers(QStringLiteral("workers"),
                                     QStringLiteral("Threads that answer requests (default 8), each with its own connections"),
                                     QStringLiteral("count"), QStringLiteral("8"));
    const QCommandLineOption insecure(QStringLiteral("insecure-plain-http"),
                                      QStringLiteral("Listen without TLS off the loopback address (a lab only: "
                                                     "passwords and tokens cross the network in clear)"));
    parser.addOptions({database, data, listen, port, cert, key, workers, insecure});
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
    if (options.conninfo.isEmpty() || options.dataFolder.isEmpty()) {
        std::fprintf(stderr, "veltra_backend_server: --database (or VELTRA_SERVER_DATABASE) and --data are required\n");
        return 2;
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
    // The first line tells a script which port it got.
    std::printf("listening on %s:%u\n", qPrintable(parser.value(listen)), unsigned(bound));
    std::fflush(stdout);
    return app.exec();
}
