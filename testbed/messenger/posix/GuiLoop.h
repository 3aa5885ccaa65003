#pragma once
// The messenger's GUI thread on Linux: the loop that a Win32 program's
// message loop is. Other threads hand it work and wait for it (as SendMessage
// does); in the events reading mode it waits with poll for the server
// socket's readiness and reports it to the connection. The desktop's modal
// boxes and menus run it too while they are open, so that, as with user32,
// socket readiness and work handed over are dispatched from inside them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "messenger/SocketPort.h"

namespace zk::testbed::messenger {

class GuiLoop {
  public:
    // The calling thread becomes the GUI thread.
    GuiLoop();
    ~GuiLoop();
    GuiLoop(const GuiLoop&) = delete;
    GuiLoop& operator=(const GuiLoop&) = delete;

    bool OnGuiThread() const { return std::this_thread::get_id() == m_thread; }

    // Runs `task` on the GUI thread and returns once it has run (at once on
    // the GUI thread itself).
    void Run(const std::function<void()>& task);
    // Hands `task` to the GUI thread and returns at once; it runs at the
    // loop's next dispatch (inside a modal box's or menu's loop, too).
    void Post(std::function<void()> task);

    // On the GUI thread: handles the work handed over and the socket's
    // readiness, waiting for some at most `timeoutMs` (-1: until there is).
    void Dispatch(int timeoutMs);
    // Dispatches until `done` holds (true) or `timeoutMs` has passed (false).
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

    // The socket whose readiness goes to `listener` (one at a time); GUI thread.
    void Watch(int socket, ReadinessListener& listener);
    void Unwatch();
    void WantWritable(bool wanted) { m_wantWritable = wanted; }

  private:
    struct Task {
        const std::function<void()>* run = nullptr;
        bool done = false;
        std::function<void()> owned;  // a posted task's own work
        bool posted = false;          // nobody waits for it: freed once run
    };

    void RunHandedOver();

    std::thread::id m_thread;
    int m_wake[2] = {-1, -1};  // a pipe: a byte written wakes the poll
    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<Task*> m_tasks;  // guarded by m_mutex
    int m_socket = -1;
    ReadinessListener* m_listener = nullptr;
    bool m_wantWritable = false;
};

}  // namespace zk::testbed::messenger
