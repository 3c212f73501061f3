// The serial devices this computer has, named as the link names ports ("ttyUSB0", "ttyS0").
//
//   ListSerialPorts(root)  the ports found under a sysfs tty directory, in natural order
//   NaturalLess(a, b)      name order with numbers compared as numbers: ttyS2 before ttyS10
//
// Reads sysfs only and opens no device: the usual probe of 8250-type ports opens them,
// which pulses DTR and RTS and can reset a controller.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> ListSerialPorts(const std::string& root = "/sys/class/tty");
bool NaturalLess(const std::string& a, const std::string& b);
