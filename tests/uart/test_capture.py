"""The USB capture reader on short captures in QEMU's own format: what the adapter's verdicts rest on."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usb_capture as capture  # noqa: E402


def record(urb, kind, xfer, ep, status=0, setup=b"\0" * 8, data=b"", t=0):
    head = struct.pack("<QBBBBHbbqiiII", urb, ord(kind), xfer, ep, 2, 1, 0, 0, 100, t, status, len(data), len(data))
    head += setup + b"\0" * 16
    body = head + data
    return struct.pack("<IIII", 100, t, len(body), len(body)) + body


def pcap(*records):
    return struct.pack("<IHHiIII", capture.PCAP_MAGIC, 2, 4, 0, 0, 65535, capture.LINKTYPE_USB_LINUX_MMAPPED) + \
        b"".join(records)


def vendor(urb, request, value, index=0, refused=False, t=0):
    """A vendor request to the adapter and its completion; a refused one stalls (-EREMOTEIO)."""
    setup = struct.pack("<BBHHH", capture.VENDOR_OUT, request, value, index, 0)
    return record(urb, "S", capture.CONTROL, 0, setup=setup, t=t) + \
        record(urb, "C", capture.CONTROL, 0, status=-121 if refused else 0, t=t + 1)


def bulk(urb, data, t=0):
    return record(urb, "S", capture.BULK, 0x02, data=data, t=t) + record(urb, "C", capture.BULK, 0x02, t=t + 1)


class Line(unittest.TestCase):
    def test_set_data_as_the_cable_sees_it(self):
        cases = [  # SET_DATA value, character
            (0x0008, "8N1"), (0x0207, "7E1"), (0x0107, "7O1"), (0x0307, "7M1"), (0x0407, "7S1"),
            (0x1207, "7E2"), (0x0200, "0E1"),  # ftdi_sio's CS5: no data bits at all
        ]
        for value, character in cases:
            with self.subTest(value=hex(value)):
                self.assertEqual(capture.Line(value, (26, 0), 0, False, False).character, character)

    def test_divisors_in_eighths_with_the_fraction_split_over_value_and_index(self):
        cases = [  # value, index, divisor, bps
            (0x001A, 0, 26, 115384), (0x4138, 0, 312.5, 9600), (0xC034, 0, 52.125, 57553),
            (0xEA88, 1, 10888.875, 275),  # 110 bps past the chip's 14 bits
            (0x0000, 0, 0, 3000000), (0x0001, 0, 1, 2000000),
        ]
        for value, index, divisor, bps in cases:
            with self.subTest(value=hex(value), index=index):
                line = capture.Line(0x0207, (value, index), 0, False, False)
                self.assertEqual(line.divisor, divisor)
                self.assertEqual(line.speed, bps)


class Decode(unittest.TestCase):
    def test_the_line_in_force_for_each_byte_and_refused_requests_change_nothing(self):
        events = capture.decode(capture.parse(pcap(
            vendor(1, 0, 0), vendor(2, 4, 0x0207), vendor(3, 3, 0x001A), vendor(4, 1, 0x0303),
            vendor(5, 1, 0x0300), vendor(6, 4, 0x0307, refused=True), bulk(7, b":01"),
            vendor(8, 2, 0, index=0x0100), vendor(9, 1, 0x0202), bulk(10, b"\r\n"))))
        sent = [e for e in events if e.kind == "bytes"]
        self.assertEqual(capture.sent(events), b":01\r\n")
        self.assertEqual(str(sent[0].line), "7E1 divisor 26 (115384 bps) flow none DTR low RTS low")
        self.assertEqual([e.refused for e in events if e.kind == "data"], [False, True])
        # A mask bit says which line a request changes: 0x0202 raises RTS and leaves DTR alone.
        self.assertEqual(str(sent[1].line), "7E1 divisor 26 (115384 bps) flow rts/cts DTR low RTS high")

    def test_each_open_starts_at_its_reset_and_the_reset_ends_flow_control(self):
        events = capture.decode(capture.parse(pcap(
            vendor(1, 4, 0x0008), vendor(2, 0, 0), vendor(3, 2, 0x1311, index=0x0400), bulk(4, b"a"),
            vendor(5, 0, 0), bulk(6, b"b"))))
        opens = capture.opens(events)
        self.assertEqual([capture.sent(o) for o in opens], [b"a", b"b"])
        self.assertEqual(opens[0][0].kind, "reset")  # what came before the first open is left out
        self.assertEqual([e.line.flow_name for e in events if e.kind == "bytes"], ["xon/xoff", "none"])

    def test_a_capture_cut_short_keeps_what_was_whole(self):
        data = pcap(bulk(1, b"whole"), bulk(2, b"cut"))
        self.assertEqual(capture.sent(capture.decode(capture.parse(data[:-100]))), b"whole")

    def test_what_is_not_a_usb_capture_is_refused(self):
        with self.assertRaises(ValueError):
            capture.parse(b"\0" * 64)


if __name__ == "__main__":
    unittest.main()
