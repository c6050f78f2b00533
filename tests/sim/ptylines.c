/* Modem lines for a program that talks to the simulated navigator over a
 * pseudo-terminal, which has none: preloaded (LD_PRELOAD), it answers the
 * modem-line requests on the terminal named by $KESTRIN_SIM_PTY as a serial
 * port would, and hands each change of DTR or RTS to the simulator's control
 * socket ($KESTRIN_SIM_CONTROL) as a "lines" command. It waits for the
 * simulator's answer, so the change is in force before the next byte written.
 * A simulator started again gets a new connection. Every other request goes
 * to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int lines = TIOCM_DSR | TIOCM_CTS | TIOCM_CAR;
static int control = -1;

static int is_simulator_pty(int fd)
{
    const char* want = getenv("KESTRIN_SIM_PTY");
    char wanted[PATH_MAX], link[64], have[PATH_MAX];
    if (!want || !realpath(want, wanted))
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, have, sizeof have - 1);
    if (n <= 0)
        return 0;
    have[n] = '\0';
    return strcmp(have, wanted) == 0;
}

static int connect_control(const char* path)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* The whole command on the connection; never SIGPIPE, which would end the
 * program we were preloaded into. */
static int send_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static void tell(const char* command)
{
    const char* path = getenv("KESTRIN_SIM_CONTROL");
    if (!path)
        return;
    const int saved = errno;
    const size_t size = strlen(command);
    /* A simulator stopped and started again left our connection dead: one
     * new connection, so the change reaches the simulator now listening. */
    int sent = 0;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (control < 0)
            control = connect_control(path);
        if (control < 0)
            break;
        sent = send_all(control, command, size);
        if (!sent) {
            close(control);
            control = -1;
        }
    }
    if (sent) {
        /* One reply line; a simulator that does not answer within 2 s is
         * left, and so is the connection: its late answer must not be taken
         * for the next change's. */
        char reply[256];
        size_t got = 0;
        int answered = 0;
        struct pollfd p = {control, POLLIN, 0};
        while (!answered && got < sizeof reply && poll(&p, 1, 2000) > 0) {
            const ssize_t n = read(control, reply + got, sizeof reply - got);
            if (n <= 0)
                break;
            got += (size_t)n;
            answered = memchr(reply, '\n', got) != NULL;
        }
        if (!answered) {
            close(control);
            control = -1;
        }
    }
    errno = saved;
}

static void change(int now)
{
    char command[64];
    int at = snprintf(command, sizeof command, "lines");
    if ((now ^ lines) & TIOCM_RTS)
        at += snprintf(command + at, sizeof command - (size_t)at, " R%d", (now & TIOCM_RTS) ? 1 : 0);
    if ((now ^ lines) & TIOCM_DTR)
        at += snprintf(command + at, sizeof command - (size_t)at, " D%d", (now & TIOCM_DTR) ? 1 : 0);
    lines = now;
    if (at > 5) {
        snprintf(command + at, sizeof command - (size_t)at, "\n");
        tell(command);
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn real;
    if (!real)
        real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
        return real(fd, request, arg);
    const int result = real(fd, request, arg);
    if (result == 0 || errno != ENOTTY || !arg || !is_simulator_pty(fd))
        return result;
    const int bits = *(const int*)arg;
    switch (request) {
    case TIOCMGET:
        *(int*)arg = lines;
        break;
    case TIOCMSET:
        change(bits);
        break;
    case TIOCMBIS:
        change(lines | bits);
        break;
    default:
        change(lines & ~bits);
        break;
    }
    errno = 0;
    return 0;
}
