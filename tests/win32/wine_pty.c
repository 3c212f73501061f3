/* Lends a Windows test under Wine a real serial device: a pseudo-terminal whose slave
 * is COM48 of the Wine prefix, and whose master the test reads through the descriptor
 * named in ENVOI_PTY_MASTER_FD. Usage: wine_pty COMMAND [ARGS...]; WINEPREFIX set.
 * Preloads TCSETATTR_SHIM (the path it was built with) into the command.
 * Only our own prefix's com48 link is touched; COM1 (the console under Wine) never. */
#define _GNU_SOURCE
#include <errno.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* prefix = getenv("WINEPREFIX");
    if (argc < 2 || !prefix || !*prefix) {
        fprintf(stderr, "usage: WINEPREFIX=dir wine_pty command [args...]\n");
        return 127;
    }
    int master, slave;
    char slavePath[256];
    if (openpty(&master, &slave, slavePath, NULL, NULL) < 0) {
        perror("wine_pty: openpty");
        return 127;
    }
    /* Raw on both sides, so the reader sees the bytes exactly as written. */
    struct termios raw;
    for (int i = 0; i < 2; ++i) {
        const int fd = i ? slave : master;
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    char dir[4096], link[4200];
    snprintf(dir, sizeof dir, "%s/dosdevices", prefix);
    mkdir(prefix, 0755);
    mkdir(dir, 0755);
    snprintf(link, sizeof link, "%s/com48", dir);
    if (unlink(link) < 0 && errno != ENOENT) {
        perror("wine_pty: unlink com48");
        return 127;
    }
    if (symlink(slavePath, link) < 0) {
        perror("wine_pty: symlink com48");
        return 127;
    }
    /* The slave stays open with us (inherited by Wine), so the pty keeps its settings
     * and its unread bytes between a close and the next open. */
    const char* preload = getenv("LD_PRELOAD");
    char preloads[8192];
    snprintf(preloads, sizeof preloads, "%s%s%s", TCSETATTR_SHIM, preload && *preload ? ":" : "",
             preload ? preload : "");
    setenv("LD_PRELOAD", preloads, 1);
    char fd[16];
    snprintf(fd, sizeof fd, "%d", master);
    setenv("ENVOI_PTY_MASTER_FD", fd, 1);
    execvp(argv[1], argv + 1);
    perror("wine_pty: exec");
    return 127;
}
