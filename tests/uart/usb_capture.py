"""QEMU's USB capture (usb-serial's pcap=FILE) of one FTDI adapter, read back as what ftdi_sio
told the chip and what it sent, on one clock.

    parse(data)            the capture's packets: Packet(time, id, type, xfer, ep, status, setup, data)
    decode(packets)        FTDI events: Event(time, kind, value, line, refused) where kind is reset
                           (ftdi_sio's request at each open), modem, flow, baud, data (the line's
                           character), other (a vendor request not named here) or bytes (bulk data
                           sent, value the bytes); line is the Line in force after the event, and
                           refused says the model stalled the request (it then changes nothing)
    opens(events)          events split at each open's reset: [[events of the first open], ...]
    sent(events)           the bytes of the bulk-out events
    Line                   data (SET_DATA's value), baud (value, index), flow (index), dtr, rts;
                           .data_bits, .parity, .stop_bits, .character, .divisor, .speed, .flow_name

The FTDI's vendor requests (bmRequestType 0x40): 0 reset, 1 modem control (bit 0 DTR, bit 1 RTS,
bits 8 and 9 say which of them to change), 2 flow control (the mode in wIndex's high byte),
3 baud (a divisor of 3 MHz in eighths), 4 data (bits 0-7 data bits, 8-10 parity none, odd, even,
mark, space, 11-13 stop bits 1, 1.5, 2, bit 14 break).
"""

import struct
from collections import namedtuple

Packet = namedtuple("Packet", "time id type xfer ep status setup data")
Event = namedtuple("Event", "time kind value line refused")

PCAP_MAGIC = 0xA1B2C3D4
LINKTYPE_USB_LINUX_MMAPPED = 220
CONTROL, BULK = 2, 3
VENDOR_OUT = 0x40
REQUESTS = {0: "reset", 1: "modem", 2: "flow", 3: "baud", 4: "data"}
PARITIES = ("none", "odd", "even", "mark", "space")
STOP_BITS = ("1", "1.5", "2")
FLOW_MODES = {0: "none", 1: "rts/cts", 2: "dtr/dsr", 4: "xon/xoff"}
# The baud request's fraction bits, as eighths of the divisor.
EIGHTHS = (0, 4, 2, 1, 3, 5, 6, 7)


class Line(namedtuple("Line", "data baud flow dtr rts")):
    """The line as the chip would put it on the cable."""

    @property
    def data_bits(self):
        return self.data & 0xFF

    @property
    def parity(self):
        code = (self.data >> 8) & 7
        return PARITIES[code] if code < len(PARITIES) else "?%d" % code

    @property
    def stop_bits(self):
        code = (self.data >> 11) & 7
        return STOP_BITS[code] if code < len(STOP_BITS) else "?%d" % code

    @property
    def break_on(self):
        return bool(self.data & 0x4000)

    @property
    def character(self):
        return "%d%s%s" % (self.data_bits, self.parity[0].upper(), self.stop_bits)

    @property
    def divisor(self):
        """In units of 1/3 MHz: 26 is 115385 bps."""
        value, index = self.baud
        return (value & 0x3FFF) + EIGHTHS[(value >> 14) & 3 | (index & 1) << 2] / 8

    @property
    def speed(self):
        d = self.divisor
        if d == 0:
            return 3000000
        if d == 1:  # the chip's own special case
            return 2000000
        return int(3000000 / d)

    @property
    def flow_name(self):
        return FLOW_MODES.get(self.flow >> 8, "0x%x" % self.flow)

    def __str__(self):
        return "%s divisor %g (%d bps) flow %s DTR %s RTS %s" % (
            self.character, self.divisor, self.speed, self.flow_name,
            "high" if self.dtr else "low", "high" if self.rts else "low")


def parse(data):
    magic, _, _, _, _, _, link = struct.unpack_from("<IHHiIII", data, 0)
    if magic != PCAP_MAGIC or link != LINKTYPE_USB_LINUX_MMAPPED:
        raise ValueError("not a USB capture in QEMU's format")
    out, at = [], 24
    while at + 16 <= len(data):
        sec, usec, length, _ = struct.unpack_from("<IIII", data, at)
        at += 16
        record = data[at:at + length]
        at += length
        if len(record) < 64:
            break  # cut short: QEMU was killed while writing
        urb, kind, xfer, ep = struct.unpack_from("<QBBB", record, 0)
        status, = struct.unpack_from("<i", record, 28)
        out.append(Packet(sec + usec / 1e6, urb, chr(kind), xfer, ep, status, record[40:48], record[64:]))
    return out


def decode(packets):
    line = Line(0x08, (0x4138, 0), 0, False, False)  # the model's reset state: 8N1 at 9600
    events = []
    for i, p in enumerate(packets):
        if p.type != "S":
            continue
        if p.xfer == BULK and not p.ep & 0x80 and p.data:
            events.append(Event(p.time, "bytes", bytes(p.data), line, False))
            continue
        if p.xfer != CONTROL or p.setup[0] != VENDOR_OUT:
            continue
        _, request, value, index, _ = struct.unpack("<BBHHH", p.setup)
        done = next((q for q in packets[i + 1:] if q.id == p.id and q.type in "CE"), None)
        refused = done is not None and done.status != 0
        kind = REQUESTS.get(request, "other")
        if not refused:
            if kind == "reset" and value == 0:  # the model's reset turns flow control off
                line = line._replace(flow=0)
            elif kind == "modem":
                dtr = bool(value & 1) if value & 0x100 else line.dtr
                rts = bool(value & 2) if value & 0x200 else line.rts
                line = line._replace(dtr=dtr, rts=rts)
            elif kind == "flow":
                line = line._replace(flow=index & 0xFF00)
            elif kind == "baud":
                line = line._replace(baud=(value, index))
            elif kind == "data":
                line = line._replace(data=value)
        events.append(Event(p.time, kind, value, line, refused))
    return events


def opens(events):
    out = []
    for e in events:
        if e.kind == "reset" and e.value == 0:
            out.append([])
        if out:
            out[-1].append(e)
    return out


def sent(events):
    return b"".join(e.value for e in events if e.kind == "bytes")


def read(path):
    with open(path, "rb") as f:
        return decode(parse(f.read()))
