#include "ParallelStat.h"

#include "SpinWait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace
{
void StatOne(int dirFd, const std::string& name, EntryStatus& status)
{
    status = EntryStatus();
    if (fstatat(dirFd, name.c_str(), &status.m_stat, AT_SYMLINK_NOFOLLOW) != 0)
    {
        status.m_error = errno;
        return;
    }
    if (S_ISLNK(status.m_stat.st_mode))
    {
        status.m_link = true;
        status.m_followed = fstatat(dirFd, name.c_str(), &status.m_stat, 0) == 0;
    }
}

// Directories smaller than this are examined by the caller alone: handing
// them to the other threads would cost more than it saves.
constexpr size_t kParallelFrom = 24;
// Entries taken at a time by one thread.
constexpr size_t kChunk = 8;
// How long a helper looks for the next directory before it sleeps, and the
// caller for the helpers' end: a walk comes to its next directory within
// about this time.
constexpr std::chrono::microseconds kSpin{200};

// A few threads that wait for a directory to examine and share its entries
// with the caller. One directory at a time; callers on several threads take
// turns.
class StatPool
{
public:
    StatPool()
    {
        const unsigned cpus = std::thread::hardware_concurrency();
        const unsigned helpers = cpus > 1 ? std::min(cpus - 1, 3u) : 0u;
        for (unsigned i = 0; i < helpers; ++i)
            m_threads.emplace_back([this] { Serve(); });
    }

    ~StatPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop.store(true);
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void Run(int dirFd, const std::vector<std::string>& names, std::vector<EntryStatus>& statuses)
    {
        std::lock_guard<std::mutex> turn(m_turn);
        if (m_threads.empty())
        {
            for (size_t i = 0; i < names.size(); ++i)
                StatOne(dirFd, names[i], statuses[i]);
            return;
        }
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_fd = dirFd;
            m_names = &names;
            m_statuses = &statuses;
            m_next.store(0);
            m_busy.store(m_threads.size());
            m_generation.fetch_add(1, std::memory_order_release);
            // Helpers still looking for work see the new generation unwoken.
            wake = m_sleeping > 0;
        }
        if (wake)
            m_wake.notify_all();
        Work();
        if (!SpinUntil([this] { return m_busy.load(std::memory_order_acquire) == 0; }, kSpin))
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_callerWaits = true;
            m_done.wait(lock, [this] { return m_busy.load(std::memory_order_acquire) == 0; });
            m_callerWaits = false;
        }
        m_names = nullptr;
        m_statuses = nullptr;
    }

private:
    void Work()
    {
        const size_t count = m_names->size();
        for (;;)
        {
            const size_t first = m_next.fetch_add(kChunk);
            if (first >= count)
                return;
            const size_t last = std::min(count, first + kChunk);
            for (size_t i = first; i < last; ++i)
                StatOne(m_fd, (*m_names)[i], (*m_statuses)[i]);
        }
    }

    void Serve()
    {
        unsigned long long seen = 0;
        const auto ready = [&] {
            return m_stop.load(std::memory_order_relaxed) ||
                   m_generation.load(std::memory_order_acquire) != seen;
        };
        for (;;)
        {
            if (!SpinUntil(ready, kSpin))
            {
                std::unique_lock<std::mutex> lock(m_lock);
                ++m_sleeping;
                m_wake.wait(lock, ready);
                --m_sleeping;
            }
            if (m_stop.load())
                return;
            seen = m_generation.load(std::memory_order_acquire);
            Work();
            if (m_busy.fetch_sub(1, std::memory_order_acq_rel) == 1)
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_callerWaits)
                    m_done.notify_one();
            }
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_turn;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<bool> m_stop{false};
    // Set under m_lock, looked at without it.
    std::atomic<unsigned long long> m_generation{0};
    std::atomic<size_t> m_busy{0};
    int m_sleeping = 0;         // helpers waiting on m_wake, under m_lock
    bool m_callerWaits = false; // under m_lock
    int m_fd = -1;
    const std::vector<std::string>* m_names = nullptr;
    std::vector<EntryStatus>* m_statuses = nullptr;
    std::atomic<size_t> m_next{0};
};
}

void StatEntries(int dirFd, const std::vector<std::string>& names, std::vector<EntryStatus>& statuses)
{
    statuses.resize(names.size());
    if (names.size() < kParallelFrom)
    {
        for (size_t i = 0; i < names.size(); ++i)
            StatOne(dirFd, names[i], statuses[i]);
        return;
    }
    static StatPool pool;
    pool.Run(dirFd, names, statuses);
}
