// uart-mark ID: writes marker ID (1..255) into the trace of the guest's ttyS1.
#include "tests/uart/uart_marker.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long id = argc == 2 ? std::strtol(argv[1], nullptr, 0) : 0;
    if (id < 1 || id > 255) {
        std::fprintf(stderr, "usage: uart-mark ID (1..255)\n");
        return 2;
    }
    if (UartMark(static_cast<unsigned>(id)) < 0) {
        std::perror("uart-mark: ioperm");
        return 1;
    }
    return 0;
}
