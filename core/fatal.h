// The fatal-error helpers every layer leaves through, and the exit codes an
// AbortRun maps to.
#pragma once

#include "core/abort.h"
#include "core/state.h"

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

// Texts stored outside the catalogue (they must show when it cannot be read).
extern const char kProgramTitle[];      // "Fennex Self-Extractor"
extern const char kHeaderCorruptText[];
extern const char kNoMemoryText[];      // "not enough memory"
extern const char kNoResourcesText[];   // "no memory for resources"

// Shows the text in an error box owned by mainWindow and aborts with ABORT_FAILED.
[[noreturn]] void FatalError(Sfx& s, const char* text);
[[noreturn]] void HeaderCorrupt(Sfx& s);
// Aborts because the user chose to stop (no message of its own).
[[noreturn]] void StopByUser(int code);

// Formats into s.messageBuffer (bounded) and returns it.
const char* FormatMessage(Sfx& s, const char* format, ...);

// Maps the code an AbortRun carried to the process's exit code.
int ExitCodeFor(const AbortRun& abort);

}  // namespace sfx
