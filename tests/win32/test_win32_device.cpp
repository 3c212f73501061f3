// What Wine and a pty cannot show, behind the call seam: a port in use, a setting the
// driver refuses, a failing write or purge. The calls and their arguments are checked
// as the driver sees them.
#include "link/ComPort.h"
#include "link/win32/Win32Dcb.h"
#include "link/win32/Win32Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const HANDLE kPort = reinterpret_cast<HANDLE>(0x48);

// Records every call; each call of the name in failing fails with error.
struct FakeCalls : Win32Calls {
    std::string failing;
    DWORD error = 0;
    std::map<std::string, DWORD> failingToo; // more calls that fail, each with its own error
    DWORD queued = 0;                        // cbOutQue that ClearCommError reports
    DWORD shortBy = 0;                       // bytes WriteFile leaves unwritten, as at the write time-out
    DWORD runsAt = 0;                        // the speed the driver really runs after SetCommState; 0: as asked

    std::vector<std::string> calls;
    std::wstring path;
    DWORD access = 0, share = 1, disposition = 0;
    std::vector<DWORD> escapes;
    DWORD inQueue = 0, outQueue = 0;
    DCB applied{};
    bool set = false; // whether SetCommState has run
    COMMTIMEOUTS timeouts{};
    std::vector<DWORD> purges;
    int closes = 0;

    BOOL Step(const char* name)
    {
        calls.push_back(name);
        if (failing == name) {
            SetLastError(error);
            return FALSE;
        }
        if (const auto too = failingToo.find(name); too != failingToo.end()) {
            SetLastError(too->second);
            return FALSE;
        }
        // Some calls clear the last error when they succeed: it must be read at once.
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    HANDLE CreateFileW(const wchar_t* p, DWORD a, DWORD s, DWORD d, DWORD) override
    {
        path = p;
        access = a;
        share = s;
        disposition = d;
        return Step("CreateFileW") ? kPort : INVALID_HANDLE_VALUE;
    }
    BOOL CloseHandle(HANDLE h) override
    {
        EXPECT_EQ(h, kPort);
        ++closes;
        return Step("CloseHandle");
    }
    BOOL SetupComm(HANDLE, DWORD in, DWORD out) override
    {
        inQueue = in;
        outQueue = out;
        return Step("SetupComm");
    }
    BOOL GetCommState(HANDLE, DCB* dcb) override
    {
        // What the last program left, as the driver hands it back; then what was set.
        if (set) {
            *dcb = applied;
            if (runsAt)
                dcb->BaudRate = runsAt;
        } else {
            std::memset(dcb, 0xFF, sizeof *dcb);
        }
        return Step("GetCommState");
    }
    BOOL SetCommState(HANDLE, DCB* dcb) override
    {
        const BOOL ok = Step("SetCommState");
        if (ok) {
            applied = *dcb;
            set = true;
        }
        return ok;
    }
    BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS* t) override
    {
        timeouts = *t;
        return Step("SetCommTimeouts");
    }
    BOOL EscapeCommFunction(HANDLE, DWORD f) override
    {
        escapes.push_back(f);
        return Step("EscapeCommFunction");
    }
    BOOL WriteFile(HANDLE, const void*, DWORD size, DWORD* written) override
    {
        *written = size - shortBy;
        return Step("WriteFile");
    }
    BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* status) override
    {
        *errors = 0;
        *status = COMSTAT{};
        status->cbOutQue = queued;
        return Step("ClearCommError");
    }
    BOOL PurgeComm(HANDLE, DWORD flags) override
    {
        purges.push_back(flags);
        return Step("PurgeComm");
    }
};

std::string ErrorOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "no error";
}

std::string OpenError(TComPort& port)
{
    try {
        port.Open();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "";
}

TEST(Win32Device, OpensForOurSoleUseLowersTheModemLinesAndSetsUpInOrder)
{
    FakeCalls sys;
    TComPort port(std::make_unique<Win32Device>(sys));
    port.Open();
    EXPECT_TRUE(port.Connected());
    // Queue sizes, the line (modem lines first, then the DCB, read back), the time-outs.
    EXPECT_EQ(sys.calls,
              (std::vector<std::string>{"CreateFileW", "SetupComm", "EscapeCommFunction", "EscapeCommFunction",
                                        "GetCommState", "SetCommState", "GetCommState", "SetCommTimeouts"}));
    EXPECT_EQ(sys.path, L"\\\\.\\COM48");
    EXPECT_EQ(sys.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(sys.share, 0u);
    EXPECT_EQ(sys.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(sys.escapes, (std::vector<DWORD>{CLRDTR, CLRRTS}));
    EXPECT_EQ(sys.inQueue, 1024u);
    EXPECT_EQ(sys.outQueue, 1024u);
    // The DCB is the pure mapping over what GetCommState read back.
    DCB leftover;
    std::memset(&leftover, 0xFF, sizeof leftover);
    const DCB want = LineDcb(LinkSettings{}, leftover);
    EXPECT_EQ(std::memcmp(&sys.applied, &want, sizeof want), 0);
    const COMMTIMEOUTS t = LinkTimeouts();
    EXPECT_EQ(std::memcmp(&sys.timeouts, &t, sizeof t), 0);
}

TEST(Win32Device, EachRefusedStepRaisesItsTextAndLeavesThePortClosed)
{
    struct Case {
        const char* failing;
        DWORD error;
        const char* message;
        int closes; // handles released: none when the open itself failed
    };
    const Case cases[] = {
        {"CreateFileW", ERROR_FILE_NOT_FOUND, "Unable to open com port (Error: 2)", 0},
        {"CreateFileW", ERROR_ACCESS_DENIED, "Unable to open com port (Error: 5)", 0},
        {"CreateFileW", ERROR_INVALID_NAME, "Unable to open com port (Error: 123)", 0},
        {"EscapeCommFunction", ERROR_ACCESS_DENIED, "SetCommState function failed (Error: 5)", 1},
        {"EscapeCommFunction", ERROR_GEN_FAILURE, "SetCommState function failed (Error: 31)", 1},
        {"SetupComm", ERROR_INVALID_PARAMETER, "SetupComm function failed (Error: 87)", 1},
        {"GetCommState", ERROR_GEN_FAILURE, "SetCommState function failed (Error: 31)", 1},
        {"SetCommState", ERROR_INVALID_PARAMETER, "SetCommState function failed (Error: 87)", 1},
        {"SetCommTimeouts", ERROR_INVALID_PARAMETER, "SetCommTimeouts failed (Error: 87)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + std::to_string(c.error));
        FakeCalls sys;
        sys.failing = c.failing;
        sys.error = c.error;
        TComPort port(std::make_unique<Win32Device>(sys));
        EXPECT_EQ(OpenError(port), c.message);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(sys.closes, c.closes);
        try {
            port.WriteStr("x");
            ADD_FAILURE() << "a write on a closed port went through";
        } catch (const EComPort& e) {
            EXPECT_STREQ(e.what(), "Port Not Open");
        }
    }
}

TEST(Win32Device, APortWithoutModemLinesStillOpensAndEachLineIsTried)
{
    for (const DWORD error : {DWORD{ERROR_NOT_SUPPORTED}, DWORD{ERROR_INVALID_FUNCTION}}) {
        FakeCalls sys;
        sys.failing = "EscapeCommFunction";
        sys.error = error;
        TComPort port(std::make_unique<Win32Device>(sys));
        EXPECT_EQ(OpenError(port), "") << error;
        EXPECT_TRUE(port.Connected());
        // A DTR the driver does not have is no reason to leave RTS up.
        EXPECT_EQ(sys.escapes, (std::vector<DWORD>{CLRDTR, CLRRTS})) << error;
    }
}

TEST(Win32Device, ASpeedTheDriverRunsAsAnotherIsRefused)
{
    // Wine on a pty runs these at 38400 and SetCommState says TRUE.
    for (const int speed : {14400, 56000, 128000, 256000}) {
        SCOPED_TRACE(speed);
        FakeCalls sys;
        sys.runsAt = 38400;
        LinkSettings s;
        s.BaudRate = speed;
        TComPort port(std::make_unique<Win32Device>(sys));
        port.SetSettings(s);
        EXPECT_EQ(OpenError(port), "SetCommState function failed (Error: 87)");
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(sys.closes, 1);
    }
}

TEST(Win32Device, ARefusedChangeOnTheOpenPortPutsTheNamedSettingsBack)
{
    FakeCalls sys;
    TComPort port(std::make_unique<Win32Device>(sys));
    port.Open();
    LinkSettings faster = port.Settings();
    faster.BaudRate = 256000;
    sys.runsAt = 38400; // what the driver makes of 256000
    EXPECT_EQ(ErrorOf([&] { port.SetSettings(faster); }), "SetCommState function failed (Error: 87)");
    EXPECT_TRUE(port.Settings() == LinkSettings{});
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(sys.applied.BaudRate, 115200u); // set again after the refusal
}

TEST(Win32Device, AFailedWriteKeepsTheSystemsNumberAndDropsWhatIsLeft)
{
    FakeCalls sys;
    TComPort port(std::make_unique<Win32Device>(sys));
    port.Open();
    sys.failing = "WriteFile";
    sys.error = ERROR_OPERATION_ABORTED;
    try {
        port.WriteStr(":01100000FF070203E8FD\r\n");
        FAIL() << "the write went through";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "WriteFile function failed (Error: 995)");
    }
    // Part of the frame may sit in the driver: it must not follow as a broken frame.
    EXPECT_EQ(sys.purges, (std::vector<DWORD>{PURGE_TXABORT | PURGE_TXCLEAR}));
}

TEST(Win32Device, AWriteCutShortByTheTimeOutFailsAndDropsWhatIsLeft)
{
    FakeCalls sys;
    TComPort port(std::make_unique<Win32Device>(sys));
    port.Open();
    sys.shortBy = 5;
    try {
        port.WriteStr(":01100000FF070203E8FD\r\n");
        FAIL() << "a short write passed as finished";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "WriteFile function failed (Error: 1121)");
    }
    EXPECT_EQ(sys.purges, (std::vector<DWORD>{PURGE_TXABORT | PURGE_TXCLEAR}));
    EXPECT_TRUE(port.Connected());
}

TEST(Win32Device, CloseClearsTheOutputOnlyWhenSomethingIsStillQueued)
{
    struct Case {
        const char* name;
        DWORD queued;
        const char* failing; // ClearCommError failing: the queue is unknown, so it is cleared
        DWORD flags;
    };
    constexpr DWORD kAlways = PURGE_RXABORT | PURGE_RXCLEAR;
    constexpr DWORD kOutput = PURGE_TXABORT | PURGE_TXCLEAR;
    const Case cases[] = {
        {"drained: the bytes sent stay with the reader", 0, "", kAlways},
        {"bytes still queued are dropped", 17, "", kAlways | kOutput},
        {"queue unknown", 0, "ClearCommError", kAlways | kOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCalls sys;
        TComPort port(std::make_unique<Win32Device>(sys));
        port.Open();
        sys.queued = c.queued;
        sys.failing = c.failing;
        sys.error = ERROR_GEN_FAILURE;
        port.Close();
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(sys.purges, (std::vector<DWORD>{c.flags}));
        EXPECT_EQ(sys.closes, 1);
    }
}

TEST(Win32Device, AFailedPurgeAtCloseStillReleasesThePort)
{
    FakeCalls sys;
    TComPort port(std::make_unique<Win32Device>(sys));
    port.Open();
    sys.failing = "PurgeComm";
    sys.error = ERROR_INVALID_HANDLE;
    try {
        port.Close();
        FAIL() << "the failed purge went unreported";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "PurgeComm function failed (Error: 6)");
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(sys.closes, 1);
    port.Close(); // closing a closed link does nothing
    EXPECT_EQ(sys.closes, 1);
}

TEST(Win32Device, APurgeFailingBecauseTheDeviceIsGoneIsNotReported)
{
    // A pulled-out USB adapter's handle answers with one of these; the status call that
    // confirms it comes after the failed purge (the first one, before it, may still have
    // found the device).
    struct Case {
        DWORD purge;
        DWORD status;        // ClearCommError's error after the purge; 0: it succeeds
        bool statusFirst;    // ClearCommError fails before the purge too
        const char* message; // empty: nothing raised
    };
    const Case cases[] = {
        {ERROR_BAD_COMMAND, ERROR_BAD_COMMAND, true, ""},
        {ERROR_DEVICE_REMOVED, ERROR_DEVICE_REMOVED, true, ""},
        {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true, ""},
        {ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, true, ""},
        {ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED, true, ""},
        {ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, true, ""},
        {ERROR_DEVICE_REMOVED, ERROR_DEVICE_REMOVED, false, ""},
        // The device answers its status: the purge's failure is a real one.
        {ERROR_ACCESS_DENIED, 0, false, "PurgeComm function failed (Error: 5)"},
        {ERROR_GEN_FAILURE, 0, false, "PurgeComm function failed (Error: 31)"},
        {ERROR_DEVICE_REMOVED, 0, false, "PurgeComm function failed (Error: 1617)"},
        // The status call fails otherwise: nothing confirms the device has gone.
        {ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, false, "PurgeComm function failed (Error: 5)"},
        {ERROR_BAD_COMMAND, ERROR_INVALID_HANDLE, false, "PurgeComm function failed (Error: 22)"},
        // Not a code of a device that has gone, whatever the status call says.
        {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, true, "PurgeComm function failed (Error: 6)"},
        {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, true, "PurgeComm function failed (Error: 87)"},
        {ERROR_NOT_READY, ERROR_NOT_READY, true, "PurgeComm function failed (Error: 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.purge) + " then " + std::to_string(c.status) + (c.statusFirst ? ", first" : ""));
        // The fake answers each call by its name, so the status call's two answers (before
        // and after the purge) are told apart by counting.
        struct GoneCalls : FakeCalls {
            DWORD firstStatus = 0, laterStatus = 0;
            int statusCalls = 0;
            BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* status) override
            {
                FakeCalls::ClearCommError(h, errors, status);
                const DWORD e = statusCalls++ == 0 ? firstStatus : laterStatus;
                SetLastError(e);
                return e == 0;
            }
        } sys;
        TComPort port(std::make_unique<Win32Device>(sys));
        port.Open();
        sys.failingToo["PurgeComm"] = c.purge;
        sys.firstStatus = c.statusFirst ? c.status : 0;
        sys.laterStatus = c.status;
        EXPECT_EQ(ErrorOf([&] { port.Close(); }), *c.message ? c.message : "no error");
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(sys.closes, 1);
    }
}

TEST(Win32Device, ARemovedAdaptersFailedWriteIsFollowedByASilentClose)
{
    // The operator has seen the write's error; closing adds no second box.
    for (const DWORD error : {DWORD{ERROR_BAD_COMMAND}, DWORD{ERROR_DEVICE_REMOVED}, DWORD{ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(error);
        FakeCalls sys;
        TComPort port(std::make_unique<Win32Device>(sys));
        port.Open();
        for (const char* name : {"WriteFile", "ClearCommError", "PurgeComm"})
            sys.failingToo[name] = error;
        EXPECT_EQ(ErrorOf([&] { port.WriteStr(":01100000FF070203E8FD\r\n"); }),
                  "WriteFile function failed (Error: " + std::to_string(error) + ")");
        EXPECT_EQ(ErrorOf([&] { port.Close(); }), "no error");
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(sys.closes, 1);
    }
}

TEST(Win32Device, OpeningTwiceKeepsOneDevice)
{
    FakeCalls sys;
    TComPort port(std::make_unique<Win32Device>(sys));
    port.Open();
    port.Open();
    EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "CreateFileW"), 1);
}

} // namespace
