/* The send run's command sequence in plain C on blocking sockets, as the floor for
 * bench_send_run: a new connection (EHLO) for every ten recipients, then for each
 * recipient RSET, MAIL FROM, RCPT TO, DATA and the message, each command waiting for its
 * reply; QUIT is written without waiting for its reply, as Pelicast does. The messages are
 * personalised as smtplib_send.py's (display name in the subject and in the body lines),
 * written with one snprintf each; nothing is dot-stuffed because no line starts with a dot.
 *
 * usage: minimal_smtp_client PORT COUNT
 * prints "msgs_per_s <value> cpu_user_us_per_msg <value> cpu_sys_us_per_msg <value>"
 */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char sender[] = "bench@example.org";

static char inbuf[8192];
static size_t inlen;

static void die(const char *what)
{
    perror(what);
    exit(1);
}

static void send_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = send(fd, data, length, 0);
        if (n <= 0)
            die("send");
        data += n;
        length -= (size_t)n;
    }
}

/* Reads one whole reply (its last line has a blank after the code) and returns its code. */
static int reply(int fd)
{
    for (;;) {
        size_t start = 0;
        for (size_t i = 0; i < inlen; ++i) {
            if (inbuf[i] != '\n')
                continue;
            const size_t lineLength = i + 1 - start;
            if (lineLength >= 4 && inbuf[start + 3] != '-') {
                const int code = atoi(inbuf + start);
                memmove(inbuf, inbuf + i + 1, inlen - i - 1);
                inlen -= i + 1;
                return code;
            }
            start = i + 1;
        }
        if (inlen == sizeof inbuf)
            die("reply too long");
        const ssize_t n = recv(fd, inbuf + inlen, sizeof inbuf - inlen, 0);
        if (n <= 0)
            die("recv");
        inlen += (size_t)n;
    }
}

static void command(int fd, const char *line, size_t length, int expected)
{
    send_all(fd, line, length);
    const int code = reply(fd);
    if (code != expected) {
        fprintf(stderr, "'%.*s' answered %d\n", (int)(length - 2), line, code);
        exit(1);
    }
}

static int open_connection(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        die("socket");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0)
        die("connect");
    inlen = 0;
    if (reply(fd) != 220)
        die("greeting");
    static const char ehlo[] = "EHLO localhost\r\n";
    command(fd, ehlo, sizeof ehlo - 1, 250);
    return fd;
}

/* The message of recipient n, as smtplib_send.py builds it. */
static size_t message(char *out, size_t room, int n)
{
    char date[64];
    const time_t now = time(NULL);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &local);
    size_t length = (size_t)snprintf(
        out, room,
        "From: \"Pelicast Bench\" <%s>\r\n"
        "To: \"Reader %06d\" <r%06d@example.org>\r\n"
        "Subject: News for Reader %06d \r\n"
        "Date: %s\r\n"
        "Message-ID: <%ld.%d@example.org>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "X-Priority: 3\r\n"
        "X-Mailer: Pelicast 3.0\r\n\r\n"
        "<html><body>\r\n<p>Dear Reader %06d ,</p>\r\n",
        sender, n, n, n, date, (long)now, n, n);
    for (int i = 0; i < 20; ++i)
        length += (size_t)snprintf(out + length, room - length,
                                   "<p>Line %d of this month's letter, written for Reader %06d "
                                   " and nobody else.</p>\r\n",
                                   i, n);
    length += (size_t)snprintf(out + length, room - length, "</body></html>\r\n.\r\n");
    return length;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT COUNT\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const int count = atoi(argv[2]);
    struct rusage before, after;
    struct timespec start, end;
    getrusage(RUSAGE_SELF, &before);
    clock_gettime(CLOCK_MONOTONIC, &start);

    static char text[16384];
    char line[256];
    int fd = -1;
    for (int n = 1; n <= count; ++n) {
        if (fd < 0)
            fd = open_connection(port);
        command(fd, "RSET\r\n", 6, 250);
        int length = snprintf(line, sizeof line, "MAIL FROM:<%s>\r\n", sender);
        command(fd, line, (size_t)length, 250);
        length = snprintf(line, sizeof line, "RCPT TO:<r%06d@example.org>\r\n", n);
        command(fd, line, (size_t)length, 250);
        command(fd, "DATA\r\n", 6, 354);
        command(fd, text, message(text, sizeof text, n), 250);
        if (n % 10 == 0 || n == count) {
            send_all(fd, "QUIT\r\n", 6);
            close(fd);
            fd = -1;
        }
    }

    clock_gettime(CLOCK_MONOTONIC, &end);
    getrusage(RUSAGE_SELF, &after);
    const double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    const double user = ((after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1e6
                         + (after.ru_utime.tv_usec - before.ru_utime.tv_usec)) / count;
    const double sys = ((after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1e6
                        + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) / count;
    printf("msgs_per_s %.1f cpu_user_us_per_msg %.1f cpu_sys_us_per_msg %.1f\n",
           count / seconds, user, sys);
    return 0;
}
