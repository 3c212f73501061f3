// A pseudo-terminal pair: a real serial device for the link's tests. The test keeps
// the master side and reads there what the program wrote to the slave side.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct PtyPair {
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Everything that arrives within `wait`, or until `count` bytes are in.
    std::string Read(std::size_t count, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    void CloseMaster();

    int master = -1;
    std::string slavePath;
};

// The number of file descriptors this process holds.
int OpenFdCount();
