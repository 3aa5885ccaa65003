#pragma once
// The security that the file-system adapter gives a file its owner alone may
// open (FileAccess::kOwnerOnly on Windows NT and later).

#include <windows.h>

#include <vector>

namespace zk {

// The user of the process as the file's owner, and a protected access list
// (the directory's inheritable entries are not merged in) with one entry:
// full access for that user. Uses only calls that Windows XP has. Where the
// system has no security support (Windows 9x, where these calls fail) nothing
// is built, and the file gets the default security.
class OwnerOnlyFileSecurity {
  public:
    OwnerOnlyFileSecurity();
    OwnerOnlyFileSecurity(const OwnerOnlyFileSecurity&) = delete;
    OwnerOnlyFileSecurity& operator=(const OwnerOnlyFileSecurity&) = delete;

    // For CreateFile; null when the default security serves.
    SECURITY_ATTRIBUTES* Attributes() { return m_ready ? &m_attributes : nullptr; }

  private:
    std::vector<BYTE> m_user;  // TOKEN_USER and the SID it points to
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_ready = false;
};

}  // namespace zk
