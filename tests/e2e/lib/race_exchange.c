/* Exchanges two names atomically (renameat2 RENAME_EXCHANGE), to race a
 * program that writes below one of them.
 *   race_exchange loop A B STOP [START]
 *                                   exchange until the file STOP exists (from
 *                                   when START exists); the names end as they
 *                                   began; prints the count
 *   race_exchange after A B WAIT    exchange once, as soon as WAIT exists
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static int exchange(const char* a, const char* b) {
  return (int)syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

/* Waits until one of the names exists. It must not spin: a busy wait on one
 * of two cores starved the program under test while it started (under Wine,
 * its desktop then failed to start in time). The folders' events wake it at
 * once; a short sleep covers folders that cannot be watched. */
static void await_any(const char* first, const char* second) {
  int watch = inotify_init1(IN_CLOEXEC);
  const char* names[2] = {first, second};
  for (int i = 0; i < 2 && watch >= 0; ++i) {
    if (names[i] == NULL) continue;
    char* copy = strdup(names[i]);
    if (copy != NULL) inotify_add_watch(watch, dirname(copy), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    free(copy);
  }
  for (;;) {
    if (access(first, F_OK) == 0 || (second != NULL && access(second, F_OK) == 0)) break;
    struct timespec pause = {0, 1000000};
    if (watch < 0) {
      nanosleep(&pause, NULL);
      continue;
    }
    /* A timeout too: a name can appear in a folder that was swapped in after the watch. */
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(watch, &ready);
    struct timeval limit = {0, 1000};
    if (select(watch + 1, &ready, NULL, NULL, &limit) > 0) {
      char events[4096];
      if (read(watch, events, sizeof events) < 0) nanosleep(&pause, NULL);
    }
  }
  if (watch >= 0) close(watch);
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: race_exchange loop|after A B FILE [START]\n");
    return 2;
  }
  const char *a = argv[2], *b = argv[3], *file = argv[4];
  if (strcmp(argv[1], "after") == 0) {
    await_any(file, NULL);
    if (exchange(a, b) != 0) {
      perror("renameat2");
      return 1;
    }
    printf("1\n");
    return 0;
  }
  if (argc == 6) await_any(argv[5], file);
  long count = 0;
  while (access(file, F_OK) != 0 || count % 2 != 0) {
    if (exchange(a, b) != 0) {
      perror("renameat2");
      return 1;
    }
    ++count;
  }
  printf("%ld\n", count);
  return 0;
}
