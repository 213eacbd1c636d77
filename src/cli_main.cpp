// SPDX-License-Identifier: LGPL-3.0-or-later
// cardtool-cli: the printer list, the firmware upload and the template store for scripts.
// No display is needed: it runs over ssh as well as in a terminal.
#include "apppath.h"
#include "argumentfile.h"
#include "batchupload.h"
#include "firmwarefile.h"
#include "heldsignals.h"
#include "instancelock.h"
#include "printerchanges.h"
#include "printerlock.h"
#include "quitonsignals.h"
#include "sleepinhibitor.h"
#include "templatefile.h"
#include "uploadengine.h"
#include "uploadhistory.h"
#include "uploadsession.h"
#include "usb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The process exit statuses listed in kUsage; every command returns one of them from main.
enum ExitStatus {
    Done = 0,
    SendFailed = 1,
    UsageError = 2,
    NoPrinter = 3,
    FileRefused = 4,
    Busy = 5,
};

// Printed to stdout for --help and to stderr after a usage error.
const char kUsage[] =
    "Usage: cardtool-cli list [--watch] [--json]\n"
    "       cardtool-cli upload [--mode normal|root] [--printer INDEX | --port BUS-PORTS |\n"
    "                           --serial SERIAL] [--wait SECONDS] [--json] [--] FILE\n"
    "       cardtool-cli upload [--mode normal|root] (--all | --port BUS-PORTS ... |\n"
    "                           --serial SERIAL ...) [--wait SECONDS] [--json] [--] FILE\n"
    "       cardtool-cli history [--json] [--printer NAME | --port BUS-PORTS | --serial SERIAL]\n"
    "       cardtool-cli template check FILE\n"
    "       cardtool-cli template store SLOT FILE\n"
    "       cardtool-cli --help | --version\n"
    "\n"
    "  list              the printers the card tool window would list; INDEX counts from 0,\n"
    "                    BUS-PORTS is the bus number and the port path, as in 1-1.4;\n"
    "                    --watch then prints a line per printer plugged in or unplugged\n"
    "                    (\"added\" or \"removed\" first; with --json one JSON object a line,\n"
    "                    the printers there at the start as \"added\") until interrupted\n"
    "  upload            sends FILE to a printer as the window's firmware upload does\n"
    "                    (normal mode: with the upgrade header; root mode: the file alone);\n"
    "                    --wait waits up to SECONDS for the chosen printer (or any, without\n"
    "                    a choice) to be plugged in or to come back from a restart\n"
    "                    --all: to every printer listed, each at once on its own; several\n"
    "                    --port and --serial options: to the printers they name; --wait\n"
    "                    waits until one is there, then writes those there then\n"
    "  history           the uploads of this account, newest first, with how each ended\n"
    "                    (interrupted: started and never ended, as after a power cut)\n"
    "  template check    checks FILE as the window checks a template\n"
    "  template store    checks FILE and stores it as the template of SLOT: print-front,\n"
    "                    print-back, erase-front or erase-back\n"
    "\n"
    "Exit status: 0 done; 1 the printer refused a piece, stalled or went away, or the\n"
    "template could not be stored; 2 usage error, or the temporary directory or the lock file\n"
    "in it cannot be used; 3 no printer, the chosen one is not there, or the choice is\n"
    "ambiguous; 4 the file was refused; 5 the card tool window or another\n"
    "run of upload or template store is running, or another upload to the chosen printer.\n"
    "With --all or several printers: 0 every printer took the whole file; 1 at least one\n"
    "did not (failed, stalled, gone, or busy with another upload); 3 none of them is there.\n"
    "\n"
    "Once upload has found its printer (and template store has begun), they finish their\n"
    "work whatever signal comes (SIGINT, SIGTERM, SIGHUP, ...), then exit with their own\n"
    "status and name the signal; only SIGKILL cuts them short. A piece the printer takes\n"
    "nothing of for 60 s ends the upload (exit 1).\n";

// The program's arguments as it got them; Qt's decoded ones cannot always give them back.
QByteArrayList rawArguments;

// The bytes of a command's argument `index` (counted as in the command's own list).
QByteArray rawArgument(int index)
{
    // Skips the program name and the command, so argument 0 of a command is raw entry 2. An index
    // out of range gives an empty QByteArray.
    return rawArguments.value(index + 2);
}

void say(const QString &text)
{
    // Encoded for the locale and written with its newline in one fwrite, so each message line goes
    // out whole.
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void error(const QString &text)
{
    say(QStringLiteral("cardtool-cli: ") + text);
}

// Every usage error exits with status 2 after the full usage text.
int usage(const QString &problem)
{
    error(problem);
    std::fputs(kUsage, stderr);
    return UsageError;
}

void printOut(const QByteArray &bytes)
{
    // Flushed after every write so that --watch lines reach a pipe at once rather than when the
    // buffer fills.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString portsOf(const usbInfo &printer)
{
    // The "bus-ports" form, such as "1-1.4", that --port is compared against.
    return QStringLiteral("%1-%2").arg(printer.bus).arg(printer.ports);
}

QJsonObject printerJson(const QString &name, const usbInfo &printer)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("bus"), printer.bus);
    object.insert(QStringLiteral("ports"), printer.ports);
    object.insert(QStringLiteral("serial"), printer.serial);
    return object;
}

// What lsusb shows and what --port takes, for scripts that match on either.
void insertUsbPlace(QJsonObject &object, int vendorId, int productId, const QString &port)
{
    // Lowercase, zero-padded hex, as lsusb shows it: vendor 0x1a2b and product 0x3 give
    // "1a2b:0003".
    object.insert(QStringLiteral("usbId"),
                  QStringLiteral("%1:%2")
                      .arg(vendorId, 4, 16, QLatin1Char('0'))
                      .arg(productId, 4, 16, QLatin1Char('0')));
    object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("vendorId"), vendorId);
    object.insert(QStringLiteral("productId"), productId);
}

// The printer's own strings on a terminal: escape sequences must not reach it, and a line
// end or a tab must not split one printer into several lines or fields.
QString escapedForTerminal(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // Control characters, which include tab, newline and ESC, become \xNN; a tab, for example,
        // becomes "\x09".
        if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QJsonObject printerJson(const Usb &usb, int n)
{
    // printerNames and openedDevices share their indexes, so n picks the same printer in both.
    return printerJson(usb.printerNames.at(n), usb.openedDevices().at(n));
}

// What `list --json` says of a printer that could be opened.
QJsonObject listJson(const ListedPrinter &listed)
{
    QJsonObject object = printerJson(listed.name, listed.printer);
    object.insert(QStringLiteral("index"), listed.index);
    insertUsbPlace(object, listed.printer.vendorId, listed.printer.productId,
                   portsOf(listed.printer));
    object.insert(QStringLiteral("openable"), true);
    return object;
}

// One line per printer, with what tells identical ones apart.
QString printerLine(int n, const QString &name, const usbInfo &printer)
{
    // The fields are index, name, port and serial, separated by tabs; a printer without a serial
    // shows "-".
    return QStringLiteral("%1\t%2\tport %3\tserial %4")
        .arg(QString::number(n), escapedForTerminal(name), portsOf(printer),
             printer.serial.isEmpty() ? QStringLiteral("-") : escapedForTerminal(printer.serial));
}

QString printerLine(const Usb &usb, int n)
{
    return printerLine(n, usb.printerNames.at(n), usb.openedDevices().at(n));
}

// Printers that are there but out of reach: usually the account is not in the group that
// the udev rule gives the device nodes to.
void reportUnopened(const Usb &usb)
{
    for (const unopenedPrinter &missed : usb.unopenedPrinters()) {
        error(QStringLiteral("found a printer %1:%2 at port %3-%4 but cannot open it: %5")
                  .arg(missed.vendorId, 4, 16, QLatin1Char('0'))
                  .arg(missed.productId, 4, 16, QLatin1Char('0'))
                  .arg(missed.bus)
                  .arg(missed.ports, missed.reason));
    }
    // The hint follows all the per-printer lines and is given once.
    if (!usb.unopenedPrinters().isEmpty())
        say(QStringLiteral("hint: the package's udev rule (70-cardtool.rules) gives the printers "
                           "to the group \"cardtool\"; add the account to it (adduser USER "
                           "cardtool), log in again, and unplug and plug in the printer."));
}

// The window's single-instance claim, so that the window and a script never work on the
// same printer or template at once.
class ToolMarker
{
public:
    // Stores the outcome, so that status() and why() can explain a failed claim later.
    bool claim() { return (outcome = instance.claim()) == SingleInstance::Claimed; }

    // After a failed claim(): the exit status, and why.
    int status() const { return outcome == SingleInstance::Unusable ? UsageError : Busy; }
    QString why() const;
    // Says why claim() failed; the exit status.
    int refused() const
    {
        error(why());
        return status();
    }

private:
    SingleInstance instance;
    // Starts as Unusable, so status() before any claim gives UsageError.
    SingleInstance::Outcome outcome = SingleInstance::Unusable;
};

QString busyText()
{
    return QStringLiteral("the card tool window or another cardtool-cli upload or template "
                          "store is running; try again when it has finished");
}

QString ToolMarker::why() const
{
    // An unusable lock gives the lock's own problem text; otherwise the claim failed because
    // another run holds it.
    return outcome == SingleInstance::Unusable ? instance.problem() : busyText();
}

// After work that held the signals: one line about a signal that came meanwhile.
int afterHeldSignals(const HeldSignals &held, int status)
{
    // received() is a signal number, and 0 means that none came.
    if (held.received() != 0)
        error(QStringLiteral("%1 came during the work, which was finished first")
                  .arg(HeldSignals::name(held.received())));
    return status;
}

// Prints the printers, then a line per printer plugged in or unplugged, until a signal ends it.
int watchPrinters(Usb &usb, bool json)
{
    // relistUntil gets -1 and a callback that always returns false, so the loop ends only through
    // a signal; this object is kept for the whole loop.
    const QuitOnSignals quitOnSignals;
    // Empty at the start, so the first pass reports every printer already there as "added", as the
    // usage text promises.
    QVector<ListedPrinter> shown;
    relistUntil(usb, -1, [&] {
        const QVector<ListedPrinter> now = listedPrinters(usb);
        QByteArray lines;
        for (const PrinterChange &change : printerChanges(shown, now)) {
            const QString event =
                change.added ? QStringLiteral("added") : QStringLiteral("removed");
            if (json) {
                QJsonObject object = listJson(change.listed);
                object.insert(QStringLiteral("event"), event);
                lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
            } else {
                lines +=
                    (event + QLatin1Char('\t')
                     + printerLine(change.listed.index, change.listed.name, change.listed.printer)
                     + QLatin1Char('\n'))
                        .toLocal8Bit();
            }
        }
        // Each pass writes all its lines at once, and nothing when nothing changed.
        printOut(lines);
        // The next pass compares against this listing.
        shown = now;
        return false; // until a signal ends the loop
    });
    return Done;
}

int listPrinters(const QStringList &args)
{
    bool json = false;
    bool watch = false;
    for (const QString &arg : args) {
        if (arg == QLatin1String("--json"))
            json = true;
        else if (arg == QLatin1String("--watch"))
            watch = true;
        else
            return usage(QStringLiteral("list: unexpected argument \"%1\"").arg(arg));
    }
    // The bus is listed once; watch mode lists it again inside relistUntil.
    Usb usb;
    usb.enumPrinters();
    if (watch) {
        // Unopened printers are reported before watching, because watchPrinters only returns after
        // a signal.
        reportUnopened(usb);
        return watchPrinters(usb, json);
    }
    if (json) {
        QJsonArray printers;
        for (const ListedPrinter &listed : listedPrinters(usb))
            printers.append(listJson(listed));
        // After the others, so that an index is still the position in the array. No index:
        // upload cannot choose them.
        for (const unopenedPrinter &missed : usb.unopenedPrinters()) {
            // Unopened printers get an empty name and serial, openable false and the reason they
            // could not be opened.
            QJsonObject object;
            object.insert(QStringLiteral("name"), QString());
            object.insert(QStringLiteral("bus"), missed.bus);
            object.insert(QStringLiteral("ports"), missed.ports);
            object.insert(QStringLiteral("serial"), QString());
            insertUsbPlace(object, missed.vendorId, missed.productId,
                           QStringLiteral("%1-%2").arg(missed.bus).arg(missed.ports));
            object.insert(QStringLiteral("openable"), false);
            object.insert(QStringLiteral("reason"), missed.reason);
            printers.append(object);
        }
        printOut(QJsonDocument(printers).toJson(QJsonDocument::Compact) + '\n');
    } else {
        QString text;
        for (int n = 0; n < usb.printerNames.size(); ++n)
            text += printerLine(usb, n) + QLatin1Char('\n');
        printOut(text.toLocal8Bit());
    }
    // The warnings go to stderr after the listing, so stdout holds only the list.
    reportUnopened(usb);
    return Done;
}

// Redraws one line on a terminal: percent, bytes and rate.
class ProgressLine
{
public:
    explicit ProgressLine(qint64 total)
        : total(total)
        , shown(::isatty(STDERR_FILENO) == 1)
    {
        clock.start();
    }

    // `note` follows the figures, e.g. how many printers of a batch are done.
    void update(qint64 sent, const QString &note = QString())
    {
        if (!shown)
            return;
        constexpr int kWidth = 30;
        // With a total of 0 the bar shows 100%. For example, 512 of 2048 bytes gives 25%, which
        // fills 25 × 30 / 100 = 7 of the 30 cells.
        const int percent = total > 0 ? int(sent * 100 / total) : 100;
        const int filled = percent * kWidth / 100;
        // Elapsed time is at least 1 ms, so the rate never divides by zero.
        const double seconds = qMax<qint64>(clock.elapsed(), 1) / 1000.0;
        const QString line =
            QStringLiteral("\r[%1%2] %3%  %4/%5 bytes  %6 KiB/s %7")
                .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('.')))
                .arg(percent, 3)
                .arg(sent)
                .arg(total)
                .arg(double(sent) / 1024.0 / seconds, 0, 'f', 1)
                .arg(note);
        // Best effort: a terminal that went away (EIO) must not end an upload.
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        // Clears the stream's error flag, so a failed write to the terminal does not stick.
        std::clearerr(stderr);
    }

    void finish()
    {
        if (shown)
            std::fputs("\n", stderr);
    }

    // Wipes the line, so that a message can take its place; the next update draws it again.
    void clear()
    {
        // A carriage return, then ESC [ K, which erases from the cursor to the end of the line.
        if (shown)
            std::fputs("\r\x1b[K", stderr);
    }

private:
    qint64 total;
    bool shown;
    QElapsedTimer clock;
};

// The tab-separated line of a printer a batch chose, as list prints it, or for a choice that
// fits no printer, what was asked for.
struct BatchPrinter
{
    // When listed is -1, exactly one of port and serial holds the choice that matched nothing.
    int listed = -1; // index in the list, -1: not there
    QString port; // the --port or
    QString serial; // the --serial of a choice that is not there
};

// The printers a batch writes: every printer listed, or the ones the --port and --serial
// options name (each once), and an entry for each option that names none.
QVector<BatchPrinter> batchPrinters(const Usb &usb, bool all, const QStringList &ports,
                                    const QStringList &serials)
{
    QVector<BatchPrinter> chosen;
    const int count = usb.printerNames.size();
    // Skips a printer already chosen. For example, --port 1-1.4 --serial ABC naming the same
    // printer writes it once.
    const auto take = [&](int n) {
        for (const BatchPrinter &p : qAsConst(chosen))
            if (p.listed == n)
                return;
        chosen << BatchPrinter{n, QString(), QString()};
    };
    // --all takes every listed printer in list order; upload refuses --all together with --port or
    // --serial.
    if (all) {
        for (int n = 0; n < count; ++n)
            take(n);
        return chosen;
    }
    for (const QString &port : ports) {
        bool found = false;
        // Every listed printer on that port is taken; an entry for the option itself is added only
        // when none matched.
        for (int n = 0; n < count; ++n)
            if (portsOf(usb.openedDevices().at(n)) == port) {
                take(n);
                found = true;
            }
        if (!found)
            chosen << BatchPrinter{-1, port, QString()};
    }
    for (const QString &serial : serials) {
        bool found = false;
        for (int n = 0; n < count; ++n)
            if (usb.openedDevices().at(n).serial == serial) {
                take(n);
                found = true;
            }
        if (!found)
            chosen << BatchPrinter{-1, QString(), serial};
    }
    return chosen;
}

QString batchPrinterLine(const Usb &usb, const BatchPrinter &printer)
{
    if (printer.listed >= 0)
        return printerLine(usb, printer.listed);
    // A choice that fits no printer gets "-" for index and name, and shows only what was asked
    // for.
    return printer.port.isEmpty() ? QStringLiteral("-\t-\tport -\tserial %1").arg(printer.serial)
                                  : QStringLiteral("-\t-\tport %1\tserial -").arg(printer.port);
}

QJsonObject batchPrinterJson(const Usb &usb, const BatchPrinter &printer)
{
    if (printer.listed >= 0)
        return printerJson(usb, printer.listed);
    QJsonObject object;
    if (!printer.port.isEmpty()) {
        // "1-1.4" splits into bus 1 and ports "1.4"; section(…, 1) keeps everything after the
        // first dash.
        object.insert(QStringLiteral("bus"), printer.port.section(QLatin1Char('-'), 0, 0).toInt());
        object.insert(QStringLiteral("ports"), printer.port.section(QLatin1Char('-'), 1));
    } else {
        object.insert(QStringLiteral("serial"), printer.serial);
    }
    return object;
}

// Declared here because uploadBatch calls it before its definition.
void warnIfInterrupted(const uploadhistory::Printer &printer);

// The file to several printers at once, one worker each; every printer's outcome is its own.
// One sleep inhibitor covers the batch; each printer gets its own record in the history.
int uploadBatch(const Usb &usb, const firmwarefile::Upload &payload, const QString &file,
                bool withHeader, bool all, const QStringList &ports, const QStringList &serials,
                bool json, QJsonObject report)
{
    const QVector<BatchPrinter> chosen = batchPrinters(usb, all, ports, serials);
    // When no choice fits a listed printer, nothing is locked or sent, and the exit status is 3.
    if (std::none_of(chosen.begin(), chosen.end(),
                     [](const BatchPrinter &p) { return p.listed >= 0; })) {
        const QString why = usb.printerNames.isEmpty()
            ? QStringLiteral("no printer found")
            : QStringLiteral("none of the chosen printers is there; the printers are:");
        error(why);
        for (int n = 0; n < usb.printerNames.size(); ++n)
            say(printerLine(usb, n));
        reportUnopened(usb);
        if (json) {
            report.insert(QStringLiteral("result"), QStringLiteral("no printer"));
            report.insert(QStringLiteral("error"), why);
            report.insert(QStringLiteral("printers"), QJsonArray());
            printOut(QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n');
        }
        return NoPrinter;
    }
    reportUnopened(usb);

    const qint64 total = payload.buffer.size();
    const qint64 pieces = payload.pieces();
    // One entry per choice, in the order of choice, filled in by settle.
    QVector<QJsonObject> entries(chosen.size());
    int sent = 0;
    const auto tell = [&](const QString &line) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
        std::clearerr(stderr); // best effort, as the progress line
    };
    // Records one choice's outcome for the JSON report and as a text line, and counts the sends
    // that succeeded. With --json, only lines that carry a reason go to stderr.
    const auto settle = [&](int c, const QString &result, const QString &why,
                            const uploadengine::Outcome &outcome) {
        QJsonObject entry = batchPrinterJson(usb, chosen.at(c));
        entry.insert(QStringLiteral("result"), result);
        entry.insert(QStringLiteral("piecesSent"), outcome.piecesSent);
        entry.insert(QStringLiteral("bytesSent"), outcome.bytesSent);
        entry.insert(QStringLiteral("error"), why);
        entries[c] = entry;
        const QString line = batchPrinterLine(usb, chosen.at(c)) + QLatin1Char('\t') + result
            + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        if (result == QLatin1String("sent"))
            ++sent;
        if (!json || !why.isEmpty())
            tell(line);
    };

    // Each printer's own lock before anything is sent: one that another upload (of any
    // session) is writing is left alone.
    QVector<uploadengine::Printer> targets;
    QVector<int> targetOf; // per target, its index in `chosen`
    std::vector<std::unique_ptr<PrinterLock>> locks;
    for (int c = 0; c < chosen.size(); ++c) {
        // A choice that fits no printer ends as Gone with an empty outcome.
        if (chosen.at(c).listed < 0) {
            settle(c, uploadengine::resultName(uploadengine::Result::Gone),
                   QStringLiteral("no such printer is there; nothing was sent"),
                   uploadengine::Outcome());
            continue;
        }
        const usbInfo &device = usb.openedDevices().at(chosen.at(c).listed);
        auto lock = std::make_unique<PrinterLock>();
        // A printer whose lock is taken is marked busy and skipped; the locks acquired are kept in
        // `locks` until that printer's upload ends.
        if (!lock->acquire(device.handle)) {
            settle(c, QStringLiteral("busy"),
                   QStringLiteral("another upload to this printer is running; nothing was sent"),
                   uploadengine::Outcome());
            continue;
        }
        locks.push_back(std::move(lock));
        // targets, targetOf and locks grow together, so index t means the same printer in all
        // three.
        targets << uploadengine::Printer{usb.libusbContext(), device.handle, device.outEndpoint};
        targetOf << c;
    }

    // What the upload goes on without is a warning, not an error; each kind is said once.
    QStringList warned;
    const auto warn = [&](const QString &text) {
        if (!warned.contains(text))
            say(QStringLiteral("warning: ") + text);
        warned << text;
    };
    // The file's hash once for all printers.
    const uploadhistory::Subject common =
        uploadSubject(usb, chosen.at(targetOf.value(0, 0)).listed, file, payload, withHeader);
    SleepInhibitor inhibitor;
    std::vector<std::unique_ptr<uploadhistory::Writer>> records;
    // The inhibitor is requested only when at least one printer will be sent to.
    if (!targets.isEmpty()
        && !inhibitor.acquire(
            QStringLiteral("cardtool"),
            QStringLiteral("正在向 %1 台打印机发送固件 %2").arg(targets.size()).arg(file)))
        warn(QStringLiteral("cannot keep the machine from sleeping during the upload (%1); the "
                            "upload goes on")
                 .arg(inhibitor.error()));
    // One record per printer, its start on disk before its first byte.
    for (int t = 0; t < targets.size(); ++t) {
        const int n = chosen.at(targetOf.at(t)).listed;
        uploadhistory::Subject subject = common;
        const usbInfo &device = usb.openedDevices().at(n);
        // Each record names its own printer and device node.
        subject.printer = {usb.printerNames.at(n), device.bus, device.ports, device.serial};
        subject.node = PrinterLock::nodePath(device.handle);
        warnIfInterrupted(subject.printer);
        // records[t] belongs to targets[t].
        records.push_back(std::make_unique<uploadhistory::Writer>(uploadhistory::defaultPath()));
        if (!records.back()->start(subject))
            warn(QStringLiteral("cannot write the upload history (%1); the upload goes on")
                     .arg(records.back()->error()));
    }

    // The bar counts the bytes of all printers together: 3 printers and a 1 MiB file give a 3 MiB
    // total.
    ProgressLine progress(total * targets.size());
    int done = 0;
    const auto doneNote = [&] {
        return QStringLiteral(" %1/%2 printers done ").arg(done).arg(targets.size());
    };
    batchupload::Watcher watcher;
    watcher.piece = [&](int t, const uploadengine::Progress &p) {
        // This runs on worker t's thread and touches only records[t], which no other worker uses.
        records[size_t(t)]->progress(p.piecesSent, p.bytesSent); // this printer's own record
    };
    watcher.ended = [&](int t, const uploadengine::Outcome &outcome) {
        ++done;
        // Runs on the calling thread. The lock is released as soon as this printer ends, not when
        // the whole batch does.
        locks[size_t(t)]->release();
        if (!records[size_t(t)]->finish(outcome))
            warn(QStringLiteral("cannot write the upload history (%1)")
                     .arg(records[size_t(t)]->error()));
        // The progress line is wiped so that the printer's result line does not mix with it.
        progress.clear();
        settle(targetOf.at(t), uploadengine::resultName(outcome.result),
               uploadengine::failureText(outcome, pieces), outcome);
    };
    watcher.tick = [&](qint64 bytes) { progress.update(bytes, doneNote()); };
    if (!targets.isEmpty()) {
        progress.update(0, doneNote());
        // Returns only after every worker has ended, so all outcomes are settled by then.
        batchupload::run(targets, payload, watcher);
        progress.clear();
    }
    // Sleep is allowed again as soon as the last printer is done.
    inhibitor.release();

    // Counted against every choice, so a missing or busy printer also fails the batch. For
    // example, 2 of 3 sent gives "1 of 3 printers did not take the whole file" and exit 1.
    const bool whole = sent == chosen.size();
    QJsonArray printers;
    for (const QJsonObject &entry : qAsConst(entries))
        printers.append(entry);
    report.insert(QStringLiteral("bytes"), total);
    report.insert(QStringLiteral("sha256"), common.sha256);
    report.insert(QStringLiteral("pieces"), pieces);
    report.insert(QStringLiteral("result"),
                  whole ? QStringLiteral("sent") : QStringLiteral("failed"));
    const QString why = whole ? QString()
                              : QStringLiteral("%1 of %2 printers did not take the whole file")
                                    .arg(chosen.size() - sent)
                                    .arg(chosen.size());
    report.insert(QStringLiteral("error"), why);
    report.insert(QStringLiteral("printers"), printers);
    if (json)
        printOut(QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n');
    if (!whole)
        error(why);
    else if (!json)
        say(QStringLiteral("%1 bytes sent in %2 pieces to each of %3 printers; follow the "
                           "printers' panels for the rest.")
                .arg(total)
                .arg(pieces)
                .arg(chosen.size()));
    return whole ? Done : SendFailed;
}

// Before a new upload: the last one to this printer was cut short.
void warnIfInterrupted(const uploadhistory::Printer &printer)
{
    // Reads the whole history and looks only at the latest record for this printer.
    const QVector<uploadhistory::Record> records = uploadhistory::read();
    const uploadhistory::Record *last = uploadhistory::lastOf(records, printer);
    if (!last || uploadhistory::stateOf(*last) != uploadhistory::Record::Interrupted)
        return;
    error(uploadhistory::interruptedTextForScripts(*last));
    // The record is marked as reported the first time its warning is given.
    if (!last->reported)
        uploadhistory::markReported(last->id);
}

int upload(const QStringList &args)
{
    QString mode = QStringLiteral("normal");
    QString printerIndex, file, wait;
    // Each --port and --serial given, in order; more than one makes a batch.
    QStringList ports, serials;
    int indexChoices = 0;
    bool json = false;
    bool all = false;
    int fileIndex = -1;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Takes the next argument as the option's value; it fails when the option is the last
        // argument.
        const auto value = [&](QString *into) {
            if (i + 1 >= args.size())
                return false;
            *into = args.at(++i);
            return true;
        };
        if (arg == QLatin1String("--json")) {
            json = true;
        } else if (arg == QLatin1String("--all")) {
            all = true;
        } else if (arg == QLatin1String("--mode")) {
            if (!value(&mode))
                return usage(QStringLiteral("upload: --mode needs normal or root"));
        } else if (arg == QLatin1String("--wait")) {
            if (!value(&wait))
                return usage(QStringLiteral("upload: --wait needs SECONDS"));
        } else if (arg == QLatin1String("--printer") || arg == QLatin1String("--port")
                   || arg == QLatin1String("--serial")) {
            QString chosen;
            // An empty value is refused as if it were missing.
            if (!value(&chosen) || chosen.isEmpty())
                return usage(QStringLiteral("upload: %1 needs a value").arg(arg));
            if (arg == QLatin1String("--printer")) {
                printerIndex = chosen;
                ++indexChoices;
            } else {
                (arg == QLatin1String("--port") ? ports : serials) << chosen;
            }
        } else if (arg == QLatin1String("--") && i + 2 == args.size() && file.isEmpty()) {
            // "--" counts only when exactly one argument follows it and no FILE was given yet, so
            // "upload -- -x.bin" sends "-x.bin".
            file = args.at(++i); // a FILE that starts with "-"
            fileIndex = i;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return usage(QStringLiteral("upload: unknown option \"%1\"").arg(arg));
        } else if (!file.isEmpty()) {
            return usage(QStringLiteral("upload: one FILE only"));
        } else {
            file = arg;
            fileIndex = i;
        }
    }
    if (file.isEmpty())
        return usage(QStringLiteral("upload: no FILE given"));
    if (mode != QLatin1String("normal") && mode != QLatin1String("root"))
        return usage(QStringLiteral("upload: --mode is normal or root, not \"%1\"").arg(mode));
    // At most one --printer, and it cannot be mixed with --port or --serial.
    if (indexChoices > 1 || (indexChoices == 1 && ports.size() + serials.size() > 0))
        return usage(QStringLiteral("upload: choose the printer once: --printer, --port or "
                                    "--serial; several printers by --port and --serial only"));
    if (all && indexChoices + ports.size() + serials.size() > 0)
        return usage(QStringLiteral("upload: --all takes every printer; leave out --printer, "
                                    "--port and --serial"));
    // More than one --port or --serial makes a batch; one --port plus one --serial is two choices,
    // and so a batch.
    const bool batch = all || ports.size() + serials.size() > 1;
    const QString port = batch ? QString() : ports.value(0);
    const QString serial = batch ? QString() : serials.value(0);
    bool indexOk = true;
    const int index = printerIndex.isEmpty() ? -1 : printerIndex.toInt(&indexOk);
    // A non-numeric or negative index is a usage error.
    if (!indexOk || (!printerIndex.isEmpty() && index < 0))
        return usage(QStringLiteral("upload: --printer takes an index from list, not \"%1\"")
                         .arg(printerIndex));
    bool waitOk = true;
    const double waitSeconds = wait.isEmpty() ? 0 : wait.toDouble(&waitOk);
    // A day at most: beyond that a script is better off running it again.
    if (!waitOk || waitSeconds < 0 || waitSeconds > 86400)
        return usage(
            QStringLiteral("upload: --wait takes SECONDS from 0 to 86400, not \"%1\"").arg(wait));

    // Every outcome is told once, as one JSON object when asked; once the printer is found,
    // signals wait until the work has ended.
    std::optional<HeldSignals> held;
    QJsonObject report;
    report.insert(QStringLiteral("mode"), mode);
    report.insert(QStringLiteral("file"), file);
    // `details` adds lines on stderr below the error.
    const auto finish = [&](int status, const QString &result, const QString &why,
                            const std::function<void()> &details = {}) {
        // The error line comes first and the detail lines follow it on stderr. The JSON report
        // goes to stdout, and once signals are held, the status goes through afterHeldSignals.
        if (!why.isEmpty())
            error(why);
        if (details)
            details();
        if (json) {
            report.insert(QStringLiteral("result"), result);
            report.insert(QStringLiteral("error"), why);
            printOut(QJsonDocument(report).toJson(QJsonDocument::Compact) + '\n');
        }
        return held ? afterHeldSignals(*held, status) : status;
    };

    ToolMarker marker;
    // The claim comes before the file is read or the bus is listed, so a refused run touches
    // neither.
    if (!marker.claim())
        return finish(marker.status(),
                      marker.status() == Busy ? QStringLiteral("busy") : QStringLiteral("no lock"),
                      marker.why());

    const bool withHeader = mode == QLatin1String("normal");
    // The file is opened by its raw argument bytes; `file` serves only in messages and the report.
    const ArgumentFile given(rawArgument(fileIndex));
    const firmwarefile::Upload payload = firmwarefile::read(given.path(), withHeader, file);
    QString refusal;
    switch (payload.outcome) {
    case firmwarefile::Upload::Ready:
        break;
    case firmwarefile::Upload::NotRegular:
        refusal = QStringLiteral("cannot be read, or is not a regular file; nothing was sent");
        break;
    case firmwarefile::Upload::ReadFailed:
        refusal = QStringLiteral("read error; nothing was sent");
        break;
    case firmwarefile::Upload::TooLarge:
        refusal = firmwarefile::tooLargeText();
        break;
    case firmwarefile::Upload::Damaged:
        refusal = firmwarefile::damagedText(payload.verdict);
        break;
    }
    if (!refusal.isEmpty())
        return finish(FileRefused, QStringLiteral("refused"),
                      QStringLiteral("%1: %2").arg(file, refusal));
    // Set only for a file that was accepted.
    report.insert(QStringLiteral("fileBytes"), payload.fileBytes);

    Usb usb;
    usb.enumPrinters();
    if (batch) {
        // True once any choice fits a listed printer; relistUntil asks this again after each
        // listing.
        const auto anyChosen = [&] {
            for (const BatchPrinter &p : batchPrinters(usb, all, ports, serials))
                if (p.listed >= 0)
                    return true;
            return false;
        };
        // Ctrl+C may still end the wait: nothing has been sent yet.
        if (!relistUntil(usb, int(waitSeconds * 1000), anyChosen) && waitSeconds > 0)
            error(QStringLiteral("no printer that fits came within %1 s").arg(wait));
        // Signals are held only after the wait, just before the batch starts.
        held.emplace();
        return afterHeldSignals(*held,
                                uploadBatch(usb, payload, file, withHeader, all, ports, serials,
                                            json, report));
    }
    // With no --printer, --port or --serial, every listed printer fits.
    const bool anyPrinter = index < 0 && port.isEmpty() && serial.isEmpty();
    QVector<int> candidates;
    // Rebuilt on each listing, so the candidates always match the current bus.
    const auto choose = [&] {
        candidates.clear();
        for (int n = 0; n < usb.printerNames.size(); ++n) {
            const usbInfo &printer = usb.openedDevices().at(n);
            if (anyPrinter || n == index || (!port.isEmpty() && portsOf(printer) == port)
                || (!serial.isEmpty() && printer.serial == serial))
                candidates << n;
        }
        return !candidates.isEmpty();
    };
    // Ctrl+C may still end the wait: nothing has been sent yet.
    if (!relistUntil(usb, int(waitSeconds * 1000), choose) && waitSeconds > 0)
        error(QStringLiteral("no printer that fits came within %1 s").arg(wait));
    held.emplace();
    const int count = usb.printerNames.size();
    // A printer that is there but cannot be opened still makes "the only printer" ambiguous:
    // never flash the other one in its place.
    const int unopened = anyPrinter ? usb.unopenedPrinters().size() : 0;
    if (candidates.size() + unopened > 1) {
        const QString why =
            QStringLiteral("%1 printers fit; choose one with --printer, --port or --serial:")
                .arg(candidates.size() + unopened);
        return finish(NoPrinter, QStringLiteral("ambiguous"), why, [&] {
            for (int n : qAsConst(candidates))
                say(printerLine(usb, n));
            reportUnopened(usb);
        });
    }
    if (candidates.isEmpty()) {
        return finish(NoPrinter, QStringLiteral("no printer"),
                      count == 0 ? QStringLiteral("no printer found")
                                 : QStringLiteral("the chosen printer is not there; the printers "
                                                  "are:"),
                      [&] {
                          for (int n = 0; n < count; ++n)
                              say(printerLine(usb, n));
                          reportUnopened(usb);
                      });
    }
    // Exactly one candidate is left here.
    usb.currentPrinter = candidates.first();
    // The printer's name, bus, ports and serial become top-level fields of the report.
    const QJsonObject printerFields = printerJson(usb, usb.currentPrinter);
    for (auto it = printerFields.begin(); it != printerFields.end(); ++it)
        report.insert(it.key(), it.value());

    const usbInfo &device = usb.openedDevices().at(usb.currentPrinter);
    PrinterLock lock;
    // The printer lock is taken before any history record or byte, so a busy printer leaves no
    // trace.
    if (!lock.acquire(device.handle))
        return finish(Busy, QStringLiteral("busy"),
                      QStringLiteral("another upload to %1 is running; nothing was sent")
                          .arg(printerLine(usb, usb.currentPrinter)));

    const uploadhistory::Subject subject =
        uploadSubject(usb, usb.currentPrinter, file, payload, withHeader);
    warnIfInterrupted(subject.printer);

    const QByteArray &buffer = payload.buffer;
    const qint64 total = buffer.size();
    const qint64 pieces = payload.pieces();
    // The progress line counts this one printer's bytes.
    ProgressLine progress(total);
    // What the upload goes on without is a warning, not an error.
    const auto warn = [](const QString &text) { say(QStringLiteral("warning: ") + text); };
    UploadSession session(subject, {nullptr, warn, uploadhistory::defaultPath()});
    progress.update(0);
    // After each piece, the callback updates the session's history and the progress line.
    const uploadengine::Outcome outcome =
        uploadengine::send(uploadengine::Printer{usb.libusbContext(), device.handle,
                                                 device.outEndpoint},
                           payload, [&](const uploadengine::Progress &p) {
                               session.progress(p);
                               progress.update(p.bytesSent);
                           });
    // The history is finished before the lock is released.
    session.finish(outcome);
    progress.finish();
    lock.release();

    report.insert(QStringLiteral("bytes"), total);
    report.insert(QStringLiteral("sha256"), subject.sha256);
    report.insert(QStringLiteral("pieces"), pieces);
    report.insert(QStringLiteral("piecesSent"), outcome.piecesSent);
    // Any result other than Sent exits with status 1 and names the result.
    if (outcome.result != uploadengine::Result::Sent)
        return finish(SendFailed, uploadengine::resultName(outcome.result),
                      uploadengine::failureText(outcome, pieces));
    if (!json)
        say(QStringLiteral(
                "%1 bytes sent in %2 pieces to %3; follow the printer's panel for the rest.")
                .arg(total)
                .arg(pieces)
                .arg(printerLine(usb, usb.currentPrinter)));
    return finish(Done, uploadengine::resultName(outcome.result), QString());
}

int history(const QStringList &args)
{
    bool json = false;
    QString name, port, serial;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Chooses which filter the option's value fills; a repeated option overwrites the earlier
        // value.
        QString *into = arg == QLatin1String("--printer") ? &name
            : arg == QLatin1String("--port")              ? &port
            : arg == QLatin1String("--serial")            ? &serial
                                                          : nullptr;
        if (arg == QLatin1String("--json"))
            json = true;
        else if (!into)
            return usage(QStringLiteral("history: unexpected argument \"%1\"").arg(arg));
        else if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
            return usage(QStringLiteral("history: %1 needs a value").arg(arg));
        else
            *into = args.at(++i);
    }
    QJsonArray records;
    QString text;
    for (const uploadhistory::Record &record : uploadhistory::read()) {
        // Only the records that match the given filters are kept; with no filters, every record is
        // kept.
        if (!uploadhistory::matches(record, name, port, serial))
            continue;
        records.append(uploadhistory::toJson(record));
        text += uploadhistory::toLine(record) + QLatin1Char('\n');
    }
    // With --json, one array on a single line; otherwise one line per record.
    printOut(json ? QJsonDocument(records).toJson(QJsonDocument::Compact) + '\n'
                  : text.toLocal8Bit());
    return Done;
}

int templateCommand(const QStringList &args)
{
    const bool store = !args.isEmpty() && args.first() == QLatin1String("store");
    const bool check = !args.isEmpty() && args.first() == QLatin1String("check");
    if (!store && !check)
        return usage(QStringLiteral("template: check FILE or store SLOT FILE"));
    // store needs "store SLOT FILE" (3 arguments) and check needs "check FILE" (2).
    if (args.size() != (store ? 3 : 2))
        return usage(store ? QStringLiteral("template store: SLOT and FILE needed")
                           : QStringLiteral("template check: one FILE needed"));
    const QString file = args.last();
    // The last argument of the command's list, which rawArgument maps to the matching raw bytes.
    const ArgumentFile given(rawArgument(args.size() - 1));
    const char *fileName = nullptr;
    if (store) {
        // Compared against each slot's name; a name that matches no slot leaves fileName null.
        for (const templatefile::Slot &slot : templatefile::kSlots)
            if (args.at(1) == QLatin1String(slot.name))
                fileName = slot.fileName;
        if (!fileName)
            return usage(QStringLiteral("template store: no slot \"%1\"").arg(args.at(1)));
    }

    // Only store holds signals and claims the marker; check writes nothing and runs beside the
    // window.
    std::unique_ptr<HeldSignals> held;
    if (store)
        held = std::make_unique<HeldSignals>();
    ToolMarker marker;
    if (store && !marker.claim())
        return afterHeldSignals(*held, marker.refused());

    // The configuration and the templates beside the executable, as for the window.
    QString appDir;
    int dirHandle = -1;
    applicationDirectory(QStringLiteral("/proc/self/exe"), &appDir, &dirHandle);
    // The directory descriptor is closed on every return from here on.
    const std::unique_ptr<int, void (*)(int *)> closeDir(&dirHandle, [](int *fd) {
        if (*fd >= 0)
            ::close(*fd);
    });
    const QString group = QStringLiteral("CONFIG_PRINTER");
    // A missing value gives toInt() == 0.
    const int maxL = iniValue(appDir, group, QStringLiteral("MAXL")).toInt();
    const int minL = iniValue(appDir, group, QStringLiteral("MINL")).toInt();

    const templatefile::Check verdict = templatefile::check(given.path(), maxL, minL);
    // The decoded image is unloaded on every return, whether refused or stored.
    const std::unique_ptr<FIBITMAP, void (*)(FIBITMAP *)> image(verdict.image, [](FIBITMAP *b) {
        if (b)
            FreeImage_Unload(b);
    });
    if (verdict.outcome != templatefile::Check::Accepted) {
        error(QStringLiteral("%1: %2").arg(file,
                                           templatefile::checkText(verdict.outcome, maxL, minL)));
        // check has no held signals, so it returns the status directly.
        return held ? afterHeldSignals(*held, FileRefused) : FileRefused;
    }
    if (!store)
        return Done;

    // The template is written under appDir with the slot's file name.
    const QString why =
        templatefile::store(QStringLiteral("%1/%2").arg(appDir, QLatin1String(fileName)),
                            image.get());
    if (!why.isEmpty()) {
        error(templatefile::storeFailedText(why));
        return afterHeldSignals(*held, SendFailed);
    }
    return afterHeldSignals(*held, Done);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As Qt left them (it takes out what it handles itself), so they match arguments().
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    QCoreApplication::setApplicationName(QStringLiteral("cardtool-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CARDTOOL_VERSION));
#ifdef CARDTOOL_TEST_STALL_LIMIT_MS
    // Test builds shorten the stall limit.
    uploadengine::setStallLimitForTests(CARDTOOL_TEST_STALL_LIMIT_MS);
#endif

    QStringList args = QCoreApplication::arguments();
    // Drops the program name; takeFirst below then takes the command.
    args.removeFirst();
    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    const int endOfOptions = args.indexOf(QStringLiteral("--"));
    const int help = args.indexOf(QStringLiteral("--help"));
    // A --help anywhere before "--" prints the usage and exits 0, so "upload -- --help" treats
    // --help as the FILE.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || (help >= 0 && (endOfOptions < 0 || help < endOfOptions))) {
        std::fputs(kUsage, stdout);
        return Done;
    }
    if (command == QLatin1String("--version")) {
        printOut("cardtool-cli " CARDTOOL_VERSION "\n");
        return Done;
    }
    if (command == QLatin1String("list"))
        return listPrinters(args);
    if (command == QLatin1String("upload"))
        return upload(args);
    if (command == QLatin1String("template"))
        return templateCommand(args);
    if (command == QLatin1String("history"))
        return history(args);
    // An unknown command is a usage error, exit 2.
    return usage(QStringLiteral("unknown command \"%1\"").arg(command));
}
