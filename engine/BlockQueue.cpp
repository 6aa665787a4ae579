/*
 * Passes a file's blocks between the thread that reads it and the threads that compress them,
 * under one mutex. Take and Give reuse blocks from a free list and count how many are out; Post
 * queues a block and runs the wake hook. RunOne compresses the oldest queued block, and WaitFor
 * lends the waiting thread to queued blocks until its own is done.
 */
#include "BlockQueue.h"

#include "FileCopier.h"

BlockQueue::BlockQueue(size_t limit, std::function<void()> wake) : m_limit(limit), m_wake(std::move(wake)) {}

BlockQueue::~BlockQueue() = default;

PackBlock* BlockQueue::Take(size_t held)
{
    std::unique_ptr<PackBlock> block;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A reader holding fewer than two blocks always gets one, whatever the limit.
        if (held >= 2 && m_out >= m_limit)
            return nullptr;
        ++m_out;
        if (!m_free.empty())
        {
            block = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    // A new block is allocated after the lock is released, so other threads are not held up by it.
    if (!block)
    {
        block = std::make_unique<PackBlock>();
        block->m_in.resize(PackBlock::kSize);
        block->m_borrowed = true;
    }
    return block.release();
}

void BlockQueue::Give(PackBlock* block)
{
    std::lock_guard<std::mutex> lock(m_lock);
    --m_out;
    m_free.emplace_back(block);
}

void BlockQueue::Post(PackBlock* block)
{
    block->m_done.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_posted.push_back(block);
        m_waiting.store(m_posted.size(), std::memory_order_relaxed);
    }
    if (m_wake)
        m_wake();
}

bool BlockQueue::RunOne(FileCopier& copier)
{
    PackBlock* block;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_posted.empty())
            return false;
        block = m_posted.front();
        m_posted.pop_front();
        m_waiting.store(m_posted.size(), std::memory_order_relaxed);
    }
    block->m_ok = copier.PackOneBlock(*block);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Setting done under the lock means a waiter cannot miss the notify between checking its
        // condition and sleeping.
        block->m_done.store(true, std::memory_order_release);
    }
    m_compressed.notify_all();
    return true;
}

void BlockQueue::WaitFor(PackBlock& block, FileCopier& copier)
{
    while (!block.m_done.load(std::memory_order_acquire))
    {
        if (RunOne(copier))
            continue;
        std::unique_lock<std::mutex> lock(m_lock);
        // It also wakes when a block is posted, so the waiter can compress that block instead of
        // sitting idle.
        m_compressed.wait(lock, [this, &block] {
            return block.m_done.load(std::memory_order_relaxed) || !m_posted.empty();
        });
    }
}
