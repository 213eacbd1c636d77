// SPDX-License-Identifier: LGPL-3.0-or-later
// The firmware upload to one printer, piece by piece: the one loop the window and
// cardtool-cli share.
#pragma once

#include "firmwarefile.h"

#include <QString>

#include <functional>

struct libusb_context;
struct libusb_device_handle;

namespace uploadengine {

// A printer flashing a large block may not take data for many seconds; a minute without a
// piece going through means it no longer listens.
constexpr int kStallLimitMs = 60000;

// The limit every upload uses: kStallLimitMs, unless the project's tests set a shorter one.
int stallLimitMs();
void setStallLimitForTests(int milliseconds);

// One opened printer, independent of Usb's list and selection, so that engines for several
// printers may run side by side on the same libusb context.
struct Printer
{
    libusb_context *context = nullptr;
    libusb_device_handle *handle = nullptr;
    int outEndpoint = 0;
};

enum class Result { Sent, Failed, Stalled, Gone };

struct Outcome
{
    Result result = Result::Sent;
    qint64 piece = 0; // 1-based piece that ended it, 0 when sent
    qint64 piecesSent = 0;
    qint64 bytesSent = 0; // what the printer took, header included
};

struct Progress
{
    qint64 piecesSent;
    qint64 bytesSent;
    qint64 total;
};

// What a progress bar of 0 to 100 shows after a piece: the share of the bytes sent before that
// piece, truncated, so the first piece shows 0 and only the end shows 100.
int percentBefore(const Progress &progress);

using ProgressCallback = std::function<void(const Progress &)>;
// Runs at least every few milliseconds while the upload waits for the printer, e.g. to let a
// window repaint.
using WaitHook = std::function<void()>;

// Sends the prepared upload in pieces of firmwarefile::kPieceSize, each claimed, sent in one
// bulk transfer and released; stops at the first piece that fails. `progress` is told after
// every piece the printer took.
Outcome send(const Printer &printer, const firmwarefile::Upload &upload,
             const ProgressCallback &progress, const WaitHook &wait = WaitHook());

// One bulk transfer of `length` bytes with interface 0 claimed around it.
Result sendPiece(const Printer &printer, const unsigned char *data, int length,
                 const WaitHook &wait = WaitHook());

// The result's word in cardtool-cli's JSON: "sent", "failed", "stalled", "gone".
QString resultName(Result result);
// A short English sentence about a failed outcome, for cardtool-cli.
QString failureText(const Outcome &outcome, qint64 pieces);

} // namespace uploadengine
