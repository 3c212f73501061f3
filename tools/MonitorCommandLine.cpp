/*
 * Turns the monitor's arguments into an Options, or ends the process: a caller that gets a result
 * back holds one that passed each check here. Arguments are taken from left to right and acted on
 * at once, so the first one that is wrong, or that asks for help or the version, decides the
 * outcome. Requested text goes to standard output with status 0; refusals go to standard error
 * with kRefused. The numeric options pass through a first-character test, then a C conversion that
 * must use up the whole text.
 */
#include "tools/MonitorCommandLine.h"

#include <cctype>
#include <cerrno>
#include <cmath>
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
                "  --pty LINK   make a pseudo-terminal and a link LINK to it (envoi's /dev/COM48, say);\n"
                "               a LINK under /dev needs root: sudo envoi-monitor --pty /dev/COM48\n"
                "               (run through sudo, the pseudo-terminal is given to you)\n"
                "  DEVICE       listen on a real serial device at 115200 baud, 7E1\n"
                "  --json       one JSON object per line, after one with the line settings\n"
                "  --count N    end after N frames (a whole number, 1 or more)\n"
                "  --seconds S  end after S seconds (more than 0, a fraction allowed)\n"
                "  --version    print the version and end\n",
                kUsage);
    std::exit(0);
}

[[noreturn]] void Version()
{
    std::printf("envoi-monitor %s\n", ENVOI_VERSION);
    std::exit(0);
}

[[noreturn]] void Usage(const char* why)
{
    std::fprintf(stderr, "envoi-monitor: %s\n%s", why, kUsage);
    std::exit(kRefused);
}

// A value the option cannot take: one line that names the option and what it takes.
[[noreturn]] void BadValue(const std::string& option, const char* takes, const std::string& given)
{
    std::fprintf(stderr, "envoi-monitor: %s takes %s, not '%s'\n", option.c_str(), takes, given.c_str());
    std::exit(kRefused);
}

// strtol and strtod skip leading blanks and accept a sign; neither belongs in a count or a time.
bool StartsAsNumber(const std::string& text)
{
    // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can be. A
    // leading point is let through for times such as ".5".
    return !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.');
}

long CountValue(const std::string& option, const std::string& text)
{
    if (!StartsAsNumber(text))
        BadValue(option, "a whole number of frames above 0", text);
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x and ".5" at its first character, so *end is not the terminator and both
    // are refused; "0" fails n < 1.
    if (errno != 0 || *end != '\0' || n < 1)
        BadValue(option, "a whole number of frames above 0", text);
    return n;
}

double SecondsValue(const std::string& option, const std::string& text)
{
    if (!StartsAsNumber(text))
        BadValue(option, "a number of seconds above 0", text);
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    // A NaN would never be reached, and an infinity is no limit: both are refused.
    if (errno != 0 || *end != '\0' || !std::isfinite(s) || s <= 0)
        BadValue(option, "a number of seconds above 0", text);
    return s;
}

} // namespace

Options ParseCommandLine(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(("missing value after " + a).c_str());
            // Advances the loop's own i, so the value is not read again as an argument. It is
            // taken whatever it looks like: "--pty --json" makes "--json" the link.
            return argv[++i];
        };
        if (a == "--json")
            o.json = true;
        else if (a == "--count")
            o.count = CountValue(a, value());
        else if (a == "--seconds")
            o.seconds = SecondsValue(a, value());
        else if (a == "--pty")
            o.link = value();
        else if (a == "-h" || a == "--help")
            Help();
        else if (a == "--version")
            Version();
        else if (!a.empty() && a[0] == '-')
            Usage(("unknown option " + a).c_str());
        else if (o.device.empty())
            o.device = a;
        else
            Usage("one device only");
    }
    // Equal means both empty or both given, and either is refused. An argument that is an empty
    // string counts as not given.
    if (o.link.empty() == o.device.empty())
        Usage("give either --pty LINK or a DEVICE");
    return o;
}
