#include "ComPort.h"

TComPort::~TComPort()
{
    try {
        Close();
    } catch (const EComPort&) {
        // The device is released even when dropping its queues failed.
    }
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
    device_->Configure(settings_);
}

void TComPort::Open()
{
    if (Connected())
        return;
    device_->Open(DevicePath(settings_.Port));
    try {
        device_->Configure(settings_);
    } catch (const EComPort&) {
        // The step that failed is what the operator must see, not a failed clean-up.
        try {
            device_->Close();
        } catch (const EComPort&) {
        }
        throw;
    }
}

int TComPort::WriteStr(const std::string& text)
{
    if (!Connected())
        throw EComPort("Port Not Open");
    device_->Write(text);
    return static_cast<int>(text.size());
}

void TComPort::Close()
{
    if (Connected())
        device_->Close();
}
