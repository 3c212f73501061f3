// Whether a device is already held by another open, asked without opening it.
//
//   LockedIn(table, dev, inode)  whether the kernel's lock table (/proc/locks) holds a lock on that file
//   DeviceHeld(path)             whether the device at path, links followed, is locked by anyone now
//
// Opening a tty raises DTR and RTS before any code of ours runs, so a line that another
// envoi is using must be refused before the open, not after it.
#pragma once

#include <string>
#include <sys/types.h>

bool LockedIn(const std::string& table, dev_t device, ino_t inode);
bool DeviceHeld(const std::string& path);
