// The line envoi-monitor listens on: a new pseudo-terminal behind a link of its own, or an
// existing serial device set to the main program's start settings.
//
//   OpenLine(options)         the line, open; on failure fd is -1 and status the exit status,
//                             why having been said on stderr
//   CloseLine(options, line)  closes it, and removes the link if it is still the one it made
#pragma once

#include "tools/MonitorCommandLine.h"

#include <string>
#include <sys/types.h>

struct MonitorLine {
    int fd = -1;
    std::string slave; // the pty's slave, behind the link
    int status = 0;
    // The link itself as made: one put in its place later, even to the same pty, is someone else's.
    dev_t linkDevice = 0;
    ino_t linkInode = 0;
};

MonitorLine OpenLine(const Options& o);
void CloseLine(const Options& o, const MonitorLine& line);
