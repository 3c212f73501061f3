/*
 * Orders port names, fits the current port into a list and words a device's identity, all on
 * strings alone. NaturalLess is the shared order: the Linux listing sorts with it and PortChoices
 * searches with it, so the list must arrive already sorted that way.
 */
#include "link/PortList.h"

#include <algorithm>
#include <cctype>

bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])),
                   db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros carry no value, so "007" compares as "7" and a run of zeros as an
            // empty string.
            const auto ta = na.find_first_not_of('0'), tb = nb.find_first_not_of('0');
            const std::string va = ta == std::string::npos ? "" : na.substr(ta);
            const std::string vb = tb == std::string::npos ? "" : nb.substr(tb);
            // With zeros gone the longer run is the larger number: "2" against "10" is 1 digit
            // against 2, so ttyS2 comes first. Nothing is converted, so long runs cannot overflow.
            if (va.size() != vb.size())
                return va.size() < vb.size();
            if (va != vb)
                return va < vb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out: the one with nothing left sorts first. COM1 and COM01 both end here
    // with 0 left, so neither is less.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> PortChoices(std::vector<std::string> listed, const std::string& current, bool present)
{
    // A device the system does not list as a serial port (a udev alias such as /dev/COM48,
    // a pseudo-terminal) is still the one the link will open.
    if (present && std::find(listed.begin(), listed.end(), current) == listed.end())
        listed.insert(std::lower_bound(listed.begin(), listed.end(), current, NaturalLess), current);
    return listed;
}

std::string DescribedPort(const PortIdentity& identity)
{
    std::string text = identity.maker;
    if (!identity.product.empty())
        text += (text.empty() ? "" : " ") + identity.product;
    if (!identity.serial.empty())
        text += (text.empty() ? "" : " ") + std::string("(serial number ") + identity.serial + ")";
    return text;
}
