// Starts a program once and reports the time from just before the process is created until its
// window is exposed (the program prints that moment), and the process's peak resident memory.
// Usage: bench-launch <program> [arguments...]; prints "<milliseconds> <peak kB>".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [arguments...]\n", argv[0]);
        return 2;
    }
    int out[2];
    if (pipe(out) != 0)
        return 2;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[1], argv + 1);
        std::perror("execv");
        _exit(127);
    }
    close(out[1]);
    char buffer[256] = {};
    std::size_t used = 0;
    ssize_t n;
    while (used < sizeof buffer - 1 && (n = read(out[0], buffer + used, sizeof buffer - 1 - used)) > 0)
        used += std::size_t(n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);

    const char* mark = std::strstr(buffer, "exposed ");
    if (!mark || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the program did not report its window (status %d)\n", status);
        return 1;
    }
    const long long exposed = std::atoll(mark + 8);
    const long long begun = static_cast<long long>(start.tv_sec) * 1000000000LL + start.tv_nsec;
    std::printf("%.2f %ld\n", double(exposed - begun) / 1e6, usage.ru_maxrss);
    return 0;
}
