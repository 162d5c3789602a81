// A mutex and a condition variable for the writer thread and the fetching
// one. On Windows, Win32's slim lock and condition variable: winpthreads'
// condition variable, under std::condition_variable there, goes through
// semaphores, which under Wine are wineserver calls: about 50 microseconds
// a notify on the fetching thread, against a few for these.
#ifndef ORVELO_TOOL_THREAD_SYNC_H
#define ORVELO_TOOL_THREAD_SYNC_H

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#endif

namespace orvelo_tool {

#ifdef _WIN32

// Satisfies Lockable, for std::lock_guard and std::unique_lock.
class Thread_Lock {
  public:
    Thread_Lock() = default;
    Thread_Lock(const Thread_Lock &) = delete;
    Thread_Lock &operator=(const Thread_Lock &) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK *native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class Thread_Condition {
  public:
    Thread_Condition() = default;
    Thread_Condition(const Thread_Condition &) = delete;
    Thread_Condition &operator=(const Thread_Condition &) = delete;
    template <class Ready> void wait(std::unique_lock<Thread_Lock> &hold, Ready ready) {
        while (!ready())
            SleepConditionVariableSRW(&condition_, hold.mutex()->native(), INFINITE, 0);
    }
    void notify_all() { WakeAllConditionVariable(&condition_); }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#else

using Thread_Lock = std::mutex;
using Thread_Condition = std::condition_variable;

#endif

} // namespace orvelo_tool

#endif
