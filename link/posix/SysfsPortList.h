// The ports Linux reports under a sysfs tty directory.
//
//   ListSysfsPorts(root)               the entries with a device behind them, empty 8250 slots
//                                      left out, in natural order
//   SysfsPortDescription(root, port)   for a port on a USB device, "MANUFACTURER PRODUCT (serial
//                                      number SERIAL)" with what the device tells; else empty
//
// Both read sysfs only and open no device.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> ListSysfsPorts(const std::string& root);
std::string SysfsPortDescription(const std::string& root, const std::string& port);
