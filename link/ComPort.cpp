#include "ComPort.h"

TComPort::~TComPort()
{
    try {
        Close();
    } catch (const EComPort&) {
        // The device is released even when dropping its queues failed.
    }
}

std::string TComPort::DevicePath(const std::string& port)
{
    return port.find('/') == std::string::npos ? "/dev/" + port : port;
}

void TComPort::SetSettings(const LinkSettings& settings)
{
    if (!Connected()) {
        settings_ = settings;
        return;
    }
    if (settings.Port != settings_.Port) {
        Close();
        settings_ = settings;
        Open();
        return;
    }
    settings_ = settings;
    ConfigureDevice();
}

void TComPort::Open()
{
    if (Connected())
        return;
    OpenDevice(DevicePath(settings_.Port));
    try {
        ConfigureDevice();
    } catch (const EComPort&) {
        CloseDevice();
        throw;
    }
}

int TComPort::WriteStr(const std::string& text)
{
    if (!Connected())
        throw EComPort("Port Not Open");
    WriteDevice(text);
    return static_cast<int>(text.size());
}

void TComPort::Close()
{
    if (Connected())
        CloseDevice();
}
