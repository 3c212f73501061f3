#include "link/posix/DeviceLocks.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

bool LockedIn(const std::string& table, dev_t device, ino_t inode)
{
    // Lines read "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a waiter's line has
    // "->" after the number. The file is "major:minor:inode", the first two in hex.
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        std::string file;
        for (int i = 0; fields >> field;) {
            if (field == "->")
                continue;
            if (++i == 6) {
                file = field;
                break;
            }
        }
        unsigned major_ = 0, minor_ = 0;
        unsigned long long ino = 0;
        char colon1 = 0, colon2 = 0;
        std::istringstream parts(file);
        if (!(parts >> std::hex >> major_ >> colon1 >> minor_ >> colon2 >> std::dec >> ino) || colon1 != ':' ||
            colon2 != ':')
            continue;
        if (major_ == major(device) && minor_ == minor(device) && ino == inode)
            return true;
    }
    return false;
}

bool DeviceHeld(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false; // the open itself reports what is wrong with the path
    std::ifstream locks("/proc/locks");
    if (!locks)
        return false;
    std::ostringstream table;
    table << locks.rdbuf();
    return LockedIn(table.str(), st.st_dev, st.st_ino);
}
