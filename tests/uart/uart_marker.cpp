#include "tests/uart/uart_marker.h"

#include <sys/io.h>

int UartMark(unsigned id)
{
    if (ioperm(kUartScratch, 1, 1) < 0)
        return -1;
    // A lead byte first: the driver's own probe writes single values to this register.
    outb(kUartMarkLead, kUartScratch);
    outb(static_cast<unsigned char>(id), kUartScratch);
    return 0;
}
