// Scripted use: -quiet, an unattended run that never shows a window or a box
// and never waits for input, and -test, which reads and checks every entry
// and writes nothing.
#pragma once

#include <cstddef>

#include "core/state.h"
#include "ui/main_dialog.h"

namespace sfx {

class FrontEnd;

// A -quiet run that meets the builder's question goes on only when the
// builder allowed unattended runs (SFXF_AUTO). %s: the question.
constexpr char kQuestionNotAllowedText[] =
    "This self-extractor asks a question before it unzips, and its builder did not allow unattended "
    "runs:\n%s";
constexpr char kQuestionAnsweredText[] = "%s\n(unattended run: answered Yes, as the builder allows)";
// %s: the option.
constexpr char kUnknownOptionText[] = "Unknown option: %s";
constexpr char kPasswordFileMissingText[] = "-password-file needs the name of a file.";
// %s: the file.
constexpr char kPasswordFileUnreadableText[] = "The password file cannot be read: %s";
constexpr char kPasswordFileEmptyText[] = "The password file holds no password: %s";
constexpr char kPasswordFileTooLongText[] = "The password in the password file is too long (at most %d characters).";

// What the command line asks of a scripted run. Read when the first option
// is -quiet or -test; options behind it each start with '-' (-quiet, -test,
// -info, -password-file FILE), the rest is the unzip folder, in double quotes
// or to the end of the line.
struct ScriptedOptions {
  bool quiet = false;
  bool test = false;
  char passwordFile[kPathBuffer] = {};
  char folder[kPathBuffer] = {};
  bool folderGiven = false;
  // -info as an option of its own; inside FOLDER or FILE the word asks nothing.
  bool info = false;
  // The first fault found (an unknown option, a folder or file that does not
  // fit), shown once the run's output is in place; empty when none.
  char fault[kMessageBuffer] = {};
};

// True when the argument text starts with -quiet or -test (or /quiet,
// /test, in any case); o then holds what it asks. Does not change the text.
bool ReadScriptedOptions(const char* arguments, ScriptedOptions& o);

// The boxes of a quiet run: each text goes to standard error, or where the
// program has none, to a log written at the end; each question gets the
// answer that changes nothing (No, Cancel, Abort). Silent: nothing at all.
class QuietOutput final : public Platform::BoxSink {
 public:
  QuietOutput(Sfx& s, bool silent) : s_(s), silent_(silent) {}
  int TakeBox(const char* text, const char* caption, unsigned type) override;
  // A text for the log only (where there is a log): the run's outcome.
  void Note(const char* text);
  // Writes <program>.log into the parent of the unzip folder (folder, else
  // s.targetFolder) or else the temporary folder, where the program has no
  // standard error. Returns false when it could be written nowhere.
  bool Finish(const char* folder);

  static int SafeAnswer(unsigned type);

 private:
  void Append(const char* text);
  bool WriteLogInto(const char* folder, const char* name);

  Sfx& s_;
  bool silent_;
  static constexpr size_t kLogCapacity = 16384;
  char log_[kLogCapacity] = {};
  size_t used_ = 0;
  bool cut_ = false;
};

// Reads the first line of a password file into s.password; ends through
// FatalError when it cannot.
void LoadPasswordFile(Sfx& s, const char* path);

// The run of -quiet, after start-up: no dialog, one extraction (or test) run
// with the password of -password-file, if any (s.password).
// Returns the exit code (0 done, 1 stopped by a signal, 2 failed).
int RunUnattended(Sfx& s, QuietOutput& output, FrontEnd* frontEnd);

}  // namespace sfx
