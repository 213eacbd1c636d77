// SPDX-License-Identifier: LGPL-3.0-or-later
// Batch benchmark: cardtool-cli upload --all to 8 virtual printers that take the same time per
// piece, against an upload to one of them, alternating runs in the same harness, medians of
// the wall time; then the peak resident memory of one batch against one single upload of a
// larger file (no delay), which shows whether the workers share the file.
//
// The printers live in this harness process and cardtool-cli in a child, so that the copy of
// every byte the printers record stays out of the uploader's memory.
#include "uploadbytes.h"
#include "usbchild.h"
#include "virtualprinter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>

#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPrinters = 8;
// Per piece, as a printer writing its flash. The emulator's own work per piece (about 1 ms, on
// one thread for all printers) weighs more beside the shorter delay.
constexpr int kDelaysMs[] = {20, 50};
constexpr int kTimedFileSize = 128 * 1024; // 33 pieces with the header
constexpr int kMemoryFileSize = 4 * 1024 * 1024;
constexpr int kDefaultRuns = 5;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_batch: %s\n", qPrintable(why));
    std::exit(1);
}

struct Sample
{
    double wall = 0; // seconds
    long peakKiB = 0; // the child's peak resident memory
};

// VmHWM of a running process in KiB, 0 when it cannot be read (the process has ended).
long peakOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const int at = text.indexOf("VmHWM:");
    if (at < 0)
        return 0;
    // "VmHWM:\t   12345 kB"
    return text.mid(at + 6, text.indexOf('\n', at) - at - 6)
        .simplified()
        .split(' ')
        .value(0)
        .toLong();
}

// Runs cardtool-cli to its end, with `tmpDir` as its TMPDIR (a marker "Tool" of its own) and
// the upload history beneath it, away from the account's own.
// The peak is the child's own VmHWM, read every 10 ms while it runs: wait4's ru_maxrss would
// include this harness's memory, which the spawn shares until the exec.
Sample runCli(const QStringList &args, const QString &tmpDir)
{
    QProcessEnvironment environment = usbChildEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmpDir);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), tmpDir + QStringLiteral("/state"));
    const QStringList envList = environment.toStringList();
    std::vector<QByteArray> storage;
    for (const QString &s : envList)
        storage.push_back(s.toLocal8Bit());
    storage.push_back(QByteArrayLiteral(CARDTOOL_CLI));
    const size_t envCount = size_t(envList.size());
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> env, argv;
    for (size_t i = 0; i < envCount; ++i)
        env.push_back(storage[i].data());
    env.push_back(nullptr);
    for (size_t i = envCount; i < storage.size(); ++i)
        argv.push_back(storage[i].data());
    argv.push_back(nullptr);

    // Its lines would only mix with the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, CARDTOOL_CLI, &quiet, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        fail(QStringLiteral("cannot start cardtool-cli"));
    long peak = 0;
    for (;;) {
        siginfo_t info = {};
        // WNOWAIT: the process stays a zombie until the wait below.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid == pid)
            break;
        peak = qMax(peak, peakOf(pid));
        ::usleep(10000);
    }
    const auto end = std::chrono::steady_clock::now();
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        fail(QStringLiteral("waitpid"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("cardtool-cli %1 ended with status %2")
                 .arg(args.join(QLatin1Char(' ')))
                 .arg(status));
    return {std::chrono::duration<double>(end - start).count(), peak};
}

// Every printer in `printers` took exactly `expected`, the others nothing; the logs are cleared.
void verify(VirtualPrinterBus &bus, int printers, const QByteArray &expected)
{
    for (int n = 0; n < kPrinters; ++n) {
        const QByteArray got = uploadbytes::received(bus, n);
        if (got != (n < printers ? expected : QByteArray()))
            fail(QStringLiteral("printer %1 took %2 bytes, not what was sent")
                     .arg(n)
                     .arg(got.size()));
    }
    bus.clearLogs();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Before the child's first libusb_init; the child finds it through UMOCKDEV_DIR.
    VirtualPrinterBus bus;
    for (int n = 0; n < kPrinters; ++n) {
        VirtualDevice device;
        device.serial = QStringLiteral("SN-%1").arg(n + 1);
        bus.addDevice(device);
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary directory"));
    const auto writeFirmware = [&](const QString &name, int size) {
        const QByteArray bytes = uploadbytes::firmwareFile(size);
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
        return bytes;
    };
    const QByteArray timed =
        uploadbytes::expected(true, writeFirmware(QStringLiteral("timed.bin"), kTimedFileSize));
    const QByteArray large =
        uploadbytes::expected(true, writeFirmware(QStringLiteral("large.bin"), kMemoryFileSize));
    const QStringList one{QStringLiteral("upload"), QStringLiteral("--serial"),
                          QStringLiteral("SN-1")};
    const QStringList all{QStringLiteral("upload"), QStringLiteral("--all")};

    const int runs = qEnvironmentVariableIntValue("BATCH_RUNS") > 0
        ? qEnvironmentVariableIntValue("BATCH_RUNS")
        : kDefaultRuns;
    const QStringList timedOne = one + QStringList{dir.filePath(QStringLiteral("timed.bin"))};
    const QStringList timedAll = all + QStringList{dir.filePath(QStringLiteral("timed.bin"))};
    for (const int delayMs : kDelaysMs) {
        for (int n = 0; n < kPrinters; ++n)
            bus.setBulkDelay(n, delayMs);
        std::vector<double> single, batch;
        for (int r = 0; r < runs; ++r) {
            single.push_back(runCli(timedOne, dir.path()).wall);
            verify(bus, 1, timed);
            batch.push_back(runCli(timedAll, dir.path()).wall);
            verify(bus, kPrinters, timed);
        }
        const double singleWall = median(single);
        const double batchWall = median(batch);
        std::printf("batch: %d printers, %d pieces each, %d ms per piece: %.3f s; one printer "
                    "%.3f s; ratio %.2f (goal <= 1.5), median of %d alternating runs\n",
                    kPrinters, int(uploadbytes::pieceLengths(timed.size()).size()), delayMs,
                    batchWall, singleWall, batchWall / singleWall, runs);
        std::fflush(stdout);
    }

    for (int n = 0; n < kPrinters; ++n)
        bus.setBulkDelay(n, 0);
    const Sample oneLarge =
        runCli(one + QStringList{dir.filePath(QStringLiteral("large.bin"))}, dir.path());
    verify(bus, 1, large);
    const Sample allLarge =
        runCli(all + QStringList{dir.filePath(QStringLiteral("large.bin"))}, dir.path());
    verify(bus, kPrinters, large);
    std::printf("batch memory: %d KiB file; peak resident %ld KiB for %d printers, %ld KiB for "
                "one; %.0f KiB more per further printer\n",
                kMemoryFileSize / 1024, allLarge.peakKiB, kPrinters, oneLarge.peakKiB,
                double(allLarge.peakKiB - oneLarge.peakKiB) / (kPrinters - 1));
    return 0;
}
