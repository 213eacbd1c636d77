// SPDX-License-Identifier: LGPL-3.0-or-later
// One firmware file to several printers at once: a worker thread per printer, each running the
// upload engine on its own printer. For cardtool-cli only; the window keeps to one thread.
#pragma once

#include "firmwarefile.h"
#include "uploadengine.h"

#include <QVector>

#include <functional>

namespace batchupload {

struct Watcher
{
    // A printer's upload has ended (index into the printers given to run()). Told on the
    // calling thread.
    std::function<void(int index, const uploadengine::Outcome &outcome)> ended;
    // Every tick while any worker runs: the bytes all printers have taken so far. Told on the
    // calling thread.
    std::function<void(qint64 bytesSent)> tick;
    // After every piece a printer took. Told on that printer's worker thread: it may only
    // touch what belongs to that printer.
    std::function<void(int index, const uploadengine::Progress &progress)> piece;
};

// How often the watcher's tick comes.
constexpr int kTickMs = 100;

// Sends `upload` to every printer, one worker thread each, and returns when every worker has
// ended, with the outcomes in the printers' order. The caller holds each printer's lock. The
// workers only read `upload`: one copy of the file serves them all. The printers share one
// libusb context; each worker waits on its own transfers only, so no printer's pieces wait for
// another's.
QVector<uploadengine::Outcome> run(const QVector<uploadengine::Printer> &printers,
                                   const firmwarefile::Upload &upload,
                                   const Watcher &watcher = Watcher());

} // namespace batchupload
