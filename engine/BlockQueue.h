// The blocks of a large file's gzip stream, compressed on several threads at
// once. The thread that reads the file hands its blocks over in order; any
// thread with time to spare (a copy thread of the pool, or the reader itself
// while it waits) compresses one; the reader writes them out in order. Each
// block is compressed on its own with the 32 KiB before it as its
// dictionary, so the stream is the same whichever thread compressed what.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class FileCopier;

// One block of a file and, once compressed, its part of the deflate stream.
struct PackBlock
{
    // The bytes of one block; a file of at most this many is compressed in
    // one piece.
    static constexpr size_t kSize = size_t(1) << 20;
    // The bytes before a block that deflate may refer to.
    static constexpr size_t kWindow = 32768;
    // The most a block can take compressed, with the flush that ends it.
    static constexpr size_t kPackedRoom = kSize + kSize / 8 + 256;

    std::vector<unsigned char> m_in;  // kSize bytes
    std::vector<unsigned char> m_out; // kPackedRoom bytes, made when first needed
    std::vector<unsigned char> m_dict;
    size_t m_inLength = 0;
    size_t m_outLength = 0;
    bool m_last = false;   // the block ends the stream
    uint32_t m_crc = 0;    // of its m_inLength bytes
    bool m_ok = false;     // it was compressed
    bool m_borrowed = false; // it came from a BlockQueue, and goes back to it
    std::atomic<bool> m_done{false};
};

class BlockQueue
{
public:
    // limit: how many blocks the readers may have out at once beyond the two
    // that each of them may always have. wake runs after a block is handed
    // over, so threads that wait for other work as well come to look.
    explicit BlockQueue(size_t limit, std::function<void()> wake = nullptr);
    ~BlockQueue();
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // A block for a reader that has held of them out: always while held is
    // below 2, else while the limit allows; null when not.
    PackBlock* Take(size_t held);
    // Takes a block back that Take gave out.
    void Give(PackBlock* block);
    // Hands block over for compression; it stays the reader's.
    void Post(PackBlock* block);
    // Compresses one block handed over, with copier's compressor; false when
    // none waits.
    bool RunOne(FileCopier& copier);
    // Waits until block is compressed, compressing waiting blocks meanwhile.
    void WaitFor(PackBlock& block, FileCopier& copier);
    // Some block waits to be compressed (read without the lock).
    bool Waiting() const { return m_waiting.load(std::memory_order_relaxed) > 0; }

private:
    const size_t m_limit;
    std::function<void()> m_wake;
    std::mutex m_lock;
    std::condition_variable m_compressed;
    std::deque<PackBlock*> m_posted;                 // under m_lock
    std::vector<std::unique_ptr<PackBlock>> m_free;  // under m_lock
    size_t m_out = 0;                                // blocks given out, under m_lock
    std::atomic<size_t> m_waiting{0};                // m_posted's size, set under m_lock
};
