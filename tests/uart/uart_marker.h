// Markers in QEMU's register trace: a write to the scratch register of the UART under
// test (ttyS1, 0x2f8), which the 8250 driver leaves alone once it has probed the port.
//
//   UartMark(id)   writes the pair kUartMarkLead, id (id 1..255); 0 when written, -1 (errno) if not
#pragma once

inline constexpr unsigned short kUartScratch = 0x2f8 + 7;
inline constexpr unsigned char kUartMarkLead = 0xc3;

int UartMark(unsigned id);
