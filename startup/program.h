// The program's course from start to exit, and its way out of any failure.
#pragma once

#include <cstddef>

#include "startup/abort.h"
#include "startup/state.h"

namespace sfx {

// Exit codes of the process.
constexpr int kExitDone = 0;         // did what it was asked
constexpr int kExitStopped = 1;      // the user stopped it
constexpr int kExitFailed = 2;       // a failure

// An unzip folder that does not fit is refused, never cut. %d: the longest
// that fits; %s: the folder given.
constexpr char kFolderTooLongText[] = "The unzip folder is too long (at most %d characters): %s";
// Where the private folder made for this run lies (-auto shows nothing else).
constexpr char kUnzippedToText[] = "Files unzipped to %s";

// Runs the whole program over the given command line (program name first)
// and returns the exit code. s.settings must hold the SettingsBlock.
int RunProgram(Sfx& s, const char* commandLine);

// The argument text: what follows the program name on the command line.
const char* ArgumentText(const char* commandLine);

// Sets autoMode and maybe targetFolder; edits the argument text in place.
void ParseCommandLine(Sfx& s, char* arguments);

// Shows the text in an error box owned by mainWindow and aborts with ABORT_FAILED.
[[noreturn]] void FatalError(Sfx& s, const char* text);
[[noreturn]] void HeaderCorrupt(Sfx& s);
// Aborts because the user chose to stop (no message of its own).
[[noreturn]] void StopByUser(int code);

// Formats into s.messageBuffer (bounded) and returns it.
const char* FormatMessage(Sfx& s, const char* format, ...);

// Maps the code an AbortRun carried to the process's exit code.
int ExitCodeFor(const AbortRun& abort);

// The image and archive set-up, the self-check and the entry-point check.
void SetUpArchive(Sfx& s);
void VerifyImageCrc(Sfx& s, uint32_t length, uint32_t expectedCrc, const uint8_t* marker);
void ReadTextBlock(Sfx& s);
bool CheckEntryPoint(Sfx& s);
// Releases every buffer and handle.
void CleanUp(Sfx& s);

}  // namespace sfx
