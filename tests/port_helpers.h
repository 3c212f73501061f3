// Small helpers shared by the link's tests.
#pragma once

#include "link/ComPort.h"

#include <functional>
#include <string>

// The start settings, on another port.
inline LinkSettings OnPort(const std::string& port)
{
    LinkSettings s;
    s.Port = port;
    return s;
}

// The message of the EComPort an operation raises, or "no error".
inline std::string ErrorOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "no error";
}
