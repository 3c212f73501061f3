// The other side of COM48 in the Wine tests: the pty master that wine_pty lends the
// test. Reads block until something arrives; ctest's time-out ends a test that waits
// for bytes that never come.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

class PtyMaster {
public:
    PtyMaster();
    ~PtyMaster();
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    bool Lent() const { return handle_ != nullptr; }
    // Exactly `count` bytes, in as many reads as it takes.
    std::string Read(std::size_t count);
    void Write(const std::string& bytes);

private:
    HANDLE handle_ = nullptr;
};
