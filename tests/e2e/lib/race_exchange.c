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
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static int exchange(const char* a, const char* b) {
  return (int)syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: race_exchange loop|after A B FILE [START]\n");
    return 2;
  }
  const char *a = argv[2], *b = argv[3], *file = argv[4];
  if (strcmp(argv[1], "after") == 0) {
    while (access(file, F_OK) != 0) {
    }
    if (exchange(a, b) != 0) {
      perror("renameat2");
      return 1;
    }
    printf("1\n");
    return 0;
  }
  if (argc == 6)
    while (access(argv[5], F_OK) != 0 && access(file, F_OK) != 0) {
    }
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
