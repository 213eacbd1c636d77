// SPDX-License-Identifier: LGPL-3.0-or-later
// One firmware file to several printers at once: a worker thread per printer, each running the
// upload engine on its own printer.
#include "batchupload.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace batchupload {

namespace {

struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> ended; // workers done and not yet told to the watcher
    // No copy-on-write: workers write their own elements.
    std::vector<uploadengine::Outcome> outcomes;
    // One counter per printer: a worker never writes another's.
    std::unique_ptr<std::atomic<qint64>[]> bytesSent;
};

void work(Shared &shared, int index, const uploadengine::Printer &printer,
          const firmwarefile::Upload &upload, const Watcher &watcher)
{
    const uploadengine::Outcome outcome =
        uploadengine::send(printer, upload, [&](const uploadengine::Progress &p) {
            shared.bytesSent[size_t(index)].store(p.bytesSent, std::memory_order_relaxed);
            if (watcher.piece)
                watcher.piece(index, p);
        });
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.outcomes[size_t(index)] = outcome;
    shared.ended.push_back(index);
    shared.changed.notify_one();
}

} // namespace

QVector<uploadengine::Outcome> run(const QVector<uploadengine::Printer> &printers,
                                   const firmwarefile::Upload &upload, const Watcher &watcher)
{
    const int count = printers.size();
    Shared shared;
    shared.outcomes.resize(size_t(count));
    shared.bytesSent.reset(new std::atomic<qint64>[size_t(count)]);
    for (int n = 0; n < count; ++n)
        shared.bytesSent[size_t(n)].store(0);

    std::vector<std::thread> workers;
    workers.reserve(size_t(count));
    for (int n = 0; n < count; ++n) {
        try {
            workers.emplace_back(work, std::ref(shared), n, std::cref(printers.at(n)),
                                 std::cref(upload), std::cref(watcher));
        } catch (const std::system_error &) {
            // Out of threads: this printer still gets the file, only not side by side.
            work(shared, n, printers.at(n), upload, watcher);
        }
    }

    int told = 0;
    while (told < count) {
        std::deque<int> ended;
        {
            std::unique_lock<std::mutex> guard(shared.mutex);
            shared.changed.wait_for(guard, std::chrono::milliseconds(kTickMs),
                                    [&] { return !shared.ended.empty(); });
            ended.swap(shared.ended);
        }
        // Told outside the lock: the watcher writes to a terminal that may be slow.
        for (int index : ended) {
            ++told;
            if (watcher.ended)
                watcher.ended(index, shared.outcomes[size_t(index)]);
        }
        if (watcher.tick && told < count) {
            qint64 sent = 0;
            for (int n = 0; n < count; ++n)
                sent += shared.bytesSent[size_t(n)].load(std::memory_order_relaxed);
            watcher.tick(sent);
        }
    }
    for (std::thread &worker : workers)
        worker.join();
    return QVector<uploadengine::Outcome>(shared.outcomes.begin(), shared.outcomes.end());
}

} // namespace batchupload
