/*
 * Checks the values handed to Windows for a serial line, without opening a port. Each row of
 * kCases pairs link settings with the DCB fields they decide, and the first test runs every row
 * through LineDcb over several kinds of leftover contents, then checks the fields that stay the
 * same whatever the settings. The other two tests check the timeouts and the path that a port name
 * is turned into.
 */
#include "link/ComPort.h"
#include "link/win32/Win32Dcb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Starts from default settings, so a row names just what differs from them. The plain function
// pointer means that the lambdas passed here can't capture anything.
LinkSettings With(void (*change)(LinkSettings&))
{
    LinkSettings s;
    change(s);
    return s;
}

// Starts from a default TFlowControl, so a row using it replaces the whole flow control, where the
// rows that set s.FlowControl's fields change one member in place.
TFlowControl Flow(void (*change)(TFlowControl&))
{
    TFlowControl f;
    change(f);
    return f;
}

// What the settings decide; every other field has one right value whatever the settings.
struct DcbCase {
    const char* name;
    LinkSettings settings;
    // Kept apart from settings.BaudRate because the two can differ: kBaudRateCustom has to come
    // out as 9600.
    DWORD baud;
    BYTE byteSize, parity, stopBits;
    // DWORD because the DCB's bit-fields are. dtr and rts hold one of the DTR_CONTROL_ or
    // RTS_CONTROL_ values, the other four are 0 or 1.
    DWORD outCts, outDsr, dtr, rts, outX, inX;
};

// Rows are filled by position, so the last six values are outCts, outDsr, dtr, rts, outX and inX.
// The Hardware row ends in 1, 0, disable, handshake, 0, 0: CTS holds our output, and RTS is run by
// the driver.
const DcbCase kCases[] = {
    {"start settings: 115200 7E1, no flow, DTR and RTS off", LinkSettings{}, 115200, 7, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"5 data bits", With([](LinkSettings& s) { s.DataBits = 5; }), 115200, 5, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"6 data bits", With([](LinkSettings& s) { s.DataBits = 6; }), 115200, 6, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"8 data bits", With([](LinkSettings& s) { s.DataBits = 8; }), 115200, 8, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"no parity", With([](LinkSettings& s) { s.Parity = TParity::None; }), 115200, 7, NOPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"odd parity", With([](LinkSettings& s) { s.Parity = TParity::Odd; }), 115200, 7, ODDPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"mark parity", With([](LinkSettings& s) { s.Parity = TParity::Mark; }), 115200, 7, MARKPARITY, ONESTOPBIT, 0,
     0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"space parity", With([](LinkSettings& s) { s.Parity = TParity::Space; }), 115200, 7, SPACEPARITY, ONESTOPBIT,
     0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"1.5 stop bits, a real choice here", With([](LinkSettings& s) { s.StopBits = TStopBits::OnePointFive; }),
     115200, 7, EVENPARITY, ONE5STOPBITS, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"2 stop bits", With([](LinkSettings& s) { s.StopBits = TStopBits::Two; }), 115200, 7, EVENPARITY, TWOSTOPBITS,
     0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"Custom speed is 9600", With([](LinkSettings& s) { s.BaudRate = kBaudRateCustom; }), 9600, 7, EVENPARITY,
     ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"110 baud", With([](LinkSettings& s) { s.BaudRate = 110; }), 110, 7, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"14400 baud", With([](LinkSettings& s) { s.BaudRate = 14400; }), 14400, 7, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"256000 baud", With([](LinkSettings& s) { s.BaudRate = 256000; }), 256000, 7, EVENPARITY, ONESTOPBIT, 0, 0,
     DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"Hardware: RTS handshake and CTS flow, DTR still off",
     With([](LinkSettings& s) { s.FlowControl = ApplyFlowGroup({}, TFlowGroup::Hardware); }), 115200, 7, EVENPARITY,
     ONESTOPBIT, 1, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_HANDSHAKE, 0, 0},
    {"Software: XON/XOFF both ways, RTS off",
     With([](LinkSettings& s) { s.FlowControl = ApplyFlowGroup({}, TFlowGroup::Software); }), 115200, 7, EVENPARITY,
     ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 1, 1},
    {"None after Hardware",
     With([](LinkSettings& s) {
         // None is applied on top of Hardware's result, not on a fresh value, so this row fails if
         // None leaves the CTS flow or the RTS handshake behind.
         s.FlowControl = ApplyFlowGroup(ApplyFlowGroup({}, TFlowGroup::Hardware), TFlowGroup::None);
     }),
     115200, 7, EVENPARITY, ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"custom: XOFF on input only", With([](LinkSettings& s) { s.FlowControl.XonXoffIn = true; }), 115200, 7,
     EVENPARITY, ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 1},
    {"custom: XOFF on output only", With([](LinkSettings& s) { s.FlowControl.XonXoffOut = true; }), 115200, 7,
     EVENPARITY, ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 1, 0},
    {"custom: DSR output flow",
     With([](LinkSettings& s) { s.FlowControl = Flow([](TFlowControl& f) { f.OutDSRFlow = true; }); }), 115200, 7,
     EVENPARITY, ONESTOPBIT, 0, 1, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"custom: DTR enabled",
     With([](LinkSettings& s) { s.FlowControl.ControlDTR = TDTRFlowControl::Enable; }), 115200, 7, EVENPARITY,
     ONESTOPBIT, 0, 0, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE, 0, 0},
    {"custom: DTR handshake",
     With([](LinkSettings& s) { s.FlowControl.ControlDTR = TDTRFlowControl::Handshake; }), 115200, 7, EVENPARITY,
     ONESTOPBIT, 0, 0, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_DISABLE, 0, 0},
    {"custom: RTS enabled",
     With([](LinkSettings& s) { s.FlowControl.ControlRTS = TRTSFlowControl::Enable; }), 115200, 7, EVENPARITY,
     ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE, 0, 0},
    {"custom: RTS toggle",
     With([](LinkSettings& s) { s.FlowControl.ControlRTS = TRTSFlowControl::Toggle; }), 115200, 7, EVENPARITY,
     ONESTOPBIT, 0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_TOGGLE, 0, 0},
};

// What another program may have left behind: every bit set, or a pattern of them.
DCB Leftover(unsigned char fill)
{
    DCB dcb;
    // Fills the reserved bits and DCBlength too, so a field that LineDcb doesn't set shows up with
    // the fill in it.
    std::memset(&dcb, fill, sizeof dcb);
    return dcb;
}

TEST(LineDcb, EveryChoiceOverWhatAnotherProgramLeft)
{
    // 0xA5 and 0x5A are each other's complement (10100101 and 01011010), so every bit starts as 1
    // in one pass and as 0 in another. A field left unset therefore fails in at least one of them.
    // With 0xFF alone, a forgotten fBinary would pass, being 1 already.
    for (const unsigned char fill : {0xFF, 0xA5, 0x5A}) {
        for (const auto& c : kCases) {
            // The fill is promoted to int, so the trace shows 255, 165 or 90 and not a character.
            SCOPED_TRACE(std::string(c.name) + ", leftover byte " + std::to_string(fill));
            const DCB d = LineDcb(c.settings, Leftover(fill));
            EXPECT_EQ(d.BaudRate, c.baud);
            EXPECT_EQ(d.ByteSize, c.byteSize);
            EXPECT_EQ(d.Parity, c.parity);
            EXPECT_EQ(d.StopBits, c.stopBits);
            EXPECT_EQ(d.fOutxCtsFlow, c.outCts);
            EXPECT_EQ(d.fOutxDsrFlow, c.outDsr);
            EXPECT_EQ(d.fDtrControl, c.dtr);
            EXPECT_EQ(d.fRtsControl, c.rts);
            EXPECT_EQ(d.fOutX, c.outX);
            EXPECT_EQ(d.fInX, c.inX);
            // Binary, parity not checked, nulls kept, no error replacement, no abort on a line error.
            EXPECT_EQ(d.DCBlength, sizeof(DCB));
            EXPECT_EQ(d.fBinary, 1u);
            EXPECT_EQ(d.fParity, 0u);
            EXPECT_EQ(d.fNull, 0u);
            EXPECT_EQ(d.fErrorChar, 0u);
            EXPECT_EQ(d.fAbortOnError, 0u);
            // If this were set, the driver would drop received bytes while DSR is low. It stays 0
            // even in the row with DSR output flow, which concerns sending only.
            EXPECT_EQ(d.fDsrSensitivity, 0u);
            // We never read: an XOFF we send for a full input queue must not stop our own output.
            EXPECT_EQ(d.fTXContinueOnXoff, 1u);
            // Reserved bits, 17 of them: the 0xFF fill would leave 131071 here.
            EXPECT_EQ(d.fDummy2, 0u);
            EXPECT_EQ(d.wReserved, 0u);
            // XON and XOFF as DC1 and DC3. SetCommState refuses a DCB in which the two are equal,
            // as they would be in a leftover filled with one byte.
            EXPECT_EQ(d.XonChar, 17);
            EXPECT_EQ(d.XoffChar, 19);
            // Both limits inside the 1024-byte input queue, or the driver refuses the DCB.
            EXPECT_EQ(d.XonLim, 256u);
            // XoffLim counts free space, not bytes held: with 1024 bytes of queue, XOFF goes out
            // once more than 768 are waiting, and XON when fewer than 256 are left.
            EXPECT_EQ(d.XoffLim, 256u);
            EXPECT_EQ(d.ErrorChar, 0);
            EXPECT_EQ(d.EofChar, 0);
            EXPECT_EQ(d.EvtChar, 0);
            EXPECT_EQ(d.wReserved1, 0u);
        }
    }
}

TEST(LinkTimeouts, ReadsReturnAtOnceAndAWriteGetsASecondPlusATenthPerCharacter)
{
    const COMMTIMEOUTS t = LinkTimeouts();
    // MAXDWORD here with both read totals at 0 is Win32's way to have ReadFile return at once with
    // what is queued, even nothing. The three values work only together.
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    // Milliseconds per byte, added to the constant: a write of 10 bytes may take 10 * 100 + 1000 =
    // 2000 ms.
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
    // The driver's limit for one 23-byte frame.
    EXPECT_EQ(t.WriteTotalTimeoutConstant + 23 * t.WriteTotalTimeoutMultiplier, 3300u);
}

TEST(DevicePath, ANameWithoutAPathIsInTheDeviceNamespace)
{
    struct Case {
        const char* port;
        const char* path;
    };
    // Win32 opens a bare name only for COM1 to COM9, so COM10 and COM48 need the prefix, and the
    // short names get it as well. The last three rows already hold a path and must come back
    // unchanged, forward slashes included.
    const Case cases[] = {
        {"COM48", "\\\\.\\COM48"},
        {"COM1", "\\\\.\\COM1"},
        {"COM10", "\\\\.\\COM10"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"\\\\?\\GLOBALROOT\\Device\\Serial0", "\\\\?\\GLOBALROOT\\Device\\Serial0"},
        {"//./COM5", "//./COM5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TComPort::DevicePath(c.port), c.path) << c.port;
}

} // namespace
