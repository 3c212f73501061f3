/*
 * Turns the arguments into an Options that names exactly one source, a link or a device. Help and
 * Usage end the process, so ParseCommandLine returns to its caller only with a command line it
 * accepted.
 */
#include "tools/MonitorCommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kUsage[] = "usage: envoi-monitor [--json] [--count N] [--seconds S] (--pty LINK | DEVICE)\n";

// Asked for: the usage and what each option does, on standard output, and success.
[[noreturn]] void Help()
{
    std::printf("%s"
                "Prints each value frame that arrives, as a controller would receive it.\n"
                "  --pty LINK   make a pseudo-terminal and a link LINK to it (envoi's /dev/COM48, say)\n"
                "  DEVICE       listen on a real serial device at 115200 baud, 7E1\n"
                "  --json       one JSON object per line, after one with the line settings\n"
                "  --count N    end after N frames\n"
                "  --seconds S  end after S seconds\n",
                kUsage);
    std::exit(0);
}

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "envoi-monitor: %s\n%s", why, kUsage);
    std::exit(kRefused);
}

} // namespace

Options ParseCommandLine(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it
        // again. It is taken even when it begins with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--json")
            o.json = true;
        else if (a == "--count")
            o.count = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--seconds")
            o.seconds = std::strtod(value().c_str(), nullptr);
        else if (a == "--pty")
            o.link = value();
        else if (a == "-h" || a == "--help")
            Help();
        else if (!a.empty() && a[0] == '-')
            Usage(("unknown option " + a).c_str());
        else if (o.device.empty())
            o.device = a;
        else
            Usage("one device only");
    }
    // Equal when both are empty or both are set, so this refuses neither source as well as two. An
    // empty LINK counts as not given.
    if (o.link.empty() == o.device.empty())
        Usage("give either --pty LINK or a DEVICE");
    return o;
}
