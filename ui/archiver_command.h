// The command line that hands this self-extractor to the archiver named in
// the registry: the registry command's program part, a blank, and the
// self-extractor's path in double quotes.
#pragma once

#include <cstddef>

namespace sfx {

// The launcher's buffer; a 260-character program part and a 260-character
// quoted path always fit it.
constexpr size_t kArchiverCommandBuffer = 740;

// Builds the command into buffer (capacity bytes). The program part is the
// quoted path, quotes included, when registryCommand starts with a quote, and
// ends at the first blank otherwise. With
// zipVolumes the path's last three characters become "zip". False, with an
// empty buffer, when the command would not fit.
bool ComposeArchiverCommand(const char* registryCommand, const char* modulePath, bool zipVolumes,
                            char* buffer, size_t capacity);

}  // namespace sfx
