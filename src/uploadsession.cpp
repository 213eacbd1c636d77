// SPDX-License-Identifier: LGPL-3.0-or-later
#include "uploadsession.h"

#include "desktopnotice.h"
#include "firmwarefile.h"
#include "printerlock.h"
#include "sha256.h"
#include "usb.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// Joins the bus and the port path with a dash; for example, bus 1 with ports "1.4" gives "1-1.4".
// This is the port form that uploadhistory::matches accepts.
QString portOf(const uploadhistory::Printer &printer)
{
    return QStringLiteral("%1-%2").arg(printer.bus).arg(printer.ports);
}

} // namespace

// The steps run in a fixed order: the sleep inhibitor, then the history's start, then the first
// launcher progress. A failing step is only passed to `say`, if one is set, and never stops the
// upload. Because the start is on disk before the first piece, a crash from here on leaves a start
// without an end.
UploadSession::UploadSession(const uploadhistory::Subject &subject, const Options &options)
    : m_subject(subject)
    , m_options(options)
    , m_window(options.window)
    , m_history(options.historyPath)
{
    const QString why = QStringLiteral("正在向打印机 %1 (端口 %2) 发送固件 %3")
                            .arg(subject.printer.name, portOf(subject.printer), subject.filePath);
    if (!m_inhibitor.acquire(QStringLiteral("cardtool"), why) && m_options.say)
        m_options.say(QStringLiteral("cannot keep the machine from sleeping during the upload "
                                     "(%1); the upload goes on")
                          .arg(m_inhibitor.error()));
    // Remembered so that finish() does not report a history failure a second time.
    m_historyWritten = m_history.start(subject);
    if (!m_historyWritten && m_options.say)
        m_options.say(QStringLiteral("cannot write the upload history (%1); the upload goes on")
                          .arg(m_history.error()));
    // Moves m_shownPercent from -1 to 0, so the launcher shows an empty bar straight away.
    if (m_window)
        progress({0, 0, subject.bytes});
}

// Without finish(), the launcher's bar is cleared to 0 and hidden.
UploadSession::~UploadSession()
{
    // Only an upload left in the middle gets here unfinished: its start stays without an
    // end, as after a crash.
    if (!m_finished && m_window)
        desktopnotice::launcherProgress(0, false);
}

// The history is updated on every call, window or not. The launcher changes only when the whole
// percent rises: with a total of 2,000,000, 990,000 sent gives 49, and 995,000 is still 49, so the
// call returns early.
void UploadSession::progress(const uploadengine::Progress &progress)
{
    m_history.progress(progress.piecesSent, progress.bytesSent);
    if (!m_window)
        return;
    // A zero total counts as 100 percent, which avoids dividing by zero.
    const int percent = progress.total > 0 ? int(progress.bytesSent * 100 / progress.total) : 100;
    // A signal per percent: docks redraw no finer, and the bus stays quiet.
    if (percent <= m_shownPercent)
        return;
    m_shownPercent = percent;
    desktopnotice::launcherProgress(percent / 100.0, true);
}

// A second call does nothing, so the inhibitor is released and the history written only once.
void UploadSession::finish(const uploadengine::Outcome &outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    // Sleep is allowed again before anyone is told, so that a box left open blocks nothing.
    m_inhibitor.release();
    // Said once: a history that could not take the start has been reported already.
    if (!m_history.finish(outcome) && m_historyWritten && m_options.say)
        m_options.say(
            QStringLiteral("cannot write the upload history (%1)").arg(m_history.error()));
    if (!m_window)
        return;
    // Passing the subject's full bytes as both the sent count and the total forces 100 percent,
    // even if the last progress call stopped short of it.
    if (outcome.result == uploadengine::Result::Sent)
        progress({outcome.piecesSent, m_subject.bytes, m_subject.bytes});
    // Keeps the last percent but hides the bar.
    desktopnotice::launcherProgress(m_shownPercent / 100.0, false);
    if (m_window->isActiveWindow())
        return; // the closing box says it all
    const uploadhistory::Printer &printer = m_subject.printer;
    const bool sent = outcome.result == uploadengine::Result::Sent;
    const QString where = QStringLiteral("打印机: %1 (端口 %2)").arg(printer.name, portOf(printer));
    // A failure names the piece that ended it out of all pieces, for example 37/120. The third
    // argument is true only for a failure.
    desktopnotice::notify(
        sent ? QStringLiteral("固件升级完成") : QStringLiteral("固件升级失败"),
        sent ? where + QStringLiteral("\n固件数据已经发送完毕, 请根据打印机面板进行后续操作!")
             : where
                + QStringLiteral("\n第 %1/%2 块发送出错, 请检查打印机状态!")
                      .arg(outcome.piece)
                      .arg(m_subject.pieces),
        !sent);
    QApplication::alert(m_window);
}

// The box is modal, so records are marked as reported only after it closes. If the program ends
// before that, the same warning comes back at the next start.
void warnOfInterruptedUploads(QWidget *window, const QString &historyPath)
{
    const QVector<uploadhistory::Record> interrupted =
        uploadhistory::unreported(uploadhistory::read(historyPath));
    if (interrupted.isEmpty())
        return;
    QMessageBox::warning(window, QStringLiteral("警告"),
                         uploadhistory::interruptedText(interrupted), QMessageBox::Ok,
                         QMessageBox::NoButton);
    for (const uploadhistory::Record &record : interrupted)
        uploadhistory::markReported(record.id, historyPath);
}

// The name and the device fields are bounded separately because they come from two separate lists.
// An index outside either list leaves those fields empty or zero.
uploadhistory::Subject uploadSubject(const Usb &usb, int index, const QString &path,
                                     const firmwarefile::Upload &upload, bool withHeader)
{
    uploadhistory::Subject subject;
    if (index >= 0 && index < usb.printerNames.size())
        subject.printer.name = usb.printerNames.at(index);
    if (index >= 0 && index < usb.openedDevices().size()) {
        const usbInfo &printer = usb.openedDevices().at(index);
        subject.printer.bus = printer.bus;
        subject.printer.ports = printer.ports;
        subject.printer.serial = printer.serial;
        subject.node = PrinterLock::nodePath(printer.handle);
    }
    subject.filePath = path;
    subject.fileSize = upload.fileBytes;
    // In place: no second copy of a file that may be near 2 GiB.
    const qint64 fileStart = withHeader ? firmwarefile::kHeaderSize : 0;
    subject.sha256 = sha256::hex(upload.buffer.constData() + fileStart,
                                 qMax<qint64>(0, upload.buffer.size() - fileStart));
    subject.mode = withHeader ? QStringLiteral("normal") : QStringLiteral("root");
    subject.pieces = upload.pieces();
    // The whole buffer, header included, is the amount sent to the printer.
    subject.bytes = upload.buffer.size();
    return subject;
}
