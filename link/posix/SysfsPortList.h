// The ports Linux reports under a sysfs tty directory.
//
//   ListSysfsPorts(root)  the entries with a device behind them, empty 8250 slots left out,
//                         in natural order; reads sysfs only and opens no device
#pragma once

#include <string>
#include <vector>

std::vector<std::string> ListSysfsPorts(const std::string& root);
