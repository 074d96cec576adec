// Entry names to output paths below the unzip folder, folder creation, and
// the path rules the dialog shares.
#include <cctype>
#include <cstring>

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "core/name_rule.h"
#include "resources/catalogue.h"
#include "core/fatal.h"

namespace sfx {

namespace {

constexpr size_t kWorkBuffer = 520;
constexpr uint32_t kSystemFolderBuffer = 250;

bool AppendText(char* path, size_t capacity, const char* text) {
  size_t length = std::strlen(path), add = std::strlen(text);
  if (length + add + 1 > capacity) return false;
  std::memcpy(path + length, text, add + 1);
  return true;
}

// Takes a folder from an environment variable, when it is set, fits and is usable.
bool FolderFromEnv(Sfx& s, const char* name, char* candidate) {
  uint32_t length = s.platform.GetEnv(name, candidate, kPathBuffer);
  return length != 0 && length < kPathBuffer && candidate[0] != '\0' && !HasUnsupportedChars(s, candidate);
}

bool FolderBelowSystem(Sfx& s, char* candidate) {
  char folder[kPathBuffer] = {};
  uint32_t length = s.platform.SystemFolder(folder, kSystemFolderBuffer);
  if (length == 0 || length >= kSystemFolderBuffer) return false;
  AppendSeparator(folder, sizeof folder);
  if (!AppendText(folder, sizeof folder, MessageText(s, MessageId::kTempVariable))) return false;
  bool isFolder = false;
  if (PathExists(s, folder, &isFolder)) {
    if (!isFolder) return false;
  } else if (!s.platform.CreateFolder(folder)) {
    return false;
  }
  if (HasUnsupportedChars(s, folder)) return false;
  std::strcpy(candidate, folder);
  return true;
}

// Makes one folder level up to the unzip folder when it is missing; these
// are the user's choice and may be links (the levels below are opened one
// inside the other, see MakeFolders).
void MakeFolderLevel(Sfx& s, const char* level) {
  if (!PathExists(s, level, nullptr) && !s.platform.CreateFolder(level))
    FatalError(s, FormatMessage(s, MessageText(s, MessageId::kCannotCreateFolder), level));
}

// Where temporary folders are shared by every user, the default is a new
// folder of this run that only the user can enter, named after the program
// ("/tmp/setup.Ab12Cd"). If none can be made the shared folder stays.
void MakePrivateFolder(Sfx& s) {
  char folder[kPathBuffer];
  std::strcpy(folder, s.targetFolder);
  AppendText(folder, sizeof folder, "/");
  const char* name = LastComponent(s.modulePath);
  size_t length = 0;
  while (name[length] != '\0' && name[length] != '.' && !IsSeparator(name[length])) ++length;
  char base[kPathBuffer] = "setup";
  if (length > 0 && length < 64) {
    std::memcpy(base, name, length);
    base[length] = '\0';
  }
  if (!AppendText(folder, sizeof folder, base) || !s.platform.CreatePrivateFolder(folder, sizeof folder)) return;
  std::strcpy(s.targetFolder, folder);
  std::strcpy(s.privateFolder, folder);
}

}  // namespace

char PathSeparator(Sfx& s) { return s.platform.HasDrives() ? '\\' : '/'; }

void SetDisplayName(Run& run, const char* path) {
  char* shown = run.s.report.displayName;
  if (run.nameUtf8) run.s.platform.Utf8ToDisplay(path, shown, kNameBuffer);
  else if (path != shown) std::strcpy(shown, path);
}

void CheckEntryName(Run& run, const char* name, size_t length) {
  Sfx& s = run.s;
  NameRules rules;
  rules.windows = s.platform.HasDeviceNames();
  rules.utf8 = run.nameUtf8;
  NameVerdict verdict = ClassifyName(name, length, rules);
  if (verdict == NameVerdict::kFine) return;
  SetDisplayName(run, name);
  name = s.report.displayName;
  switch (verdict) {
    case NameVerdict::kFine: return;
    case NameVerdict::kEmpty: FatalError(s, kEmptyNameText);
    case NameVerdict::kOutside: FatalError(s, FormatMessage(s, kNameOutsideText, name));
    case NameVerdict::kDevice: FatalError(s, FormatMessage(s, kDeviceNameText, name));
    case NameVerdict::kForbidden: FatalError(s, FormatMessage(s, kForbiddenNameText, name));
  }
}

bool JoinEntryPath(Run& run, const char* name, char* out, size_t capacity) {
  Sfx& s = run.s;
  char separator = PathSeparator(s);
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 >= capacity) return false;
    out[length++] = c;
    return true;
  };
  // UTF-8 names go below the folder converted to UTF-8 as well.
  char folder[kWorkBuffer];
  if (run.nameUtf8) s.platform.AnsiToUtf8(s.targetFolder, folder, sizeof folder);
  else std::strcpy(folder, s.targetFolder);
  for (const char* f = folder; *f != '\0'; ++f)
    if (!put(IsSeparator(*f) ? separator : *f)) return false;
  if (length > 0 && !IsSeparator(out[length - 1]) && !put(separator)) return false;
  const char* n = name;
  if (IsSeparator(*n)) ++n;
  for (; *n != '\0'; ++n) {
    // A "." component names the folder it stands in.
    bool componentStart = n == name || IsSeparator(n[-1]);
    if (componentStart && n[0] == '.' && (n[1] == '\0' || IsSeparator(n[1]))) {
      if (n[1] == '\0') break;
      ++n;
      continue;
    }
    if (IsSeparator(*n)) {
      if (length > 0 && IsSeparator(out[length - 1])) continue;
      if (!put(separator)) return false;
    } else if (!put(*n)) {
      return false;
    }
  }
  out[length] = '\0';
  return true;
}

void ComposeOutputPath(Run& run) {
  Sfx& s = run.s;
  CheckEntryName(run, run.outputPath, run.entry.nameLength);
  char work[kWorkBuffer];
  if (!JoinEntryPath(run, run.outputPath, work, kNameBuffer))
    FatalError(s, FormatMessage(s, kPathTooLongText, s.report.displayName));
  std::strcpy(run.outputPath, work);
}

// Makes the levels up to the unzip folder where missing (the user's choice:
// they may be links) and holds the unzip folder open for the run.
static void OpenUnzipFolder(Run& run, char* work, size_t inside) {
  Sfx& s = run.s;
  bool drives = s.platform.HasDrives();
  char* p = work;
  if (drives && IsSeparator(work[0]) && IsSeparator(work[1])) {
    // \\server\share: neither is ever created.
    p = work + 2;
    while (*p != '\0' && !IsSeparator(*p)) ++p;
    if (*p != '\0') {
      ++p;
      while (*p != '\0' && !IsSeparator(*p)) ++p;
    }
  }
  if (IsSeparator(*p)) ++p;
  char* const rest = work + inside;
  while (p < rest) {
    char* cut = p;
    while (cut < rest && !IsSeparator(*cut)) ++cut;
    if (cut == rest) break;
    if (cut == p) {  // an empty level (two separators in the folder) names nothing new
      p = cut + 1;
      continue;
    }
    char separator = *cut;
    *cut = '\0';
    size_t level = static_cast<size_t>(cut - work);
    bool bareDrive = drives && level == 2 && work[1] == ':';
    if (!bareDrive) MakeFolderLevel(s, work);
    *cut = separator;
    p = cut + 1;
  }
  // The folder itself (the current one when none is given), its separator
  // kept only where it names a root.
  size_t length = inside;
  if (length > 1 && !(drives && work[length - 2] == ':') && !IsSeparator(work[length - 2])) --length;
  char saved = work[length];
  work[length] = '\0';
  FolderHandle root = s.platform.OpenFolder(length > 0 ? work : ".");
  if (root == kBadFolder) FatalError(s, FormatMessage(s, MessageText(s, MessageId::kCannotCreateFolder), length > 0 ? work : "."));
  work[length] = saved;
  run.folders.levels[0] = root;
  run.folders.count = 1;
  run.folders.path[0] = '\0';
}

void MakeFolders(Run& run, bool directoryEntry) {
  Sfx& s = run.s;
  char work[kWorkBuffer];
  if (directoryEntry) {
    if (!JoinEntryPath(run, run.outputPath, work, kNameBuffer))
      FatalError(s, FormatMessage(s, kPathTooLongText, s.report.displayName));
  } else {
    std::strcpy(work, run.outputPath);
  }
  if (s.platform.HasDrives() && work[0] != '\0' && work[1] == ':' && !IsDriveValid(s, work)) {
    char letter[2] = {work[0], '\0'};
    FatalError(s, FormatMessage(s, MessageText(s, MessageId::kInvalidDrive), letter));
  }
  char folder[kWorkBuffer];
  bool joined = JoinEntryPath(run, "", folder, sizeof folder);
  size_t inside = std::strlen(folder);
  if (!joined || std::strncmp(work, folder, inside) != 0)
    FatalError(s, FormatMessage(s, kPathTooLongText, s.report.displayName));
  HeldFolders& held = run.folders;
  if (held.count == 0) OpenUnzipFolder(run, work, inside);
  // The same bytes may name other folders in the other encoding.
  if (run.verifiedFolder[0] == '\0') {
    run.behind.Settle();
    held.CloseFrom(1);
    held.path[0] = '\0';
  }
  // The levels below the unzip folder: those held already are kept, the
  // rest opened (or made) one inside the other.
  char* const rel = work + inside;
  char* end = directoryEntry ? rel + std::strlen(rel) : const_cast<char*>(LastComponent(work));
  if (end < rel) end = rel;
  int depth = 1;
  const char* known = held.path;
  char* p = rel;
  while (p < end) {
    char* cut = p;
    while (cut < end && *cut != '\0' && !IsSeparator(*cut)) ++cut;
    size_t length = static_cast<size_t>(cut - p);
    if (length > 0) {
      // Still on the held chain?
      bool same = depth < held.count && std::strncmp(known, p, length) == 0 &&
                  (known[length] == '\0' || IsSeparator(known[length]));
      if (same) {
        known += length;
        if (*known != '\0') ++known;
      } else {
        held.CloseFrom(depth);
        if (depth >= kMaxFolderLevels) FatalError(s, FormatMessage(s, kPathTooLongText, s.report.displayName));
        char name[kWorkBuffer];
        std::memcpy(name, p, length);
        name[length] = '\0';
        Platform::Kind kind = Platform::Kind::kUnknown;
        // A file the thread behind is still to name there may be this level.
        run.behind.SettleBefore(held.Leaf(), name);
        FolderHandle next = s.platform.OpenFolderAt(held.Leaf(), name, true, &kind);
        if (next == kBadFolder) {
          *cut = '\0';
          if (kind == Platform::Kind::kUnknown) FatalError(s, FormatMessage(s, kCannotExamineText, work));
          if (kind == Platform::Kind::kNone)
            FatalError(s, FormatMessage(s, MessageText(s, MessageId::kCannotCreateFolder), work));
          FatalError(s, FormatMessage(s, kNotAFolderText, s.report.displayName, work));
        }
        held.levels[held.count++] = next;
        // kNone: made by this call.
        if (kind == Platform::Kind::kNone) run.behind.FolderMade(held, rel, static_cast<size_t>(cut - rel));
        known = "";
      }
      ++depth;
    }
    p = cut < end ? cut + 1 : cut;
  }
  held.CloseFrom(depth);
  // What the chain now holds, for the entries that follow.
  size_t checked = static_cast<size_t>(end - work);
  if (checked > inside && IsSeparator(work[checked - 1])) --checked;
  size_t below = checked > inside ? checked - inside : 0;
  std::memcpy(held.path, rel, below);
  held.path[below] = '\0';
  std::memcpy(run.verifiedFolder, work, checked);
  run.verifiedFolder[checked] = '\0';
  if (run.verifiedFolder[0] == '\0') std::strcpy(run.verifiedFolder, inside > 0 ? folder : ".");
}

bool IsDriveValid(Sfx& s, const char* path) {
  char root[4] = {path[0], ':', '\\', '\0'};
  return s.platform.DriveKindOf(root) != DriveKind::kNone;
}

bool PathExists(Sfx& s, const char* path, bool* isFolder) { return s.platform.PathExists(path, isFolder); }

const char* LastComponent(const char* path) {
  size_t length = std::strlen(path);
  for (size_t i = length; i > 1; --i)
    if (IsSeparator(path[i - 1])) return path + i;
  return path;
}

void AppendSeparator(char* path, size_t capacity) {
  size_t length = std::strlen(path);
  if (length > 0 && IsSeparator(path[length - 1])) return;
  if (length + 2 > capacity) return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

void StripTrailingSeparator(char* path) {
  size_t length = std::strlen(path);
  if (length > 2 && path[length - 1] == '\\' && path[length - 2] != '\\' && path[length - 2] != ':')
    path[length - 1] = '\0';
}

bool HasUnsupportedChars(Sfx& s, const char* path) {
  if (path == nullptr) return false;
  while (*path != '\0') {
    int length = s.platform.CharLength(path);
    if (length <= 1) {
      ++path;
      continue;
    }
    if (IsSeparator(path[0]) || IsSeparator(path[1])) return true;
    // Never past the terminator, whatever length the system reports.
    for (int i = 0; i < length && *path != '\0'; ++i) ++path;
  }
  return false;
}

bool DefaultUnzipFolder(Sfx& s, char* folder) {
  char candidate[kPathBuffer] = {};
  bool found = FolderFromEnv(s, "TMP", candidate) || FolderFromEnv(s, "TEMP", candidate) ||
               FolderBelowSystem(s, candidate);
  // Systems without a system folder keep their temporary files in TMPDIR or /tmp.
  if (!found && !s.platform.HasDrives()) {
    found = FolderFromEnv(s, "TMPDIR", candidate);
    if (!found) {
      std::strcpy(candidate, "/tmp");
      found = true;
    }
  }
  if (!found) return false;
  StripTrailingSeparator(candidate);
  std::strcpy(folder, candidate);
  return true;
}

void InitialUnzipFolder(Sfx& s) {
  if (s.targetFolder[0] == '\0') {
    if (DefaultUnzipFolder(s, s.targetFolder) && !s.platform.HasDrives()) MakePrivateFolder(s);
  } else if (std::strcmp(s.targetFolder, ".") == 0) {
    char current[kPathBuffer] = {};
    uint32_t length = s.platform.CurrentFolder(current, kPathBuffer);
    if (length != 0 && length < kPathBuffer) std::strcpy(s.targetFolder, current);
  }
}

}  // namespace sfx
