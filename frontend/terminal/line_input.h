// Answers read from standard input, for the terminal front end's boxes and form.
#pragma once

#include <cstddef>
#include <string>

namespace sfx {

// Reads one line from standard input without its line end; false at end of
// input or when the wake descriptor became readable. A line longer than
// kAnswerLineLimit is refused with a message: on a terminal it is dropped and
// the next line read, elsewhere the input ends there. The end of a terminal's
// input is not kept (the next call reads again); of other input it is.
constexpr size_t kAnswerLineLimit = 4096;
bool ReadAnswerLine(std::string& line);
// A descriptor whose becoming readable ends any wait for input (-1: none).
void SetInputWake(int fd);
// Asks a question on the terminal with the buttons of a message box type;
// names in it show their control characters escaped (core/printable.h).
int AskOnTerminal(const char* text, const char* caption, unsigned type);

}  // namespace sfx
