#pragma once

// The plain programs of the fuzz targets:
//     driver --write-corpus DIR    writes the seeds into DIR (seed_0, seed_1, ...) for libFuzzer;
//     driver [seconds] [seed]      runs rounds over the seeds until the time is up (60 s, seed 20261214).
// A round is given one seed and the random generator and answers how many inputs it ran.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <cstring>
#include <vector>

namespace veltra::fuzz {

template<typename Round>
int driverMain(int argc, char **argv, const char *name, const std::vector<QByteArray> &seeds, Round round)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        int n = 0;
        for (const QByteArray &seed : seeds) {
            QFile out(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("seed_%1").arg(n++)));
            if (out.open(QIODevice::WriteOnly)) {
                out.write(seed);
            }
        }
        std::printf("wrote %d seeds\n", n);
        return 0;
    }
    const qint64 seconds = argc >= 2 ? QByteArray(argv[1]).toLongLong() : 60;
    QRandomGenerator random(argc >= 3 ? quint32(QByteArray(argv[2]).toUInt()) : 20261214u);
    QElapsedTimer clock;
    clock.start();
    qint64 runs = 0;
    while (clock.elapsed() < seconds * 1000) {
        for (const QByteArray &seed : seeds) {
            runs += round(seed, random);
        }
    }
    std::printf("%s: %lld inputs in %lld s, no crash\n", name, static_cast<long long>(runs),
                static_cast<long long>(clock.elapsed() / 1000));
    return 0;
}

} // namespace veltra::fuzz
