#pragma once
// What the current thread holds that another call on the same thread could
// wait for: a socket's receive state taken by the receive hook, the shared
// state's lock, the settings file's lock. A modal box, a window's message or
// another plugin's notice runs the messenger's code on this thread (a box's
// message loop dispatches socket notifications, a sent message is handled at
// once by a window of this thread), and that code may call a hook that waits
// for what this thread holds: the messenger and the box would never return.
//
// So nothing is shown while something is held: the code that holds marks it
// (HeldHere), and every call out to the user (boxes, window calls, notices,
// the host's menu) asks NothingHeldHere first. In test builds (ZK_HOLD_CHECKS)
// a breach stops the process with the name of the call, unless a test has
// installed a handler of its own; in the shipped build the count is kept and
// the check does nothing.

#include <mutex>

namespace zk {

// Counts one more thing held by this thread; ReleasedHere counts it off.
void HeldHere();
void ReleasedHere();
// How many things this thread holds now.
int HeldCount();

// Marks a hold for the lifetime of the object.
class ScopedHold {
  public:
    ScopedHold() { HeldHere(); }
    ~ScopedHold() { ReleasedHere(); }
    ScopedHold(const ScopedHold&) = delete;
    ScopedHold& operator=(const ScopedHold&) = delete;
};

// Called before a call out to the user; `what` names it ("message box").
// With something held on this thread, the breach handler is called.
void NothingHeldHere(const char* what);

// The breach handler: null puts back the build's own (test builds: print and
// abort; shipped: nothing). Returns the previous one. Tests install a recorder.
using HoldBreachHandler = void (*)(const char* what, int held);
HoldBreachHandler SetHoldBreachHandler(HoldBreachHandler handler);

// A std::mutex whose holds count as held by the locking thread. Used with
// std::lock_guard and std::unique_lock like the mutex itself.
class CountedMutex {
  public:
    void lock() {
        m_mutex.lock();
        HeldHere();
    }
    bool try_lock() {
        if (!m_mutex.try_lock()) {
            return false;
        }
        HeldHere();
        return true;
    }
    void unlock() {
        ReleasedHere();
        m_mutex.unlock();
    }

  private:
    std::mutex m_mutex;
};

}  // namespace zk
