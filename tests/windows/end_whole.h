// How a Qt helper of these tests ends: its verdict printed, the process ended there with it,
// as envoi itself ends (Ended in app/Session.h). Exiting through every DLL's detach and the
// C library's teardown can outlast Wine's server on a loaded machine, which then kills the
// process, and the verdict's status reaches the test as -9.
#pragma once

#include <windows.h>

#include <cstdio>

inline int EndWhole(int status)
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status; // not reached
}
