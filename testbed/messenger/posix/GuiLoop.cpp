/*
 * Keeps one GUI thread fed with work from other threads and with socket readiness. Run and Post
 * push Task pointers onto the mutex-guarded deque and write one byte to a nonblocking pipe.
 * Dispatch polls the pipe's read end and the watched socket, and RunHandedOver drains the pipe,
 * then pops and runs the tasks one at a time outside the lock. A Run task lives on the stack of
 * the waiting caller, who blocks on m_ran until its done flag is set; a posted task lives on the
 * heap and is deleted once it has run.
 */
#include "messenger/posix/GuiLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zk::testbed::messenger {

// The constructing thread is recorded as the GUI thread. Without the pipe no handed-over work
// could wake the poll, so failing to create it aborts.
GuiLoop::GuiLoop() : m_thread(std::this_thread::get_id()) {
    // With O_NONBLOCK the drain loop ends once the pipe is empty, and a write to a full pipe
    // returns at once instead of blocking; the pipe then still holds bytes, so the poll still
    // wakes.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("zk-messenger: pipe");
        std::abort();
    }
}

// Only posted tasks are freed here; a Run task belongs to the stack of the thread waiting for it.
GuiLoop::~GuiLoop() {
    for (Task* task : m_tasks) {
        if (task->posted) {
            delete task;
        }
    }
    (void)::close(m_wake[0]);
    (void)::close(m_wake[1]);
}

void GuiLoop::Run(const std::function<void()>& task) {
    // Queuing from the GUI thread would leave that thread waiting for itself, so the task runs
    // inline.
    if (OnGuiThread()) {
        task();
        return;
    }
    // Pointing at a stack object is valid because this call does not return until done is set.
    Task handed;
    handed.run = &task;
    std::unique_lock lock(m_mutex);
    m_tasks.push_back(&handed);
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);
    // The predicate guards against spurious wakeups and against notify_all waking waiters whose
    // task is still pending; the wait releases the mutex so the GUI thread can take the task.
    m_ran.wait(lock, [&handed] { return handed.done; });
}

void GuiLoop::Post(std::function<void()> task) {
    auto* handed = new Task;
    handed->owned = std::move(task);
    handed->run = &handed->owned;
    handed->posted = true;
    const std::lock_guard lock(m_mutex);
    m_tasks.push_back(handed);
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);
}

void GuiLoop::RunHandedOver() {
    // Every wake byte is drained first; each task queued behind the one now running then gets one
    // fresh byte below.
    char drain[64];
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    for (;;) {
        Task* task = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                return;
            }
            task = m_tasks.front();
            m_tasks.pop_front();
            // The wake bytes of the tasks still queued were drained above: a
            // box or menu this task opens runs a loop of its own, which must
            // be woken for them.
            if (!m_tasks.empty()) {
                const char byte = 1;
                (void)!::write(m_wake[1], &byte, 1);
            }
        }
        // A task may open a modal box whose loop runs the next one.
        (*task->run)();
        // Nobody waits for a posted task, so it is freed with no notification.
        if (task->posted) {
            delete task;
            continue;
        }
        {
            // done is set under the mutex, so a waiter cannot check it and then miss the
            // notification.
            const std::lock_guard lock(m_mutex);
            task->done = true;
        }
        m_ran.notify_all();
    }
}

void GuiLoop::Dispatch(int timeoutMs) {
    // m_socket is -1 while nothing is watched; the count then limits the poll to the pipe.
    pollfd waits[2] = {{m_wake[0], POLLIN, 0}, {m_socket, POLLIN, 0}};
    if (m_wantWritable) {
        waits[1].events |= POLLOUT;
    }
    const nfds_t count = m_socket >= 0 ? 2 : 1;
    // A timeout, or an error such as EINTR, just returns; WaitUntil's caller loops again.
    if (::poll(waits, count, timeoutMs) <= 0) {
        return;
    }
    if (waits[0].revents != 0) {
        RunHandedOver();
    }
    // The fd check catches a task, run just above, that unwatched the socket or watched another
    // one.
    if (count == 2 && m_socket == waits[1].fd && m_listener != nullptr) {
        ReadinessListener& listener = *m_listener;
        if ((waits[1].revents & POLLOUT) != 0) {
            listener.OnWritable();
        }
        // Still watched: writing may have ended the connection.
        if ((waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && m_listener == &listener) {
            listener.OnReadable();
        }
    }
}

bool GuiLoop::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // With a zero or negative timeoutMs, done is checked once and nothing is dispatched. With 45
    // ms left, the slices are 20, 20, then 5.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Bounded slices: `done` may be made true by another thread.
        Dispatch(static_cast<int>(std::min<long long>(left.count(), 20)));
    }
    return true;
}

// Replaces any socket watched before, but leaves m_wantWritable as it was; only Unwatch clears it.
void GuiLoop::Watch(int socket, ReadinessListener& listener) {
    m_socket = socket;
    m_listener = &listener;
}

void GuiLoop::Unwatch() {
    m_socket = -1;
    m_listener = nullptr;
    m_wantWritable = false;
}

}  // namespace zk::testbed::messenger
