// SPDX-License-Identifier: LGPL-3.0-or-later
// The firmware upload to one printer, piece by piece: the one loop the window and
// cardtool-cli share.
#include "uploadengine.h"

#include <libusb.h>

#include <atomic>
#include <chrono>

namespace uploadengine {

namespace {

std::atomic<int> stallLimit{kStallLimitMs};

// How long one round of libusb's event handling may block before the wait hook runs again.
constexpr int kWaitTickMs = 10;

struct PieceTransfer
{
    int completed = 0; // set by the callback, read by the waiting loop (libusb's pattern)
};

void LIBUSB_CALL pieceDone(libusb_transfer *transfer)
{
    static_cast<PieceTransfer *>(transfer->user_data)->completed = 1;
}

Result transferResult(const libusb_transfer *transfer, int length)
{
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return transfer->actual_length == length ? Result::Sent : Result::Failed;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return Result::Stalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return Result::Gone;
    default:
        return Result::Failed;
    }
}

Result errorResult(int error)
{
    return error == LIBUSB_ERROR_NO_DEVICE ? Result::Gone : Result::Failed;
}

// Submits the piece and waits for it on the printer's context, running `wait` in between. The
// stall limit is kept here rather than as libusb's time-out, which would arm and disarm a
// timer for every piece.
Result transfer(const Printer &printer, const unsigned char *data, int length, const WaitHook &wait)
{
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return Result::Failed;
    PieceTransfer state;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    libusb_fill_bulk_transfer(transfer, printer.handle, uint8_t(printer.outEndpoint & 0xff),
                              const_cast<unsigned char *>(data), length, pieceDone, &state, 0);
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer);
        return errorResult(submitted);
    }
    const auto stallAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(stallLimitMs());
    enum { Waiting, Stalled, Broken } cancelled = Waiting;
    while (!state.completed) {
        timeval tick{0, kWaitTickMs * 1000};
        const int r =
            libusb_handle_events_timeout_completed(printer.context, &tick, &state.completed);
        if (state.completed || cancelled != Waiting) {
            // Only once the transfer has come back may its memory go.
        } else if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
            // As libusb's synchronous calls do: give the transfer up.
            libusb_cancel_transfer(transfer);
            cancelled = Broken;
        } else if (std::chrono::steady_clock::now() >= stallAt) {
            libusb_cancel_transfer(transfer);
            cancelled = Stalled;
        }
        if (!state.completed && wait)
            wait();
    }
    Result result = transferResult(transfer, length);
    if (transfer->status == LIBUSB_TRANSFER_CANCELLED)
        result = cancelled == Stalled ? Result::Stalled : Result::Failed;
    libusb_free_transfer(transfer);
    return result;
}

} // namespace

int stallLimitMs()
{
    return stallLimit.load();
}

void setStallLimitForTests(int milliseconds)
{
    stallLimit.store(milliseconds > 0 ? milliseconds : kStallLimitMs);
}

Result sendPiece(const Printer &printer, const unsigned char *data, int length,
                 const WaitHook &wait)
{
    if (!printer.context || !printer.handle || length < 0 || (!data && length > 0))
        return Result::Failed;
    const int claimed = libusb_claim_interface(printer.handle, 0);
    if (claimed != LIBUSB_SUCCESS)
        return errorResult(claimed);
    const Result result = transfer(printer, data, length, wait);
    // The outcome is already decided by the transfer; a failed release changes nothing.
    libusb_release_interface(printer.handle, 0);
    return result;
}

Outcome send(const Printer &printer, const firmwarefile::Upload &upload,
             const ProgressCallback &progress, const WaitHook &wait)
{
    Outcome outcome;
    const qint64 total = upload.buffer.size();
    const auto *data = reinterpret_cast<const unsigned char *>(upload.buffer.constData());
    for (qint64 offset = 0; offset < total; offset += firmwarefile::kPieceSize) {
        const int length = int(qMin<qint64>(total - offset, firmwarefile::kPieceSize));
        const Result result = sendPiece(printer, data + offset, length, wait);
        if (result != Result::Sent) {
            outcome.result = result;
            outcome.piece = outcome.piecesSent + 1;
            return outcome;
        }
        ++outcome.piecesSent;
        outcome.bytesSent += length;
        if (progress)
            progress(Progress{outcome.piecesSent, outcome.bytesSent, total});
        if (wait)
            wait();
    }
    return outcome;
}

int percentBefore(const Progress &progress)
{
    if (progress.total <= 0)
        return 0;
    const qint64 before = progress.bytesSent
        - ((progress.bytesSent - 1) % firmwarefile::kPieceSize + 1); // minus the last piece
    return static_cast<int>(double(before) / progress.total * 100.0);
}

QString resultName(Result result)
{
    switch (result) {
    case Result::Sent:
        return QStringLiteral("sent");
    case Result::Failed:
        return QStringLiteral("failed");
    case Result::Stalled:
        return QStringLiteral("stalled");
    case Result::Gone:
        return QStringLiteral("gone");
    }
    return QString();
}

QString failureText(const Outcome &outcome, qint64 pieces)
{
    switch (outcome.result) {
    case Result::Sent:
        break;
    case Result::Failed:
        return QStringLiteral("the printer refused piece %1 of %2; check the printer")
            .arg(outcome.piece)
            .arg(pieces);
    case Result::Stalled:
        return QStringLiteral("the printer took nothing of piece %1 of %2 for %3 s; check the "
                              "printer")
            .arg(outcome.piece)
            .arg(pieces)
            .arg(stallLimitMs() / 1000.0);
    case Result::Gone:
        return QStringLiteral("the printer went away at piece %1 of %2; check the printer")
            .arg(outcome.piece)
            .arg(pieces);
    }
    return QString();
}

} // namespace uploadengine
