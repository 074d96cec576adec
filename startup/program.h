// The program's course from start to exit, and its way out of any failure.
#pragma once

#include <cstddef>

#include "core/fatal.h"

namespace sfx {

// The front end that shows the main dialog: the Win32 dialog, or the
// terminal form of the Linux stub.
class FrontEnd {
 public:
  // Runs the main dialog; returns the exit code it ends with (0 done or
  // closed, 1 stopped by the user, 2 failed). An AbortRun raised while no run
  // is active must leave this call (it ends the program).
  virtual int RunMainDialog(Sfx& s) = 0;
  // True when the program was asked from outside to end (a signal), for a
  // run that has no dialog.
  virtual bool StopRequested() { return false; }

 protected:
  ~FrontEnd() = default;  // never deleted through this interface
};

// Runs the whole program over the given command line (program name first)
// and returns the exit code. s.settings must hold the SettingsBlock; without
// a front end the program ends where the dialog would open.
int RunProgram(Sfx& s, const char* commandLine, FrontEnd* frontEnd = nullptr);

// The argument text: what follows the program name on the command line.
const char* ArgumentText(const char* commandLine);

// Sets autoMode and maybe targetFolder; edits the argument text in place.
void ParseCommandLine(Sfx& s, char* arguments);

// The image and archive set-up, the self-check and the entry-point check.
void SetUpArchive(Sfx& s);
void VerifyImageCrc(Sfx& s, uint32_t length, uint32_t expectedCrc, const uint8_t* marker);
void ReadTextBlock(Sfx& s);
bool CheckEntryPoint(Sfx& s);
// Releases every buffer and handle.
void CleanUp(Sfx& s);

}  // namespace sfx
