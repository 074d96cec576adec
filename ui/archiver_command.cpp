#include "ui/archiver_command.h"

#include <cstring>

namespace sfx {

bool ComposeArchiverCommand(const char* registryCommand, const char* modulePath, bool zipVolumes,
                            char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  buffer[0] = '\0';
  size_t program = 0;
  if (registryCommand[0] == '"') {
    // A quoted program path ("C:\Program Files\...") keeps its blanks and quotes.
    program = 1;
    while (registryCommand[program] != '\0' && registryCommand[program] != '"') ++program;
    if (registryCommand[program] == '"') ++program;
  } else {
    while (registryCommand[program] != '\0' && registryCommand[program] != ' ') ++program;
  }
  size_t path = std::strlen(modulePath);
  // program, blank, quote, path, quote, terminator
  if (program + path + 4 > capacity) return false;
  char* p = buffer;
  std::memcpy(p, registryCommand, program);
  p += program;
  *p++ = ' ';
  *p++ = '"';
  std::memcpy(p, modulePath, path);
  // A spanned set with .ZIP volumes: the archiver gets the .zip of the same name.
  if (zipVolumes && path >= 3) std::memcpy(p + path - 3, "zip", 3);
  p += path;
  *p++ = '"';
  *p = '\0';
  return true;
}

}  // namespace sfx
