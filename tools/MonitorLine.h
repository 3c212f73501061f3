// The line envoi-monitor listens on: a new pseudo-terminal behind a link of its own, or an
// existing serial device set to the main program's start settings.
//
//   OpenLine(options)         the line, open; on failure fd is -1 and status the exit status,
//                             why having been said on stderr
//   CloseLine(options, line)  closes it, and removes the link if it still leads to its pty
#pragma once

#include "tools/MonitorCommandLine.h"

#include <string>

struct MonitorLine {
    int fd = -1;
    std::string slave; // the pty's slave, behind the link
    int status = 0;
};

MonitorLine OpenLine(const Options& o);
void CloseLine(const Options& o, const MonitorLine& line);
