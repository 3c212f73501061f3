/*
 * Builds exception texts: "x" with 5 gives "x (Error: 5)".
 */
#include "link/EComPort.h"

std::string ComErrorText(const std::string& text, int error)
{
    return error > 0 ? text + " (Error: " + std::to_string(error) + ")" : text;
}
