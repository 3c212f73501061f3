// The ports Linux reports under a sysfs tty directory.
//
//   ListSysfsPorts(root)               the entries with a device behind them, empty 8250 slots
//                                      left out, in natural order
//   SysfsPortDescription(root, port)   for a port on a USB device, "MANUFACTURER PRODUCT (serial
//                                      number SERIAL)" with what the device tells; else empty
//   DevPortDescription(dev, root, port)  the same for a port as the link names it (a name in
//                                      `dev`, or a path); an alias there (a udev link such as
//                                      /dev/COM48) is described as the device in `dev` it names
//
// They read sysfs and links only, and open no device.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> ListSysfsPorts(const std::string& root);
std::string SysfsPortDescription(const std::string& root, const std::string& port);
std::string DevPortDescription(const std::string& dev, const std::string& root, const std::string& port);
