/* Preloaded into mfixdb by the tests of durable output: logs every fsync
 * that succeeds (the path of its descriptor) and every rename that succeeds,
 * one line each, with the thread, to the file $MFIX_FLUSH_LOG:
 *   TID fsync PATH
 *   TID rename FROM<TAB>TO
 * Each line is one write() to a file opened for appending, so the lines of
 * all threads come in the order the calls returned. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static void Log(const char* what, const char* a, const char* b) {
  const char* log = getenv("MFIX_FLUSH_LOG");
  if (log == NULL) return;
  char line[9000];
  const int n = snprintf(line, sizeof line, "%ld %s %s%s%s\n", (long)syscall(SYS_gettid), what, a, b ? "\t" : "",
                         b ? b : "");
  if (n <= 0 || n >= (int)sizeof line) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) != n) { /* the test finds the line missing */ }
  close(fd);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const int result = real(fd);
  if (result == 0) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      Log("fsync", target, NULL);
    }
  }
  return result;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int result = real(from, to);
  if (result == 0) Log("rename", from, to);
  return result;
}
