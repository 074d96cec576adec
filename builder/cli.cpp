// 32-bit builds: 64-bit inode numbers, directory offsets and file sizes make
// stat, readdir and open fail with EOVERFLOW unless the calls are the 64-bit ones.
#define _FILE_OFFSET_BITS 64
#include "builder/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sfx {
namespace builder {

namespace {

// Each option here is a bare switch for one bit of the build flags. None of them takes a value:
// "--overwrite=1" is refused in ParseCommandLine.
struct FlagOption {
  const char* name;
  uint32_t flag;
  bool set;  // false: the option turns the flag off
};

// ParseCommandLine searches this table in order. Two rows name the same bit. Each row sets the bit
// in one mask and clears it in the other, so whichever of the pair comes later on the command line
// wins.
const FlagOption kFlagOptions[] = {
    {"--overwrite", SFXF_OVERWRITE, true},
    {"--use-title", SFXF_TITLE, true},
    {"--password", SFXF_PASSWORD, true},
    {"--auto", SFXF_AUTO, true},
    {"--crc-after-headers", SFXF_CRC_AFTER_HEADERS, true},
    {"--no-crc-after-headers", SFXF_CRC_AFTER_HEADERS, false},
    {"--spanned", SFXF_SPANNED, true},
    {"--exe-volumes", SFXF_EXE_VOLUMES, true},
    {"--title-caption", SFXF_TITLE_CAPTION, true},
    {"--prompt-yesno", SFXF_PROMPT_YESNO, true},
    {"--prompt-okcancel", SFXF_PROMPT_OKCANCEL, true},
};

// This reads errno when it is called, so each caller builds its message right after the failing
// call, before anything else can change errno.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

#ifndef SFX_VERSION
#define SFX_VERSION "unknown"
#endif

// These are the short names accepted by --stub and as the STUB argument. StubFileOf matches them
// exactly, letter case included.
const StubName kStubNames[4] = {{"windows", "sfxstub32.exe"},
                                {"windows-x64", "sfxstub64.exe"},
                                {"linux", "sfxstub"},
                                {"linux-i386", "sfxstub32-linux"}};

// A linear search of kStubNames. For example, "linux" gives "sfxstub", while "Linux" or "" gives
// null.
const char* StubFileOf(const std::string& name) {
  for (const StubName& s : kStubNames)
    if (name == s.name) return s.file;
  return nullptr;
}

std::string FindNamedStub(const std::string& name, const std::string& programFolder,
                          std::string* error) {
  const char* file = StubFileOf(name);
  // An unknown name fails before any path is looked at, so the error lists the accepted names
  // rather than paths.
  if (!file) {
    *error = "unknown stub name \"" + name + "\" (windows, windows-x64, linux, linux-i386)";
    return "";
  }
  std::string tried;
  // An empty programFolder, as ProgramFolder returns when it cannot read its link, skips the
  // search. The error then lists no paths.
  if (!programFolder.empty()) {
    // The installed folder is tried before the program's own folder, so an installed stub wins
    // over a built one. For example, with programFolder /usr/bin, the path "/usr/bin/../" +
    // kStubInstallDir + "/sfxstub" is tried first for linux.
    for (const std::string& dir : {programFolder + "/../" + kStubInstallDir, programFolder}) {
      std::string path = dir + "/" + file;
      struct stat st;
      // Only a regular file counts, and stat follows links to reach it. A folder or device of that
      // name is passed over and recorded as tried.
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
      // Collects the tried paths into a comma-separated list for the error message.
      tried += (tried.empty() ? "" : ", ") + path;
    }
  }
  *error = "the " + name + " stub (" + file + ") is not installed" +
           (tried.empty() ? std::string() : ": looked for " + tried);
  return "";
}

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  // readlink writes no NUL and does not report truncation. A result that fills buffer.size()-1
  // bytes may have been cut, so it is refused.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1) return "";
  std::string path(buffer.data(), static_cast<size_t>(n));
  // Strips the program's own name to leave its folder. With no slash the result is "". For
  // "/sfxbuild" the slash is at 0, which also gives "".
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string VersionText() { return std::string("sfxbuild (Fennex Self-Extractor) ") + SFX_VERSION + "\n"; }

// Only digits of the chosen base are accepted: no sign, spaces or suffix. Decimal leading zeros
// are fine, so "010" is ten. "0x" alone is not taken as hex because it has only two characters, so
// it then fails on the 'x'.
bool ParseNumber(const std::string& text, uint32_t* value) {
  size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // An empty text, or nothing after the prefix, fails here.
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // v is 64-bit, so one step past 32 bits cannot overflow it: at most 0xFFFFFFFF*16+15.
    v = v * base + d;
    // This is checked after each digit. "4294967295" passes, while "4294967296" fails at its last
    // digit. Leading zeros such as "0x000000001" never trip it.
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// Flag options accumulate in setFlags and clearFlags, and texts and version fields are stored by
// index. File names are counted only after every argument is read.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line,
                      std::string* error) {
  *line = CommandLine();
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-", an empty argument and everything after "--" are taken as file names.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      line->help = true;
      continue;
    }
    if (arg == "--version") {
      line->version = true;
      continue;
    }
    // "--name=value" and "--name value" both work for options with a value.
    std::string value;
    bool inlineValue = false;
    // The first '=' splits the argument, so "--title=a=b" gives the value "a=b".
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inlineValue = true;
    }
    // With no inline value, this consumes the next argument even when it starts with '-'. For
    // example, "--title --auto" sets the title to "--auto".
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };

    bool known = false;
    // Setting a bit in one mask always clears it in the other. So "--crc-after-headers
    // --no-crc-after-headers" leaves the bit only in clearFlags.
    for (const FlagOption& f : kFlagOptions) {
      if (arg != f.name) continue;
      known = true;
      if (inlineValue) {
        *error = "option " + arg + " takes no value";
        // Other users can read a command line: a password never goes there.
        if (arg == "--password")
          *error += " (--password marks the archive as encrypted; to encrypt a folder use "
                    "--encrypt with --password-file FILE or the terminal)";
        return false;
      }
      if (f.set) {
        line->options.setFlags |= f.flag;
        line->options.clearFlags &= ~f.flag;
      } else {
        line->options.clearFlags |= f.flag;
        line->options.setFlags &= ~f.flag;
      }
    }
    // The version and text tables are searched only while no earlier table has matched. The given
    // mark records a version field even when its value is empty.
    for (int f = 0; f < kVersionFields && !known; ++f) {
      if (arg != kVersionOptions[f]) continue;
      known = true;
      if (!takeValue()) return false;
      line->options.branding.version.given[f] = true;
      line->options.branding.version.value[f] = value;
    }
    for (int t = 0; t < kTextStrings && !known; ++t) {
      // A text option's name is its table name with "--" added in front.
      if (arg != std::string("--") + kTextNames[t]) continue;
      known = true;
      if (!takeValue()) return false;
      line->options.text[t] = value;
    }
    if (known) continue;
    if (arg == "--flags") {
      if (!takeValue()) return false;
      // The number goes to options.flags with flagsGiven set, apart from setFlags and clearFlags.
      // On a bad number the message quotes the text as given.
      if (!ParseNumber(value, &line->options.flags)) {
        *error = "--flags needs a 32-bit number, decimal or 0x hexadecimal, not \"" + value + "\"";
        return false;
      }
      line->options.flagsGiven = true;
    } else if (arg == "--icon") {
      if (!takeValue()) return false;
      line->iconPath = value;
    } else if (arg == "--stub") {
      if (!takeValue()) return false;
      // The stub name is checked here, so FindNamedStub later meets only known names from this
      // option.
      if (!StubFileOf(value)) {
        *error = "--stub takes windows, windows-x64, linux or linux-i386, not \"" + value + "\"";
        return false;
      }
      line->stubName = value;
    } else if (arg == "--encrypt") {
      if (!takeValue()) return false;
      if (!ParseEncryption(value, &line->encryption)) {
        *error = "--encrypt takes aes256, aes192, aes128 or zipcrypto, not \"" + value + "\"";
        return false;
      }
    } else if (arg == "--password-file") {
      if (!takeValue()) return false;
      line->passwordFile = value;
    } else if (arg == "--no-self-check" && !inlineValue) {
      line->options.selfCheck = false;
    } else if (arg == "--skip-special" && !inlineValue) {
      line->skipSpecial = true;
    } else if (arg == "--incomplete" && !inlineValue) {
      line->options.complete = false;
    } else {
      *error = "unknown option " + args[i];
      return false;
    }
  }
  // Help and version return before the file and password checks, so "--help" with no file names
  // succeeds.
  if (line->help || line->version) return true;
  if (!line->passwordFile.empty() && line->encryption == Encryption::kNone) {
    *error = "--password-file is for --encrypt";
    return false;
  }
  const bool stubGiven = !line->stubName.empty();
  // Without --stub, "a.exe src out" gives three names. With --stub, "src out" gives two.
  if (files.size() != (stubGiven ? 2u : 3u)) {
    *error = std::string(stubGiven ? "with --stub, expected SOURCE OUTPUT" : "expected STUB SOURCE OUTPUT") +
             ", got " + std::to_string(files.size()) + " file name" + (files.size() == 1 ? "" : "s");
    return false;
  }
  // For example, "windows src out" picks the installed stub by name, while "./windows src out"
  // takes the file, since the text matches no name.
  if (!stubGiven) {
    // A STUB argument that is one of the names picks the installed stub; a
    // file of that name is given with a path (./windows).
    if (StubFileOf(files[0])) line->stubName = files[0];
    else line->stubPath = files[0];
    // Dropping the stub leaves files[0] as the source and files[1] as the output in both forms.
    files.erase(files.begin());
  }
  line->zipPath = files[0];
  line->outputPath = files[1];
  return true;
}

std::string HelpText() {
  return "Usage: sfxbuild [options] STUB SOURCE OUTPUT\n"
         "       sfxbuild [options] --stub NAME SOURCE OUTPUT\n"
         "Makes a self-extractor OUTPUT from a stub executable and SOURCE, a ZIP\n"
         "archive or a folder.\n"
         "\n"
         "Stubs: STUB is a stub file, or the name of an installed stub:\n"
         "  windows (Win32, i686), windows-x64, linux (x86-64), linux-i386\n"
         "  --stub NAME            the same as giving NAME as STUB; the stubs are\n"
         "                         looked up in ../lib/fennex-sfx beside sfxbuild,\n"
         "                         then beside sfxbuild itself (the build folder).\n"
         "                         A stub file with one of these names: ./NAME\n"
         "\n"
         "Windows stubs: icon and version information (file properties):\n"
         "  --icon FILE.ico        the self-extractor's icon (every image of the file)\n"
         "  --product-name TEXT    --company TEXT         --description TEXT\n"
         "  --copyright TEXT       --original-filename TEXT\n"
         "  --file-version A.B.C.D --product-version A.B.C.D\n"
         "                         (numbers up to 65535; texts in UTF-8, at most 1024\n"
         "                         UTF-16 units each). Any of these adds a version\n"
         "                         resource (U.S. English, Unicode) holding the fields\n"
         "                         given; the manifest and other resources stay.\n"
         "\n"
         "Texts (raw bytes; the limits exclude the terminator):\n"
         "  --folder TEXT          unzip folder proposed to the user (260)\n"
         "  --banner TEXT          banner text (103)\n"
         "  --prompt TEXT          question asked before the dialog (513)\n"
         "  --title TEXT           title text (64); shown only with --use-title\n"
         "  --info TEXT            text shown by -info (511)\n"
         "  All five together take at most 1256 bytes with their terminators.\n"
         "\n"
         "Flags:\n"
         "  --overwrite            overwrite files without prompting, initially\n"
         "  --use-title            use the title text\n"
         "  --password             ask for a password before the first run (set by\n"
         "                         itself when the archive has encrypted entries)\n"
         "  --auto                 unattended extraction\n"
         "  --crc-after-headers    start the self-check behind the executable headers\n"
         "                         (the default)\n"
         "  --no-crc-after-headers start the self-check at the first byte; a PE\n"
         "                         self-extractor then gets CheckSum 0\n"
         "  --spanned              the archive spans several disks\n"
         "  --exe-volumes          volume files are named .EXE, not .ZIP\n"
         "  --title-caption        the dialog's caption is the title\n"
         "  --prompt-yesno         the prompt has Yes and No buttons\n"
         "  --prompt-okcancel      with --prompt-yesno: OK and Cancel instead\n"
         "  --flags N              use exactly these flags (decimal or 0x hex),\n"
         "                         replacing all of the above and the password flag\n"
         "\n"
         "Folders:\n"
         "  --skip-special         leave out symbolic links, devices and FIFOs (they\n"
         "                         are refused otherwise)\n"
         "  SOURCE_DATE_EPOCH      when set, every entry gets this time\n"
         "  --encrypt METHOD       encrypt every file: aes256, aes192 or aes128 (WinZip\n"
         "                         AES, with a fresh random salt per file), or zipcrypto\n"
         "                         (the traditional ZIP cipher, which is weak)\n"
         "  --password-file FILE   the password is FILE's first line; without it the\n"
         "                         password is asked twice on the terminal. It is never\n"
         "                         given on the command line.\n"
         "\n"
         "For tests:\n"
         "  --no-self-check        write image CRC 0 (no self-check)\n"
         "  --incomplete           leave the completeness mark 0\n"
         "\n"
         "  -h, --help             show this text\n"
         "  --version              show sfxbuild's version\n"
         "\n"
         "The archive is rewritten so that every local header carries its sizes and\n"
         "CRC-32. Refused: ZIP64, multi-disk archives, methods other than stored and\n"
         "deflated, names over 200 bytes and names that leave the unzip folder.\n"
         "A folder is stored with its files and folders sorted by name, deflated\n"
         "(stored when that does not shrink them), with their times and Unix modes.\n";
}

// The whole file is read into memory. bytes is cleared first, and may hold part of the file when
// reading fails.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = SystemError("cannot open", path);
    return false;
  }
  // A self-extractor's offsets are 32-bit: it stays below 4 GiB. A file
  // known to be larger is refused before it is read; one that grows while
  // it is read, as soon as it passes the limit.
  const std::string tooLarge = path + " is 4 GiB or larger, beyond what a self-extractor (a ZIP without ZIP64) can hold";
  // Where seeking fails, as on a pipe, the size check and reserve are skipped, and only the growth
  // check in the loop applies.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long long size = ftello(f);
    // A file of exactly 0xFFFFFFFF bytes is refused too, the same bound as the loop's >=.
    if (size >= 0xFFFFFFFFll) {
      std::fclose(f);
      *error = tooLarge;
      return false;
    }
    if (size > 0) bytes->reserve(static_cast<size_t>(size));
    std::rewind(f);
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
    // This is checked after each 64 KiB block, so a growing file is read at most one block past
    // the limit.
    if (bytes->size() >= 0xFFFFFFFFu) {
      std::fclose(f);
      *error = tooLarge;
      return false;
    }
  }
  // fread returning 0 means either end of file or an error. ferror tells the two apart.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = SystemError("cannot read", path);
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  size_t slash = path.rfind('/');
  // dir keeps its trailing slash. For example, "out/sfx" gives "out/.sfxbuild-XXXXXX", and "sfx"
  // gives "./.sfxbuild-XXXXXX". Keeping the temporary file in the same folder lets rename replace
  // path.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp = (slash == std::string::npos ? "./" : dir) + ".sfxbuild-XXXXXX";
  // mkstemp rewrites the six X's in place, so it needs a writable, NUL-ended buffer.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = SystemError("cannot create a file in", dir);
    return false;
  }
  // Closes and removes the temporary file so that a failure leaves nothing beside the output. The
  // message names path, not the temporary name.
  auto fail = [&](const std::string& what) {
    *error = SystemError(what, path);
    close(fd);
    unlink(name.data());
    return false;
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write of zero bytes counts as a failure, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<size_t>(n);
  }
  // A self-extractor is a program: executable as far as the umask allows.
  mode_t mask = umask(0);
  umask(mask);
  // fchmod is needed because mkstemp creates the file with mode 0600. fsync puts the data on disk
  // before rename makes it visible under path.
  if (fchmod(fd, 0777 & ~mask) != 0 || fsync(fd) != 0) return fail("cannot write");
  // close can report a delayed write error. The descriptor is gone by then, so fail, which would
  // close it again, is not used.
  if (close(fd) != 0) {
    *error = SystemError("cannot write", path);
    unlink(name.data());
    return false;
  }
  // rename replaces path in one step, so a reader of path sees either the old file or the complete
  // new one.
  if (rename(name.data(), path.c_str()) != 0) {
    *error = SystemError("cannot create", path);
    unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace builder
}  // namespace sfx
