// Runs a command and appends one line to a file: its wall time, user and
// system CPU time in microseconds and its peak resident memory in KiB, then
// exits with the command's status. Like /usr/bin/time -o, at microsecond
// resolution.
//
//   run_timed OUT_FILE COMMAND [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

long long micros(const timeval& t) {
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

long long now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: run_timed OUT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  long long start = now_us();
  pid_t pid = fork();
  if (pid < 0) {
    perror("run_timed: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror("run_timed: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("run_timed: wait4");
    return 2;
  }
  long long wall = now_us() - start;
  FILE* out = fopen(argv[1], "a");
  if (out == nullptr) {
    perror("run_timed: open output");
    return 2;
  }
  fprintf(out, "%lld %lld %lld %ld\n", wall, micros(usage.ru_utime),
          micros(usage.ru_stime), usage.ru_maxrss);
  fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
