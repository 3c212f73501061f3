/*
 * Translates stored settings into the speed for the line and the flow flags into a named group and
 * back. FlowGroupOf must test exactly the flags ApplyFlowGroup sets, or a group chosen in the
 * Setup dialog would read back as another.
 */
#include "link/LinkSettings.h"

int LineSpeed(const LinkSettings& s)
{
    return s.BaudRate == kBaudRateCustom ? kCustomBaudRate : s.BaudRate;
}

TFlowGroup FlowGroupOf(const TFlowControl& f)
{
    // DTR and DSR flow take no part in the groups.
    const bool rtsHandshake = f.ControlRTS == TRTSFlowControl::Handshake;
    const bool rtsOff = f.ControlRTS == TRTSFlowControl::Disable;
    if (rtsHandshake && f.OutCTSFlow && !f.XonXoffOut && !f.XonXoffIn)
        return TFlowGroup::Hardware;
    if (rtsOff && !f.OutCTSFlow && f.XonXoffOut && f.XonXoffIn)
        return TFlowGroup::Software;
    if (rtsOff && !f.OutCTSFlow && !f.XonXoffOut && !f.XonXoffIn)
        return TFlowGroup::None;
    // Any other mix ends here, such as RTS on Enable or XON/XOFF in one direction only.
    return TFlowGroup::Custom;
}

TFlowControl ApplyFlowGroup(TFlowControl f, TFlowGroup group)
{
    switch (group) {
    case TFlowGroup::Hardware:
        f.ControlRTS = TRTSFlowControl::Handshake;
        f.OutCTSFlow = true;
        f.XonXoffOut = f.XonXoffIn = false;
        break;
    case TFlowGroup::Software:
        f.ControlRTS = TRTSFlowControl::Disable;
        f.OutCTSFlow = false;
        f.XonXoffOut = f.XonXoffIn = true;
        break;
    case TFlowGroup::None:
        f.ControlRTS = TRTSFlowControl::Disable;
        f.OutCTSFlow = false;
        f.XonXoffOut = f.XonXoffIn = false;
        break;
    // The flags stay as they are, so accepting the dialog on an unnamed mix loses nothing.
    case TFlowGroup::Custom:
        break;
    }
    return f;
}
