// The program's course from start to exit, and its way out of any failure.
#pragma once

#include <cstddef>

#include "core/fatal.h"

namespace sfx {

// Runs the whole program over the given command line (program name first)
// and returns the exit code. s.settings must hold the SettingsBlock.
int RunProgram(Sfx& s, const char* commandLine);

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
