// sfxbuild: makes a self-extractor from a stub and a ZIP archive or a folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/cli.h"
#include "builder/encrypt.h"
#include "builder/exe_image.h"
#include "builder/folder_archive.h"
#include "builder/pe_resources.h"
#include "builder/sfx_builder.h"
#include "core/printable.h"

using namespace sfx::builder;
using sfx::Printable;

namespace {

// Every message names files, whose names may hold control characters: they
// are shown escaped, never sent to the terminal.
std::string Shown(const std::string& text) { return Printable(text, false); }

// Runtime failures exit with 1; command-line errors exit with 2.
int Fail(const std::string& message) {
  std::fprintf(stderr, "sfxbuild: %s\n", Shown(message).c_str());
  return 1;
}

// Folders smaller than this build too fast for a progress line.
constexpr uint64_t kProgressFrom = 16 << 20;

// The archive made from the folder line.zipPath for the stub's platform.
bool ArchiveFolder(const CommandLine& line, const std::vector<uint8_t>& stub,
                   const std::string& password, std::vector<uint8_t>* zip,
                   FolderZipStats* stats, std::string* error) {
  // The stub kind decides which folder names are refused, since the Windows stub refuses more of
  // them.
  StubInfo info;
  if (!InspectStub(stub.data(), stub.size(), &info, error)) {
    *error = line.stubPath + ": " + *error;
    return false;
  }
  FolderListing listing;
  // Entries that ListFolder skips are reported one by one, and the build goes on.
  if (!ListFolder(line.zipPath, line.skipSpecial, &listing, error)) return false;
  for (const std::string& skipped : listing.skipped)
    std::fprintf(stderr, "sfxbuild: skipped %s\n", Shown(skipped).c_str());
  for (const FolderEntry& e : listing.entries) {
    std::string refusal = FolderNameRefusal(e.name, info.kind == sfx::ImageKind::kPe);
    if (!refusal.empty()) {
      *error = "the stub would refuse " + refusal;
      return false;
    }
  }
  FolderZipOptions options;
  std::string epochError;
  options.encryption = line.encryption;
  options.password = password;
  // An unset variable only leaves haveEpoch false; a value that cannot be used fills epochError
  // and stops the build.
  options.haveEpoch =
      SourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH"), &options.epoch, &epochError);
  if (!epochError.empty()) {
    *error = epochError;
    return false;
  }
  uint64_t total = 0;
  for (const FolderEntry& e : listing.entries) total += e.size;
  // A progress line is shown only for 16 MiB or more of file data, and only when stderr is a
  // terminal.
  const bool showProgress = total >= kProgressFrom && isatty(2);
  if (showProgress)
    options.progress = [](uint64_t done, uint64_t all) {
      // The leading \r rewrites the same line each time; for example 8 MiB done of 32 MiB shows
      // "25% (8 of 32 MiB)".
      std::fprintf(stderr, "\rsfxbuild: compressing %3u%% (%llu of %llu MiB)",
                   static_cast<unsigned>(done * 100 / all),
                   static_cast<unsigned long long>(done >> 20),
                   static_cast<unsigned long long>(all >> 20));
    };
  bool ok = WriteFolderZip(listing, options, zip, stats, error);
  // Ends the progress line with a newline whether or not compression succeeded.
  if (showProgress) std::fputs("\n", stderr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0].
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(args, &line, &error)) {
    std::fprintf(stderr, "sfxbuild: %s\nTry 'sfxbuild --help'.\n", Shown(error).c_str());
    return 2;
  }
  // Help and version are printed before any file is read.
  if (line.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  // A stub given by name is looked up in the program's folder and replaces stubPath.
  if (!line.stubName.empty()) {
    line.stubPath = FindNamedStub(line.stubName, ProgramFolder(), &error);
    if (line.stubPath.empty()) return Fail(error);
  }
  // The icon is parsed before the stub and the source are read, so a bad .ico fails early.
  if (!line.iconPath.empty()) {
    std::vector<uint8_t> ico;
    if (!ReadWholeFile(line.iconPath, &ico, &error)) return Fail(error);
    if (!ParseIcoFile(ico, &line.options.branding.icon, &error))
      return Fail(line.iconPath + ": " + error);
    line.options.branding.haveIcon = true;
  }
  std::vector<uint8_t> stub, zip;
  // Only ELF stubs are refused right away; any other kind that is not PE is refused by
  // BuildSelfExtractor.
  if (!ReadWholeFile(line.stubPath, &stub, &error)) return Fail(error);
  // Refused before a folder is compressed for nothing.
  if (line.options.branding.Any() &&
      sfx::KindOf(stub.data(), static_cast<uint32_t>(stub.size())) == sfx::ImageKind::kElf)
    return Fail(line.stubPath + ": an icon and version information are for the Windows stubs only");
  const bool fromFolder = IsFolder(line.zipPath);
  std::string password;
  // Encryption applies only when the source is a folder; a ZIP source is copied as it is.
  if (line.encryption != Encryption::kNone) {
    if (!fromFolder)
      return Fail(line.zipPath + ": --encrypt encrypts the files of a folder SOURCE; a ZIP "
                  "archive is taken as it is (encrypt it with your zip tool, or give the folder)");
    // With no password file the password is asked for interactively.
    const bool ok = line.passwordFile.empty() ? AskPassword(&password, &error)
                                              : ReadPasswordFile(line.passwordFile, &password, &error);
    if (!ok) return Fail(error);
    if (line.encryption == Encryption::kZipCrypto)
      std::fprintf(stderr, "sfxbuild: warning: zipcrypto is the traditional ZIP cipher, which is "
                           "weak: a few known bytes of a file give away its keys for any password; "
                           "prefer --encrypt aes256\n");
  }
  FolderZipStats stats;
  if (fromFolder) {
    if (!ArchiveFolder(line, stub, password, &zip, &stats, &error))
      return Fail(line.zipPath + ": " + error);
  } else if (!ReadWholeFile(line.zipPath, &zip, &error)) {
    return Fail(error);
  }
  BuildResult result;
  // The error names both inputs, since either the stub or the archive may have been refused.
  if (!BuildSelfExtractor(line.options, stub, zip, &result, &error))
    return Fail(line.stubPath + " + " + line.zipPath + ": " + error);
  for (const std::string& warning : result.warnings)
    std::fprintf(stderr, "sfxbuild: warning: %s\n", Shown(warning).c_str());
  // The file is written before the notes go to stdout; warnings go to stderr.
  if (!WriteFileAtomically(line.outputPath, result.output, &error)) return Fail(error);
  for (const std::string& note : result.notes) std::printf("%s\n", Shown(note).c_str());
  if (fromFolder) {
    // An empty folder reports 100%; for example 200 bytes compressed to 50 gives 25.0%.
    double ratio = stats.inputBytes ? 100.0 * stats.compressedBytes / stats.inputBytes : 100.0;
    if (stats.encrypted)
      std::printf("%s: %zu files encrypted (%s)\n", Shown(line.outputPath).c_str(), stats.encrypted,
                  line.encryption == Encryption::kZipCrypto ? "zipcrypto" : "WinZip AES");
    std::printf("%s: %zu entries from %s (%zu files: %zu deflated, %zu stored; %zu folders), "
                "%llu bytes of files compressed to %llu (%.1f%%), %zu bytes, flags 0x%08X\n",
                Shown(line.outputPath).c_str(), result.entries, Shown(line.zipPath).c_str(), stats.files,
                stats.deflated, stats.stored, stats.folders,
                static_cast<unsigned long long>(stats.inputBytes),
                static_cast<unsigned long long>(stats.compressedBytes), ratio,
                result.output.size(), static_cast<unsigned>(result.settings.flags));
    return 0;
  }
  // For a ZIP source only the entry counts, the output size and the flags are reported.
  std::printf("%s: %zu entries (%zu rewritten with their sizes), %zu bytes, flags 0x%08X\n",
              Shown(line.outputPath).c_str(), result.entries, result.streamedEntries,
              result.output.size(), static_cast<unsigned>(result.settings.flags));
  return 0;
}
