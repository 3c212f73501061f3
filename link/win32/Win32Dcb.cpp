#include "link/win32/Win32Dcb.h"

namespace {

BYTE ParityCode(TParity parity)
{
    switch (parity) {
    case TParity::None: return NOPARITY;
    case TParity::Odd: return ODDPARITY;
    case TParity::Even: return EVENPARITY;
    case TParity::Mark: return MARKPARITY;
    case TParity::Space: return SPACEPARITY;
    }
    return NOPARITY;
}

BYTE StopBitsCode(TStopBits stop)
{
    switch (stop) {
    case TStopBits::One: return ONESTOPBIT;
    case TStopBits::OnePointFive: return ONE5STOPBITS;
    case TStopBits::Two: return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

DWORD DtrCode(TDTRFlowControl dtr)
{
    switch (dtr) {
    case TDTRFlowControl::Disable: return DTR_CONTROL_DISABLE;
    case TDTRFlowControl::Enable: return DTR_CONTROL_ENABLE;
    case TDTRFlowControl::Handshake: return DTR_CONTROL_HANDSHAKE;
    }
    return DTR_CONTROL_DISABLE;
}

DWORD RtsCode(TRTSFlowControl rts)
{
    switch (rts) {
    case TRTSFlowControl::Disable: return RTS_CONTROL_DISABLE;
    case TRTSFlowControl::Enable: return RTS_CONTROL_ENABLE;
    case TRTSFlowControl::Handshake: return RTS_CONTROL_HANDSHAKE;
    case TRTSFlowControl::Toggle: return RTS_CONTROL_TOGGLE;
    }
    return RTS_CONTROL_DISABLE;
}

} // namespace

DCB LineDcb(const LinkSettings& settings, const DCB& previous)
{
    // Every field is set: a DCB read back holds whatever the last program left there.
    DCB dcb = previous;
    const TFlowControl& flow = settings.FlowControl;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = static_cast<DWORD>(LineSpeed(settings));
    dcb.fBinary = TRUE;
    // Received parity is not verified, so parity errors never reach us.
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = flow.OutCTSFlow;
    dcb.fOutxDsrFlow = flow.OutDSRFlow;
    dcb.fDtrControl = DtrCode(flow.ControlDTR);
    dcb.fDsrSensitivity = FALSE;
    // Nothing ever reads the port: with this off, our own XOFF for a full input
    // queue would stop transmission too, and every write would time out.
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = flow.XonXoffOut;
    dcb.fInX = flow.XonXoffIn;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RtsCode(flow.ControlRTS);
    // On, a line error on input would fail every write until someone clears it.
    dcb.fAbortOnError = FALSE;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;
    // XON when the input queue is down to a quarter, XOFF when a quarter is left.
    dcb.XonLim = kQueueSize / 4;
    dcb.XoffLim = kQueueSize / 4;
    dcb.ByteSize = static_cast<BYTE>(settings.DataBits);
    dcb.Parity = ParityCode(settings.Parity);
    dcb.StopBits = StopBitsCode(settings.StopBits);
    dcb.XonChar = flow.XonChar;
    dcb.XoffChar = flow.XoffChar;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    dcb.wReserved1 = 0;
    return dcb;
}

COMMTIMEOUTS LinkTimeouts()
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 100;
    t.WriteTotalTimeoutConstant = 1000;
    return t;
}
