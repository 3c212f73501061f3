// The link on the guest's ttyS1 (/dev/COM48 inside the guest), driven by the rig over the
// guest's console: one request per line on stdin, one answer per line on stdout ("@@ ...").
//
//   uart_link frames   the eight frames of a default send, one line of hex each (runs anywhere)
//   uart_link rows     per line "row ID SPEED DATA PARITY STOP FLOW K V": marker ID, then open
//                      with those settings, send ValueFrame(K, V), close; "end" stops
//   uart_link stall    software flow: marker 1, open, waits for "go" (the host has sent XOFF);
//                      marker 2, sends a frame; marker 3, reports how the write ended, waits
//                      for "go" (the host has sent XON); marker 4, closes
//   uart_link unplug   the send sequence's eight frames and pauses, each write's outcome and
//                      time reported, until a write fails (the host pulls the adapter out);
//                      then the close's outcome and whether the device is still there
#include "link/ComPort.h"
#include "link/LinkSettings.h"
#include "link/ValueFrame.h"
#include "tests/uart/uart_marker.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void Answer(const std::string& line)
{
    std::cout << "@@ " << line << std::endl;
}

void Mark(unsigned id)
{
    if (UartMark(id) < 0)
        std::perror("uart_link: marker");
}

bool ParseRow(std::istringstream& in, LinkSettings& s, int& k, int& v)
{
    std::string speed, parity, flow;
    int stop = 0;
    if (!(in >> speed >> s.DataBits >> parity >> stop >> flow >> k >> v))
        return false;
    s.BaudRate = speed == "custom" ? kBaudRateCustom : std::stoi(speed);
    static const std::string parities = "NOEMS";
    const auto p = parities.find(parity);
    if (parity.size() != 1 || p == std::string::npos)
        return false;
    s.Parity = static_cast<TParity>(p);
    if (stop != 1 && stop != 2)
        return false;
    s.StopBits = stop == 2 ? TStopBits::Two : TStopBits::One;
    const TFlowGroup group = flow == "hardware" ? TFlowGroup::Hardware
                             : flow == "software" ? TFlowGroup::Software
                             : flow == "none"     ? TFlowGroup::None
                                                  : TFlowGroup::Custom;
    if (group == TFlowGroup::Custom)
        return false;
    s.FlowControl = ApplyFlowGroup(s.FlowControl, group);
    return true;
}

int Rows()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        unsigned id = 0;
        in >> word;
        if (word == "end")
            return 0;
        LinkSettings s;
        int k = 0, v = 0;
        if (word != "row" || !(in >> id) || !ParseRow(in, s, k, v)) {
            Answer("bad " + line);
            continue;
        }
        Mark(id);
        TComPort port;
        port.SetSettings(s);
        const std::string frame = ValueFrame(k, v);
        try {
            port.Open();
            port.WriteStr(frame);
            port.Close();
            Answer("row " + std::to_string(id) + " ok " + Hex(frame));
        } catch (const EComPort& e) {
            Answer("row " + std::to_string(id) + (port.Connected() ? " open " : " closed ") + e.what());
        }
    }
    return 1;
}

bool WaitFor(const std::string& word)
{
    std::string line;
    while (std::getline(std::cin, line))
        if (line == word)
            return true;
    return false;
}

int Stall()
{
    using Clock = std::chrono::steady_clock;
    LinkSettings s;
    s.FlowControl = ApplyFlowGroup(s.FlowControl, TFlowGroup::Software);
    TComPort port;
    port.SetSettings(s);
    try {
        port.Open();
    } catch (const EComPort& e) {
        Answer(std::string("open failed ") + e.what());
        return 1;
    }
    Mark(1);
    Answer("open");
    if (!WaitFor("go"))
        return 1;
    Mark(2);
    const std::string frame = ValueFrame(7, 1000);
    const auto start = Clock::now();
    std::string outcome = "wrote";
    try {
        port.WriteStr(frame);
    } catch (const EComPort& e) {
        outcome = e.what();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    Mark(3);
    Answer("write " + std::to_string(ms) + " " + Hex(frame) + " " + outcome);
    if (!WaitFor("go"))
        return 1;
    Mark(4);
    port.Close();
    Answer("closed");
    return 0;
}

int Unplug()
{
    using Clock = std::chrono::steady_clock;
    TComPort port;
    try {
        port.Open();
    } catch (const EComPort& e) {
        Answer(std::string("open failed ") + e.what());
        return 1;
    }
    const std::string device = TComPort::DevicePath(port.Settings().Port);
    Answer("open");
    for (int k = 0; k < 8; ++k) {
        const auto start = Clock::now();
        std::string outcome = "ok";
        try {
            port.WriteStr(ValueFrame(k, 0));
        } catch (const EComPort& e) {
            outcome = e.what();
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        Answer("write " + std::to_string(k) + " " + std::to_string(us) + " " + outcome);
        if (outcome != "ok")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(k == 7 ? 1000 : 200));
    }
    std::string closed = "no error";
    try {
        port.Close();
    } catch (const EComPort& e) {
        closed = e.what();
    }
    struct stat st {};
    Answer("closed " + std::string(stat(device.c_str(), &st) == 0 ? "present " : "gone ") + closed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc == 2 ? argv[1] : "";
    if (what == "frames") {
        for (int k = 0; k < 8; ++k)
            std::cout << Hex(ValueFrame(k, 0)) << '\n';
        return 0;
    }
    if (what == "rows")
        return Rows();
    if (what == "stall")
        return Stall();
    if (what == "unplug")
        return Unplug();
    std::cerr << "usage: uart_link frames|rows|stall|unplug\n";
    return 2;
}
