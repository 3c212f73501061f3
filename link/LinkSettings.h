// The line settings of the serial link, with the values the main window starts from.
//
//   LinkSettings              the six settings: Port, BaudRate, DataBits, Parity, StopBits, FlowControl
//   TFlowControl              the individual flow settings behind FlowControl
//   FlowGroupOf(flow)         which named group ("Hardware", "Software", "None") a combination is
//   ApplyFlowGroup(flow, g)   the combination of a group; Custom keeps the present one
//   kCustomBaudRate           the speed "Custom" stands for
#pragma once

#include <string>

enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { One, OnePointFive, Two };
enum class TDTRFlowControl { Disable, Enable, Handshake };
enum class TRTSFlowControl { Disable, Enable, Handshake, Toggle };
enum class TFlowGroup { Hardware, Software, None, Custom };

struct TFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = TDTRFlowControl::Disable;
    TRTSFlowControl ControlRTS = TRTSFlowControl::Disable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    char XonChar = 17;
    char XoffChar = 19;

    bool operator==(const TFlowControl&) const = default;
};

// BaudRate is in bits per second; kBaudRateCustom selects kCustomBaudRate.
inline constexpr int kBaudRateCustom = 0;
inline constexpr int kCustomBaudRate = 9600;

struct LinkSettings {
    std::string Port = "COM48";
    int BaudRate = 115200;
    int DataBits = 7;
    TParity Parity = TParity::Even;
    TStopBits StopBits = TStopBits::One;
    TFlowControl FlowControl;

    bool operator==(const LinkSettings&) const = default;
};

// The speed the line runs at: the custom one when BaudRate says "Custom".
int LineSpeed(const LinkSettings& s);

TFlowGroup FlowGroupOf(const TFlowControl& flow);
TFlowControl ApplyFlowGroup(TFlowControl flow, TFlowGroup group);
