// The archive engine as the rest of the program calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/state.h"

namespace sfx {

// One pass over the appended archive. Returns 0 when every entry was
// processed, else the code of the AbortRun that ended the run; sets
// s.report.stoppedByUser when the user chose to stop it.
int ExtractRun(Sfx& s);

// Disk sets. A disk number read from a label; kNoDisk when the label is
// missing or is no "PKBACK#" label.
constexpr uint16_t kNoDisk = 0xFFFF;
// Returns only once the volume file of disk `wanted` is open as archiveFile
// (exe: the .EXE volume name, else .ZIP); ends the work through AbortRun otherwise.
void OpenVolume(Sfx& s, uint16_t wanted, bool exe);
// drive: two characters, such as "A:".
uint16_t ReadDiskNumber(Sfx& s, const char* drive);

// Path rules shared with the dialog.
const char* LastComponent(const char* path);
void AppendSeparator(char* path, size_t capacity);
void StripTrailingSeparator(char* path);
bool HasUnsupportedChars(Sfx& s, const char* path);
// Fills folder (kPathBuffer bytes) from TMP, TEMP or the system's TEMP folder.
bool DefaultUnzipFolder(Sfx& s, char* folder);
// Completes targetFolder when the dialog opens (default folder, or "." made absolute).
void InitialUnzipFolder(Sfx& s);

// "Unzipping <name>" for the current entry, bounded by capacity.
void ComposeProgressText(Sfx& s, char* buffer, size_t capacity);

}  // namespace sfx
