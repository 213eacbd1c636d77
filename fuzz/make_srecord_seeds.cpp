// SPDX-License-Identifier: LGPL-3.0-or-later
// Writes the seeds of fuzz_srecord into the directory given: intact S-record files of each
// kind, a few damaged ones and binaries. Each seed is the name byte, then the file.
#include "srecordtext.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Pseudo-random bytes from an xorshift generator with a fixed seed, so every run writes the same
// seed files.
QByteArray image(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (char &b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = char(state);
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir))
        return 1;

    // The fuzzer's first byte: a clear low bit picks the .mot name, a set low bit picks another
    // name.
    const QByteArray motName(1, '\0');
    const QByteArray otherName(1, '\1');
    // The S19 text that the lower-case, by-content, damaged, cut and doubled seeds are built from.
    const QByteArray s19 = srectext::file(image(300), '1', 16);
    QByteArray damaged = s19;
    // One bit is flipped 20 bytes past the first line break at or after offset 100, inside a later
    // record; with no such break the index falls to 19.
    const int at = damaged.indexOf('\n', 100) + 20;
    damaged[at] = char(damaged.at(at) ^ 1);
    const struct
    {
        const char *name;
        QByteArray seed;
    } seeds[] = {
        {"s19", motName + s19},
        {"s28-crlf", motName + srectext::file(image(200), '2', 32, "\r\n")},
        {"s37-long-lines-ctrlz", motName + srectext::file(image(600), '3', 250) + '\x1A'},
        {"s19-lower-case", motName + s19.toLower().replace("s", "S")},
        {"s19-by-content", otherName + s19},
        {"s19-damaged", motName + damaged},
        {"s19-cut", motName + s19.left(s19.size() / 2)},
        {"s19-twice", motName + s19 + s19},
        {"binary-s0", otherName + "S0" + image(64)},
        {"html", motName + "<html><body>404</body></html>\n"},
    };
    // Each seed goes to a file named after it; a failed open or a short write ends the run with 1.
    for (const auto &s : seeds) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(s.name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(s.seed) != s.seed.size())
            return 1;
    }
    return 0;
}
