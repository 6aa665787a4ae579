// A short busy wait for threads that hand work to each other many times a
// second. Putting a thread to sleep and waking it again costs more than the
// small steps they hand over (a copy of a small file, a directory's
// entries), and the next step is seldom far away.
#pragma once

#include <chrono>
#include <sched.h>

// Looks at ready until it says true or the time is over; its last answer.
// Between looks the processor goes to any other thread that is ready to run,
// so a wait never takes time from work.
template <class Ready> bool SpinUntil(Ready ready, std::chrono::microseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    do
    {
        for (int i = 0; i < 16; ++i)
        {
            if (ready())
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}
