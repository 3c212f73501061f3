// envoi-monitor's command line: what to listen on, how to print, when to stop.
//
//   ParseCommandLine(argc, argv)  the options; --help and --version print and exit 0, a wrong
//                                 command line says why on stderr and exits with kRefused
#pragma once

#include <string>

// The exit status of a refusal: a wrong command line, or a link path that is someone else's.
constexpr int kRefused = 2;

struct Options {
    bool json = false;
    long count = -1;     // no limit; given, 1 or more
    double seconds = -1; // no limit; given, finite and above 0
    std::string link;    // --pty
    std::string device;  // otherwise
};

Options ParseCommandLine(int argc, char** argv);
