// Answers read from standard input: bounded lines, a wait that a signal ends.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/posix_platform.h"

namespace sfx {

namespace {

int g_wakeFd = -1;
bool g_inputEnded = false;  // input other than a terminal ended for good

enum class Got { kByte, kEnd, kWoken };

// One byte of standard input, read alone so that nothing past the line is
// taken from a pipe that others read on.
Got ReadByte(char& c) {
  for (;;) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
    int ready = poll(fds, g_wakeFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Got::kEnd;
    }
    if (g_wakeFd >= 0 && (fds[1].revents & POLLIN)) return Got::kWoken;
    if (fds[0].revents == 0) continue;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got == 1) return Got::kByte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Got::kEnd;
  }
}

}  // namespace

void SetInputWake(int fd) { g_wakeFd = fd; }

bool ReadAnswerLine(std::string& line) {
  line.clear();
  if (g_inputEnded) return false;
  const bool terminal = isatty(STDIN_FILENO) == 1;
  bool any = false;
  for (;;) {
    char c;
    Got got = ReadByte(c);
    if (got == Got::kWoken) return false;
    if (got == Got::kEnd) {
      // Ctrl-D on a terminal ends this answer only; a pipe or file stays at its end.
      if (!terminal) g_inputEnded = true;
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (line.size() < kAnswerLineLimit) {
      line += c;
      continue;
    }
    // Too long to be an answer: nothing of it is kept.
    line.clear();
    any = false;
    if (!terminal) {
      std::fprintf(stderr, "\nThe input line is longer than %zu bytes: it is refused, and input is not read further.\n",
                   kAnswerLineLimit);
      g_inputEnded = true;
      return false;
    }
    std::fprintf(stderr, "\nThe line is longer than %zu bytes: it is refused. Please type it again: ", kAnswerLineLimit);
    std::fflush(stderr);
    while ((got = ReadByte(c)) == Got::kByte && c != '\n') {
    }
    if (got == Got::kWoken) return false;
    if (got == Got::kEnd) return false;
  }
}

}  // namespace sfx
