// Answers read from standard input: bounded lines, a wait that a signal ends,
// the buttons of a box.
#include "frontend/terminal/line_input.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/printable.h"
#include "platform/platform.h"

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

int AskOnTerminal(const char* text, const char* caption, unsigned type) {
  struct Button {
    int id;
    const char* label;
    char letter;
  };
  static const Button kOk = {kAnswerOk, "OK", 'o'}, kCancel = {kAnswerCancel, "Cancel", 'c'},
                      kAbort = {kAnswerAbort, "Abort", 'a'}, kRetry = {kAnswerRetry, "Retry", 'r'},
                      kIgnore = {kAnswerIgnore, "Ignore", 'i'}, kYes = {kAnswerYes, "Yes", 'y'},
                      kNo = {kAnswerNo, "No", 'n'};
  const Button* buttons[3] = {&kOk, nullptr, nullptr};
  int count = 1;
  int escape = kAnswerOk;  // what Escape (or the end of input) would choose
  switch (type & kBoxButtons) {
    case kBoxOkCancel: buttons[0] = &kOk; buttons[1] = &kCancel; count = 2; escape = kAnswerCancel; break;
    case kBoxAbortRetryIgnore: buttons[0] = &kAbort; buttons[1] = &kRetry; buttons[2] = &kIgnore; count = 3; escape = kAnswerAbort; break;
    case kBoxYesNoCancel: buttons[0] = &kYes; buttons[1] = &kNo; buttons[2] = &kCancel; count = 3; escape = kAnswerCancel; break;
    case kBoxYesNo: buttons[0] = &kYes; buttons[1] = &kNo; count = 2; escape = kAnswerNo; break;
    default: break;
  }
  std::fprintf(stderr, "\n[%s]\n%s\n", Printable(caption, false).c_str(), Printable(text, true).c_str());
  if (count == 1) {
    std::fflush(stderr);
    return kAnswerOk;
  }
  int defaultIndex = (type & kBoxSecondDefault) ? 1 : 0;
  for (;;) {
    for (int i = 0; i < count; ++i)
      std::fprintf(stderr, "%s(%c) %s", i ? ", " : "", buttons[i]->letter, buttons[i]->label);
    std::fprintf(stderr, " [%s]: ", buttons[defaultIndex]->label);
    std::fflush(stderr);
    std::string line;
    if (!ReadAnswerLine(line)) {
      std::fprintf(stderr, "\n");
      return escape;
    }
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return buttons[defaultIndex]->id;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(line[first])));
    for (int i = 0; i < count; ++i)
      if (buttons[i]->letter == letter) return buttons[i]->id;
  }
}

}  // namespace sfx
