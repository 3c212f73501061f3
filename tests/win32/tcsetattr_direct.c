/* Preloaded into Wine: tcsetattr as one ioctl and nothing more. Debian's glibc reads the
 * settings back after setting them, and calls it a failure when a pty kept 8 data bits
 * without parity; Wine then fails every SetCommState after the first on the same pty. */
#define _GNU_SOURCE
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

/* The kernel's struct termios, which differs from glibc's. */
struct kernel_termios {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
};

int tcsetattr(int fd, int action, const struct termios* t)
{
    struct kernel_termios k;
    k.c_iflag = t->c_iflag;
    k.c_oflag = t->c_oflag;
    k.c_cflag = t->c_cflag;
    k.c_lflag = t->c_lflag;
    k.c_line = t->c_line;
    memcpy(k.c_cc, t->c_cc, sizeof k.c_cc);
    const unsigned long request = action == TCSANOW ? TCSETS : action == TCSADRAIN ? TCSETSW : TCSETSF;
    return ioctl(fd, request, &k);
}
