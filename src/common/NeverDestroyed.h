#pragma once
// An object that lives until the process ends and is never destroyed.
//
// A function-local static with a destructor is destroyed at exit, and on
// Windows every process detach of a DLL runs its exit table, also when the
// process ends: the destructors then take locks that a thread killed by
// ExitProcess may hold, or free what a thread still running (a messenger thread
// inside a hook) uses. The plugin's long-lived objects are therefore built in
// static storage and left standing: `static NeverDestroyed<T> x;` registers
// nothing at exit, since this wrapper's destructor is trivial.

#include <new>
#include <utility>

namespace zk {

template <typename T>
class NeverDestroyed {
  public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

  private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace zk
