// SPDX-License-Identifier: LGPL-3.0-or-later
// One firmware file to several printers at once: a worker thread per printer, each running the
// upload engine on its own printer under that printer's own lock.
#include "batchupload.h"

#include "printerlock.h"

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

// What one worker leaves for the calling thread; each worker has its own.
struct Slot
{
    Outcome outcome; // written under Shared::mutex before the worker's index is queued
    std::atomic<qint64> bytesSent{0};
};

struct Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> ended; // workers done and not yet told to the watcher
};

void work(Shared &shared, int index, uploadengine::Printer printer, Slot *slot,
          const firmwarefile::Upload &upload)
{
    Outcome outcome;
    PrinterLock lock;
    if (!lock.acquire(printer.handle)) {
        outcome.busy = true;
    } else {
        outcome.upload = uploadengine::send(printer, upload, [&](const uploadengine::Progress &p) {
            slot->bytesSent.store(p.bytesSent, std::memory_order_relaxed);
        });
        lock.release();
    }
    std::lock_guard<std::mutex> guard(shared.mutex);
    slot->outcome = outcome;
    shared.ended.push_back(index);
    shared.changed.notify_one();
}

} // namespace

QVector<Outcome> run(const QVector<uploadengine::Printer> &printers,
                     const firmwarefile::Upload &upload, const Watcher &watcher)
{
    Shared shared;
    // Only this thread changes these vectors; a worker gets the address of its own slot.
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::thread> workers;
    const auto start = [&](const uploadengine::Printer &printer) {
        slots.push_back(std::make_unique<Slot>());
        const int index = int(slots.size()) - 1;
        try {
            workers.emplace_back(work, std::ref(shared), index, printer, slots.back().get(),
                                 std::cref(upload));
        } catch (const std::system_error &) {
            // Out of threads: this printer still gets the file, only not side by side.
            work(shared, index, printer, slots.back().get(), upload);
        }
    };
    for (const uploadengine::Printer &printer : printers)
        start(printer);

    int told = 0;
    bool anyEnded = false;
    while (told < int(slots.size())) {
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
            anyEnded = true;
            if (watcher.ended)
                watcher.ended(index, slots[size_t(index)]->outcome);
        }
        if (watcher.more && !anyEnded)
            for (const uploadengine::Printer &printer : watcher.more())
                start(printer);
        if (watcher.tick && told < int(slots.size())) {
            qint64 sent = 0;
            for (const auto &slot : slots)
                sent += slot->bytesSent.load(std::memory_order_relaxed);
            watcher.tick(sent);
        }
    }
    for (std::thread &worker : workers)
        worker.join();
    QVector<Outcome> outcomes;
    for (const auto &slot : slots)
        outcomes << slot->outcome;
    return outcomes;
}

} // namespace batchupload
