/*
 * Builds a security descriptor that names the process's user as owner and grants only that user
 * full access, then wraps it in SECURITY_ATTRIBUTES for CreateFile. Any failed step returns early
 * and leaves m_ready false, so Attributes() returns null and the default security applies.
 */
#include "platform/win32/Win32FileSecurity.h"

namespace zk {

OwnerOnlyFileSecurity::OwnerOnlyFileSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return;
    }
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    m_user.resize(size);
    const bool haveUser =
        size != 0 && GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
    CloseHandle(token);
    if (!haveUser) {
        return;
    }
    // The SID lives inside m_user, and the descriptor points into both m_user and m_acl, so
    // neither vector may be resized once it is built.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
    if (!IsValidSid(sid)) {
        return;
    }
    // The list's header and one entry, whose SID takes the place of the
    // entry's last field.
    const DWORD aclSize = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                             sizeof(DWORD) + GetLengthSid(sid));
    m_acl.resize(aclSize);
    auto* acl = reinterpret_cast<ACL*>(m_acl.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&m_descriptor, sid, FALSE) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return;
    }
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
    m_ready = true;
}

}  // namespace zk
