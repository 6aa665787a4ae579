#include "CopyPool.h"

#include "SpinWait.h"

#include <chrono>
#include <unistd.h>

namespace
{
// How long a thread that ran out of work looks for more before it sleeps.
constexpr std::chrono::microseconds kSpin{50};
}

CopyPool::CopyPool(int threads, size_t inFlight, std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled)), m_inFlight(inFlight < 1 ? 1 : inFlight),
      // A few blocks per thread keep every thread busy with large files: a
      // block compressed but not yet written holds its place until its
      // reader is done compressing a block of another file.
      m_blocks(4 * static_cast<size_t>(threads), [this] { WakeForBlock(); })
{
    // The copiers are made here, on the walk's thread, so their memory comes
    // from its heap and goes back to it with the pool, before the list is
    // written; the copies themselves allocate nothing.
    for (int i = 0; i < threads; ++i)
    {
        m_copiers.push_back(std::make_unique<FileCopier>());
        m_copiers.back()->ShareBlocks(&m_blocks);
    }
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this, i] { Work(*m_copiers[static_cast<size_t>(i)]); });
}

CopyPool::~CopyPool()
{
    Drain();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void CopyPool::Work(FileCopier& copier)
{
    const FileServices::StopTest stop = [this] { return m_stop.load(std::memory_order_relaxed); };
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        if (m_queue.empty() && !m_quit && !m_blocks.Waiting())
        {
            lock.unlock();
            SpinUntil([this] { return m_queued.load(std::memory_order_relaxed) > 0 || m_blocks.Waiting(); }, kSpin);
            lock.lock();
        }
        ++m_idle;
        m_work.wait(lock, [this] { return m_quit || !m_queue.empty() || m_blocks.Waiting(); });
        --m_idle;
        // A block of a large file comes first: its copy holds up the copies
        // that follow it in walk order.
        if (m_blocks.Waiting())
        {
            lock.unlock();
            m_blocks.RunOne(copier);
            lock.lock();
            continue;
        }
        if (m_queue.empty())
            return;
        std::shared_ptr<Pending> pending = m_queue.front();
        m_queue.pop_front();
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
        lock.unlock();

        Task& task = *pending->m_task;
        // After a cancel, a copy that would be stopped part-way is not
        // begun; a small one is made whole, as it would have been had it
        // begun a moment earlier.
        // A restore's copy, once handed over, is begun as the walk would
        // have made it before its next cancel point; only a large one is
        // stopped part-way, and leaves nothing.
        if (task.m_dir)
            task.m_result = copier.Place(task.m_source, task.m_followLink, task.m_dir->m_fd, task.m_name,
                                         task.m_decompress, task.m_mode, false, stop);
        else if (!stop() || task.m_room < FileServices::kStopInterval)
        {
            task.m_result = copier.Copy(task.m_source, task.m_followLink, task.m_target, true, task.m_compress, stop);
            // A copy that failed or was stopped leaves nothing behind of
            // what it made; a file that stood at its name (another name on
            // a medium that folds case) is not its own.
            if (!task.m_result.m_ok && task.m_result.m_created)
                unlink(task.m_target.c_str());
        }
        else
            task.m_result.m_stopped = true;

        lock.lock();
        pending->m_done.store(true, std::memory_order_release);
        // Waking costs a system call: only a waiting walk is woken.
        if (m_walkWaits)
            m_done.notify_all();
    }
}

void CopyPool::WakeForBlock()
{
    // Under the lock, so a thread that has just found no work cannot miss
    // the block before it sleeps.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_idle > 0)
        m_work.notify_one();
}

void CopyPool::Add(std::unique_ptr<Task> task, Finish finish)
{
    FinishDone();
    while (m_pending.size() >= m_inFlight)
    {
        if (!WaitForFirst())
            continue;
        FinishFirst();
    }
    auto pending = std::make_shared<Pending>();
    m_room += task->m_room;
    pending->m_task = std::move(task);
    pending->m_finish = std::move(finish);
    m_pending.push_back(pending);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(pending);
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
        // Waking a thread costs more than a small copy: a copy that the busy
        // threads will take up as soon as they are done waits for them, and
        // a thread is woken only when more copies wait than threads are busy.
        const size_t busy = m_threads.size() - static_cast<size_t>(m_idle);
        wake = m_idle > 0 && m_queue.size() > busy;
    }
    if (wake)
        m_work.notify_one();
}

void CopyPool::Then(std::function<void()> step)
{
    if (m_pending.empty())
    {
        step();
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->m_step = std::move(step);
    pending->m_done = true;
    m_pending.push_back(pending);
}

bool CopyPool::WaitForFirst()
{
    return WaitFor(*m_pending.front());
}

bool CopyPool::WaitFor(const Pending& first)
{
    // The walk's thread is the only one that may ask for a cancel, so it
    // asks now and then while it waits.
    if (!m_stop.load(std::memory_order_relaxed) && m_cancelled && m_cancelled())
        m_stop.store(true, std::memory_order_relaxed);
    if (SpinUntil([&first] { return first.m_done.load(std::memory_order_acquire); }, kSpin))
        return true;
    // A copy of a large file keeps the walk waiting: it compresses blocks
    // meanwhile, one at a time, so it still asks for a cancel now and then.
    if (m_blocks.Waiting() && m_blocks.RunOne(m_walkCopier))
        return first.m_done.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(m_lock);
    // Copies left waiting for the busy threads are taken up by an idle one
    // before the walk waits.
    if (!m_queue.empty() && m_idle > 0)
        m_work.notify_all();
    m_walkWaits = true;
    const bool done = m_done.wait_for(lock, std::chrono::milliseconds(20),
                                      [&first] { return first.m_done.load(std::memory_order_relaxed); });
    m_walkWaits = false;
    return done;
}

void CopyPool::FinishFirst()
{
    std::shared_ptr<Pending> pending = m_pending.front();
    m_pending.pop_front();
    if (pending->m_task)
    {
        m_room -= pending->m_task->m_room;
        pending->m_finish(*pending->m_task);
    }
    else
        pending->m_step();
}

void CopyPool::FinishDone()
{
    while (!m_pending.empty())
    {
        if (!m_pending.front()->m_done.load(std::memory_order_acquire))
            return;
        FinishFirst();
    }
}

void CopyPool::Drain()
{
    while (!m_pending.empty())
    {
        if (WaitForFirst())
            FinishFirst();
    }
}

void CopyPool::Settle(const std::function<void(Task&)>& revise)
{
    for (const std::shared_ptr<Pending>& pending : m_pending)
    {
        if (!pending->m_task)
            continue;
        while (!WaitFor(*pending))
        {
        }
        revise(*pending->m_task);
    }
}
