#include "app/win32/RunningMark.h"

#include <windows.h>

#include <sddl.h>

#include <string>

namespace {

// Everyone may wait on it and nobody may do more: an envoi of another user, in another
// session, then opens the same Global\ mutex instead of being refused it, and the
// installer, whoever runs it, sees one mark for all of them.
void HoldMutex(const std::wstring& name)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr))
        attributes.lpSecurityDescriptor = descriptor;
    // Not closed: the handle is the mark, for as long as the process lives. A failure
    // leaves the other namespace's mark, and the installer's check of the files in use.
    CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE);
    LocalFree(descriptor);
}

} // namespace

void HoldRunningMark()
{
    // Global\ is seen from every session (another user's, a remote desktop's); Local\ is
    // kept too for a Windows where Global\ would be refused.
    HoldMutex(std::wstring(L"Global\\") + RunningMarkName);
    HoldMutex(std::wstring(L"Local\\") + RunningMarkName);
}
