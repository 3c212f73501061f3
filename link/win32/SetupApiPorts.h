// What Windows' Device Manager tells of a serial port, read through SetupAPI: the device
// whose PortName is the port, in the Ports class or with the COM port interface.
//
//   DevicePortIdentity(calls, port)  its manufacturer, its friendly name ("USB Serial Port
//                                    (COM48)") and, on a USB device, its serial number;
//                                    empty when no device has that port name
//   UsbSerialNumber(instanceId)      the serial number in a USB device's instance ID
//                                    ("USB\VID_0403&PID_6001\A10K3XYZ"); empty for one that
//                                    Windows made up because the device has no serial number
//
// Reads the device registry only: no device is opened.
#pragma once

#include "link/PortList.h"
#include "link/win32/SetupApiCalls.h"

#include <string>

PortIdentity DevicePortIdentity(SetupApiCalls& calls, const std::string& port);
std::string UsbSerialNumber(const std::wstring& instanceId);
