/* Reproduces on demand the failed program start that address randomisation used to cause under this
 * Wine (tests/WINE-ONLY.md, "Starting programs"): an LD_PRELOAD library that grows a new Wine process's
 * heap over 0x7ffe0000, where Wine maps the shared user data, as Linux's heap randomisation did on its
 * own for about one start in 5,000. Not part of the build.
 *
 *   gcc -shared -fPIC -O2 -o /tmp/cover.so tools/reproduce-failed-start.c
 *   ./tools/with-wine.sh -- sh -c 'printf "@hostname.exe\r\n@echo %%errorlevel%%\r\n" >
 * "$WINEPREFIX/drive_c/h.cmd" BRK_COVER_MATCH=hostname LD_PRELOAD=/tmp/cover.so wine cmd /c "C:\\h.cmd"'
 *
 * cmd says it cannot recognise 'hostname.exe' as a command (errorlevel 9009); without LD_PRELOAD it
 * prints the host name. A program's CreateProcessW of a matching command fails with
 * ERROR_INTERNAL_ERROR (1359). Only processes whose command line holds BRK_COVER_MATCH are touched. BRK_GAP
 * (bytes) leaves that much room below the address instead: the start still fails with up to 0x20000 and
 * succeeds from 0x28000. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>
extern char** environ;
static int matches(void) {
    static char line[65536];
    const char* wanted = getenv("BRK_COVER_MATCH");
    int fd = open("/proc/self/cmdline", O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, line, sizeof line - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (!wanted)
        return 1;
    for (ssize_t i = 0; i < n; ++i)
        if (!line[i])
            line[i] = ' ';
    return n > 0 && (line[n] = 0, strstr(line, wanted) != NULL);
}
__attribute__((constructor)) static void cover(void) {
    uintptr_t now = (uintptr_t)sbrk(0);
    if (!matches())
        return;
    if (now >= 0x7fff0000u && now < 0x100000000u) {
        static char buffer[65536];
        char* argv[256];
        int fd = open("/proc/self/cmdline", O_RDONLY), argc = 0;
        ssize_t n = fd >= 0 ? read(fd, buffer, sizeof buffer - 1) : -1;
        if (n <= 0)
            return;
        for (char* p = buffer; p < buffer + n && argc < 255; p += strlen(p) + 1)
            argv[argc++] = p;
        argv[argc] = NULL;
        execve("/proc/self/exe", argv, environ);
        return;
    }
    uintptr_t target = 0x7ffe0000u - strtoul(getenv("BRK_GAP") ? getenv("BRK_GAP") : "0", 0, 0);
    if (now < target)
        sbrk((intptr_t)(target - now));
}
