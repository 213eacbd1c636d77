// SPDX-License-Identifier: LGPL-3.0-or-later
// The window's open time and peak resident memory with hostile files in the template slots
// and tiny preview divisors, against the same window with four card-size templates. Each
// run is a fresh child process (this executable again) on the offscreen platform.
// Usage: bench_slots [RUNS]   (SLOT_RUNS in the environment also sets the number of runs)
#include "appdirfixture.h"
#include "bmpfixtures.h"
#include "hostileimages.h"
#include "procstatus.h"
#include "testfiles.h"
#include "texts.h"
#include "widgetinspector.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The child mode needs this flag as argv[1] and the directory as argv[2].
const char kChildFlag[] = "--open-window";
// Both limits apply to each case's worst run, not to its median.
constexpr double kOpenLimitMs = 2000;
constexpr double kPeakLimitMiB = 300;

// Opens the window on the directory, prints "<open ms> <VmHWM KiB>".
int runChild(int argc, char **argv)
{
    // Exits with 3 when the directory is refused and with 4 when the window is never exposed; the
    // parent treats any non-zero code as a failed run.
    QApplication app(argc, argv);
    if (!WidgetInspector::setAppDir(QString::fromLocal8Bit(argv[2])))
        return 3;
    // The time runs from before the Widget is built until it is exposed; VmHWM is read afterwards,
    // so the peak covers the whole child, QApplication included.
    QElapsedTimer clock;
    clock.start();
    Widget window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;
    const double openMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("%.3f %lld\n", openMs, static_cast<long long>(bench::statusKiB("VmHWM")));
    return 0;
}

// openMs and peakMiB get one entry per successful run; dir is set in main to work/<case index>.
struct Case
{
    const char *name;
    QByteArray slotFile; // empty: nothing stored
    const char *scale;
    QString dir;
    std::vector<double> openMs;
    std::vector<double> peakMiB;
};

// For even counts this takes the upper middle, so {1, 2, 3, 4} gives 3, and an empty vector gives
// 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool runOnce(Case &c)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), c.dir});
    // Waits at most 120 s; on a time-out or a non-zero code the child is killed and reaped before
    // the case is reported as failed.
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        std::fprintf(stderr, "bench_slots: %s: the child failed\n", c.name);
        return false;
    }
    // A missing field makes value() return an empty array, which converts to 0.
    const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
    c.openMs.push_back(fields.value(0).toDouble());
    // KiB to MiB: 204800 KiB is recorded as 200 MiB.
    c.peakMiB.push_back(fields.value(1).toDouble() / 1024);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before any application object exists, so the child builds its own QApplication.
    if (argc >= 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    // A command-line count overrides SLOT_RUNS; a non-number gives atoi's 0 and so the default of
    // 9.
    int runs = qEnvironmentVariableIntValue("SLOT_RUNS");
    if (argc > 1)
        runs = std::atoi(argv[1]);
    if (runs < 1)
        runs = 9;

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QByteArray card = fixtures::storedForm(fixtures::picture(1016, 656, 1));
    std::vector<Case> cases = {
        {"four card-size templates, divisor 4 (yardstick)", card, "4", {}, {}, {}},
        {"PNG of 50000 x 50000 in every slot",
         hostileimages::blackPng(50000, 50000),
         "4",
         {},
         {},
         {}},
        {"1-bit BMP header of 16000 x 16000 in every slot",
         hostileimages::truncatedMonoBmp(16000, 16000),
         "4",
         {},
         {},
         {}},
        {"four card-size templates, divisor 0.1", card, "0.1", {}, {}, {}},
        {"four card-size templates, divisor 0.0625", card, "0.0625", {}, {}, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Case &c = cases[i];
        c.dir = work.filePath(QString::number(i));
        const QString scale = QLatin1String(c.scale);
        // Both arguments of withScale get the case's divisor.
        if (!QDir().mkpath(c.dir) || !writeIni(c.dir, IniValues().withScale(scale, scale)))
            return 1;
        for (const QString &name : texts::templateFiles) {
            if (!writeFile(c.dir + QLatin1Char('/') + name, c.slotFile))
                return 1;
        }
    }

    // Alternating runs, so that a change in the machine's load touches every case alike.
    for (Case &c : cases)
        runOnce(c); // warm the page cache
    for (Case &c : cases) {
        c.openMs.clear();
        c.peakMiB.clear();
    }
    for (int r = 0; r < runs; ++r) {
        for (Case &c : cases) {
            if (!runOnce(c))
                return 1;
        }
    }

    // Case 0 is the base of every ratio, so its own ratios print as 1.
    const double baseOpen = median(cases[0].openMs);
    const double basePeak = median(cases[0].peakMiB);
    bool withinBounds = true;
    std::printf("slots: window open time and peak resident memory, medians of %d runs\n", runs);
    for (const Case &c : cases) {
        const double open = median(c.openMs);
        const double peak = median(c.peakMiB);
        // Each vector holds exactly `runs` entries here, because a failed run returned before this
        // point.
        const double worstOpen = *std::max_element(c.openMs.begin(), c.openMs.end());
        const double worstPeak = *std::max_element(c.peakMiB.begin(), c.peakMiB.end());
        withinBounds = withinBounds && worstOpen < kOpenLimitMs && worstPeak < kPeakLimitMiB;
        std::printf(
            "  %-50s open %7.1f ms (x%.2f, worst %.1f)  peak %6.1f MiB (x%.2f, worst %.1f)\n",
            c.name, open, open / baseOpen, worstOpen, peak, peak / basePeak, worstPeak);
    }
    std::printf("slots: every run %s the bounds (open < %.0f ms, peak < %.0f MiB)\n",
                withinBounds ? "within" : "OUTSIDE", kOpenLimitMs, kPeakLimitMiB);
    // The exit code reports the worst-run bounds: 1 if any case went outside them.
    return withinBounds ? 0 : 1;
}
