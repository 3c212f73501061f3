#include "link/ComPort.h"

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
    // Stored only once the device took them: Settings() names what the line has.
    try {
        device_->Configure(settings);
    } catch (const EComPort&) {
        // A driver may have taken part of the group (the speed, not the time-outs):
        // the settings the link names go back onto the line, and the refusal is shown.
        try {
            device_->Configure(settings_);
        } catch (const EComPort&) {
        }
        throw;
    }
    settings_ = settings;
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
