// The serial devices this computer has, named as the link names ports ("ttyUSB0", "COM3").
//
//   ListSerialPorts()   what the system reports, in natural order; each OS side defines it
//   NaturalLess(a, b)   name order with numbers compared as numbers: ttyS2 before ttyS10
//   PortPresent(port)   whether the port names a device the system has now; each OS side defines it
//   PortDescription(port)  what the system says of the device behind a listed port: a USB
//                          adapter's manufacturer, product and serial number; empty when it
//                          says nothing; each OS side defines it
//   PortChoices(listed, current, present)  the listed ports (in natural order), plus the current one
//                                          in its place when present
//   DescribedPort(identity)  "MAKER PRODUCT (serial number SERIAL)" with the parts the system told,
//                            as each OS side describes a port
//
// Listing and describing open no device: opening a port pulses DTR and RTS and can reset a controller.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> ListSerialPorts();
bool NaturalLess(const std::string& a, const std::string& b);
bool PortPresent(const std::string& port);
std::string PortDescription(const std::string& port);
std::vector<std::string> PortChoices(std::vector<std::string> listed, const std::string& current, bool present);

// What a system tells of the device behind a port; a part it does not tell is empty.
struct PortIdentity {
    std::string maker;   // "FTDI"
    std::string product; // "FT232R USB UART"; on Windows the friendly name, "USB Serial Port (COM48)"
    std::string serial;  // the USB serial number, "A10K3XYZ"
};
std::string DescribedPort(const PortIdentity& identity);
