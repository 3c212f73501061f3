// The link's one exception type; every message keeps the system's error number.
#pragma once

#include <stdexcept>
#include <string>

// "text (Error: n)" when the system gave a number above 0, else the text alone.
std::string ComErrorText(const std::string& text, int error);

class EComPort : public std::runtime_error {
public:
    EComPort(const std::string& text, int error)
        : std::runtime_error(ComErrorText(text, error)), Code(error)
    {
    }
    explicit EComPort(const std::string& text) : EComPort(text, 0) {}

    int Code;
};
