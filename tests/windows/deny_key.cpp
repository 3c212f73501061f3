// Makes a key of HKLM that no program may write to (made if need be, its values kept): its
// access list denies everyone setting a value or making a subkey. How a test makes the
// installer's writes to the registry fail. (Wine does not refuse deleting it.)
//
//   deny_key.exe KEY     KEY under HKLM, without it: SOFTWARE\...
#include <windows.h>

#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: deny_key KEY\n");
        return 2;
    }
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, nullptr, 0, WRITE_DAC, nullptr, &key, nullptr);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!error &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x0006;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        error = static_cast<LONG>(GetLastError());
    if (!error)
        error = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    if (key)
        RegCloseKey(key);
    if (error) {
        std::fprintf(stderr, "deny_key: %ls: error %ld\n", argv[1], error);
        return 1;
    }
    // As the installer would open it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[1], 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        std::fprintf(stderr, "deny_key: %ls can still be written\n", argv[1]);
        RegCloseKey(key);
        return 1;
    }
    std::printf("denied\n");
    return 0;
}
