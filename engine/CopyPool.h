// Copies and compresses whole files on a few threads for the backup walk,
// and copies and unpacks them for the restore walk. The walk hands each file over with what is to happen once its copy is done
// (its report line, its statistics, its list entry), and those steps run on
// the walk's own thread in the order the files were handed over, so the
// report, the list and the counts come out as if every file had been copied
// in turn. Steps of the walk that must keep their place among them (a line
// for a file that was not stored, a list entry) go in the same order.
#pragma once

#include "FileCopier.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One copy handed to the pool, and what came of it.
struct CopyTask
{
    std::string m_source;
    std::string m_target;
    bool m_followLink = false;
    bool m_compress = false;
    // Room the copy may take, counted against the free space until the
    // task is finished.
    int64_t m_room = 0;
    // A restore's copy goes into m_dir under m_name (FileCopier::Place),
    // unpacked when m_decompress; m_target is then its whole path.
    std::shared_ptr<const OpenDirectory> m_dir;
    std::string m_name;
    bool m_decompress = false;
    int m_mode = FileCopier::kSourceMode; // its permission bits (FileCopier::Place)
    FileCopier::Result m_result;
};

class CopyPool
{
public:
    using Task = CopyTask;
    using Finish = std::function<void(const Task&)>;

    // Copies that may wait or run at once, per copy thread, in a backup and
    // in a restore. Their finishing steps run in walk order, so the walk gets
    // at most this far ahead of the oldest unfinished copy: with too few, one
    // slow copy (a large file, a directory the file system is busy with)
    // holds every thread up.
    static constexpr size_t kBackupInFlight = 32;
    static constexpr size_t kRestoreInFlight = 64;

    // threads: how many copies run at once; inFlight: how many tasks may
    // wait or run at once. cancelled is asked, on the walk's thread, while
    // it waits; once it says true, every copy under way stops and its copy
    // is removed.
    CopyPool(int threads, size_t inFlight, std::function<bool()> cancelled);
    // Finishes what was handed over (see Drain) and ends the threads.
    ~CopyPool();
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    // Hands a copy over; finish runs once it is done, in order. Waits while
    // the pool holds as many tasks as it may.
    void Add(std::unique_ptr<Task> task, Finish finish);
    // Runs step now when nothing waits to be finished, else in its place
    // after everything handed over before it.
    void Then(std::function<void()> step);
    // Runs the finishing steps of the copies that are done, in order, up to
    // the first one still running.
    void FinishDone();
    // Waits for every copy and runs every step handed over.
    void Drain();
    // Waits until every copy still to be finished is done, without running
    // any finishing step, and then lets revise change what came of each of
    // them, in walk order. For a finishing step that must see the copies
    // after its own as they ended.
    void Settle(const std::function<void(Task&)>& revise);

    // Nothing is waiting to be finished.
    bool Idle() const { return m_pending.empty(); }
    // The room that the unfinished copies may still take.
    int64_t RoomInFlight() const { return m_room; }
    // A cancel was seen: copies still waiting fail at once.
    bool Stopped() const { return m_stop.load(std::memory_order_relaxed); }
    // The blocks of large files that the pool's threads compress, before
    // they take up the next copy; the copies of the pool share it, and so
    // may a copier of the walk's thread while the pool lives.
    BlockQueue& Blocks() { return m_blocks; }

private:
    struct Pending
    {
        std::unique_ptr<Task> m_task; // none for a step of the walk
        Finish m_finish;
        std::function<void()> m_step;
        std::atomic<bool> m_done{false}; // set under m_lock, read without
    };

    void Work(FileCopier& copier);
    // Wakes a sleeping thread for a block handed over.
    void WakeForBlock();
    // Waits a little for the oldest pending copy; false when it is not done.
    bool WaitForFirst();
    // Waits a little for the copy pending; false when it is not done.
    bool WaitFor(const Pending& pending);
    void FinishFirst();

    std::function<bool()> m_cancelled;
    size_t m_inFlight;
    std::deque<std::shared_ptr<Pending>> m_pending; // walk thread only
    int64_t m_room = 0;                              // walk thread only

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Pending>> m_queue; // under m_lock
    std::atomic<size_t> m_queued{0};              // its size, set under m_lock, read without
    bool m_quit = false;                          // under m_lock
    int m_idle = 0;                               // threads waiting for work, under m_lock
    bool m_walkWaits = false;                     // the walk waits for a copy, under m_lock
    std::atomic<bool> m_stop{false};
    BlockQueue m_blocks;
    // The compressor of the blocks that the walk's thread takes up while it
    // waits for a copy.
    FileCopier m_walkCopier;
    std::vector<std::unique_ptr<FileCopier>> m_copiers;
    std::vector<std::thread> m_threads;
};
