"""The trace reader on short traces in QEMU's own format: what the rig's verdicts rest on."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import register_trace as trace  # noqa: E402


def lines(*accesses):
    """QEMU's log lines for (op, offset, value) accesses, a microsecond apart."""
    return ["1@100.%06d:serial_%s %s addr 0x%02x val 0x%02x" % (i, op, op, offset, value)
            for i, (op, offset, value) in enumerate(accesses)]


def w(offset, value):
    return ("write", offset, value)


class Character(unittest.TestCase):
    def test_lcr_as_the_cable_sees_it(self):
        cases = [  # LCR, character
            (0x00, "5N1"), (0x03, "8N1"), (0x12, "7N1"),  # even-parity bit without parity: no parity
            (0x1A, "7E1"), (0x0A, "7O1"),
            (0x2A, "7M1"), (0x3A, "7S1"),  # stick parity: QEMU's own trace line names these wrongly
            (0x1E, "7E2"), (0x04, "5N1.5"),
        ]
        for lcr, character in cases:
            with self.subTest(lcr=hex(lcr)):
                self.assertEqual(trace.Line(lcr, 1, 0).character, character)


class Decode(unittest.TestCase):
    def test_divisor_latch_then_bytes_on_the_line_in_force(self):
        events = trace.decode(trace.parse(lines(
            w(3, 0x80 | 0x1A), w(0, 0x0C), w(1, 0x00), w(3, 0x1A), w(4, 0x08), w(1, 0x02), w(0, 0x3A))))
        thr = [e for e in events if e.kind == "thr"]
        self.assertEqual(trace.sent(thr), b":")  # the IER write after DLAB is off is no divisor
        self.assertEqual(thr[0].line, trace.Line(0x1A, 12, 0x08))
        self.assertEqual(thr[0].line.speed(), 9600)

    def test_received_bytes_are_reads_of_the_receive_register_only(self):
        events = trace.decode(trace.parse(lines(
            ("read", 0, 0x13), w(3, 0x80), ("read", 0, 0x01), w(3, 0x03), ("read", 5, 0x60))))
        self.assertEqual([e.value for e in events if e.kind == "rbr"], [0x13])

    def test_markers_are_pairs_and_the_probe_is_no_marker(self):
        events = trace.decode(trace.parse(lines(
            w(7, 0xA5), w(7, 0x5A), w(7, 0x00),  # the driver's probe
            w(0, 0x41), w(7, trace.MARK_LEAD), w(7, 1), w(0, 0x42), w(7, trace.MARK_LEAD), w(7, 2), w(0, 0x43))))
        parts = trace.segments(events)
        self.assertEqual(sorted(parts), [1, 2])
        self.assertEqual(trace.sent(parts[1]), b"B")
        self.assertEqual(trace.sent(parts[2]), b"C")

    def test_lines_that_are_not_register_accesses_are_skipped(self):
        text = ["1@100.000001:serial_update_parameters baudrate=9600 parity='E' data=8 stop=2",
                "char device redirected to /dev/pts/3 (label s1)"] + lines(w(0, 0x41))
        self.assertEqual(trace.sent(trace.decode(trace.parse(text))), b"A")


if __name__ == "__main__":
    unittest.main()
