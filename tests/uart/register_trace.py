"""QEMU's serial_* trace of one 16550A, read back as what the driver told the UART.

    parse(lines)           register accesses: Access(time, op, offset, value)
    decode(accesses)       the same as UART events: Event(time, kind, value, line) where kind is
                           lcr, divisor, mcr, thr (a byte sent), rbr (a byte received) or marker,
                           and line is the Line in force at that moment
    segments(events)       events split at the markers: {marker id: [events up to the next marker]}
    Line                   lcr, divisor, mcr; .data_bits, .stop_bits, .parity, .character, .dtr, .rts

QEMU's own serial_update_parameters line is not used: it names mark parity wrongly.
"""

import re
from collections import namedtuple

Access = namedtuple("Access", "time op offset value")
Event = namedtuple("Event", "time kind value line")

MARK_LEAD = 0xC3  # tests/uart/uart_marker.h
LCR_DLAB, LCR_BREAK = 0x80, 0x40
MCR_DTR, MCR_RTS = 0x01, 0x02
THR, IER, LCR, MCR, SCR = 0, 1, 3, 4, 7

_ACCESS = re.compile(r"@(\d+\.\d+):serial_(?:ioport_)?(read|write) (?:read|write) addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")


class Line(namedtuple("Line", "lcr divisor mcr")):
    """The line as the UART would put it on the cable."""

    @property
    def data_bits(self):
        return 5 + (self.lcr & 0x03)

    @property
    def stop_bits(self):
        if not self.lcr & 0x04:
            return "1"
        return "1.5" if self.data_bits == 5 else "2"

    @property
    def parity(self):
        if not self.lcr & 0x08:
            return "none"
        even, stick = self.lcr & 0x10, self.lcr & 0x20
        if stick:  # the parity bit is a constant: 0 with "even" selected, 1 without
            return "space" if even else "mark"
        return "even" if even else "odd"

    @property
    def dtr(self):
        return bool(self.mcr & MCR_DTR)

    @property
    def rts(self):
        return bool(self.mcr & MCR_RTS)

    @property
    def character(self):
        """As a line is named: "7E1" is 7 data bits, even parity, 1 stop bit."""
        return "%d%s%s" % (self.data_bits, self.parity[0].upper(), self.stop_bits)

    def speed(self, clock=1843200):
        return clock // (16 * self.divisor) if self.divisor else 0

    def __str__(self):
        return "%s divisor %d (%d bps) DTR %s RTS %s" % (
            self.character, self.divisor, self.speed(),
            "high" if self.dtr else "low", "high" if self.rts else "low")


def parse(lines):
    out = []
    for text in lines:
        m = _ACCESS.search(text)
        if m:
            out.append(Access(float(m.group(1)), m.group(2), int(m.group(3), 16), int(m.group(4), 16)))
    return out


def decode(accesses):
    lcr, dll, dlm, mcr = 0, 0, 0, 0
    lead = False
    events = []

    def add(a, kind, value):
        events.append(Event(a.time, kind, value, Line(lcr & ~LCR_DLAB, dlm << 8 | dll, mcr)))

    for a in accesses:
        dlab = lcr & LCR_DLAB
        if a.op == "read":
            if a.offset == THR and not dlab:
                add(a, "rbr", a.value)
            continue
        if a.offset == THR and dlab:
            dll = a.value
            add(a, "divisor", dlm << 8 | dll)
        elif a.offset == IER and dlab:
            dlm = a.value
            add(a, "divisor", dlm << 8 | dll)
        elif a.offset == THR:
            add(a, "thr", a.value)
        elif a.offset == LCR:
            lcr = a.value
            add(a, "lcr", lcr & ~LCR_DLAB)
        elif a.offset == MCR:
            mcr = a.value
            add(a, "mcr", mcr)
        elif a.offset == SCR:
            # Our marker is a pair; the driver's probe writes lone test values here.
            if lead:
                add(a, "marker", a.value)
            lead = a.value == MARK_LEAD and not lead
    return events


def segments(events):
    out, current = {}, None
    for e in events:
        if e.kind == "marker":
            current = out.setdefault(e.value, [])
        elif current is not None:
            current.append(e)
    return out


def sent(events):
    return bytes(e.value for e in events if e.kind == "thr")


def read(path):
    with open(path, errors="replace") as f:
        return decode(parse(f))
