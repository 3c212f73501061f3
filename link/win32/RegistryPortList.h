// The ports Windows reports in the registry.
//
//   ListRegistryPorts(root, key)  the names (REG_SZ data) under a key such as
//                                 HARDWARE\DEVICEMAP\SERIALCOMM, in natural order;
//                                 reads the registry only and opens no device
#pragma once

#include <windows.h>

#include <string>
#include <vector>

std::vector<std::string> ListRegistryPorts(HKEY root, const wchar_t* key);
