// Disk sets: an archive spread over removable disks, one volume file on each,
// the disks told apart by their volume labels ("PKBACK# 003").
#include <cstring>

#include "archive/engine_internal.h"
#include "resources/catalogue.h"
#include "core/fatal.h"

namespace sfx {

namespace {

constexpr char kLabelPrefix[] = "PKBACK#";
constexpr size_t kLabelPrefixLength = sizeof kLabelPrefix - 1;
constexpr uint32_t kLabelBuffer = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The OK/Cancel question of the disk prompts; true for OK.
bool AskOkCancel(Sfx& s, const char* text) {
  return s.platform.ShowBox(s.mainWindow, text, kProgramTitle, kBoxOkCancel) == kAnswerOk;
}

// Abort/Retry/Ignore until a label can be read; Ignore takes the disk as wanted.
uint16_t AskForLabelledDisk(Sfx& s, const char* drive, uint16_t wanted) {
  uint16_t disk = ReadDiskNumber(s, drive);
  while (disk == kNoDisk) {
    int answer = s.platform.ShowBox(s.mainWindow, FormatMessage(s, MessageText(s, MessageId::kWrongDisk), wanted), kProgramTitle,
                                    kBoxAbortRetryIgnore | kBoxQuestion);
    if (answer == kAnswerAbort) StopByUser(ABORT_FAILED);
    disk = answer == kAnswerIgnore ? wanted : ReadDiskNumber(s, drive);
  }
  return disk;
}

// True when the extension starting at ext has lower-case letters only: the
// volume extension is then written the same way, for case-sensitive systems.
bool LowerCaseExtension(const char* ext) {
  bool lower = false;
  for (; *ext != '\0'; ++ext) {
    if (*ext >= 'A' && *ext <= 'Z') return false;
    if (*ext >= 'a' && *ext <= 'z') lower = true;
  }
  return lower;
}

}  // namespace

uint16_t DiskNumberOfLabel(const char* label) {
  if (std::strncmp(label, kLabelPrefix, kLabelPrefixLength) != 0) return kNoDisk;
  const char* p = label;
  while (*p != '\0' && *p != '.' && *p != ' ') ++p;
  if (*p == '\0') return kNoDisk;
  while (*p != '\0' && !IsDigit(*p)) ++p;
  // A separator with no number behind it names no disk.
  if (*p == '\0') return kNoDisk;
  uint16_t value = 0;
  for (; IsDigit(*p); ++p) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*p - '0'));
  return value;
}

uint16_t ReadDiskNumber(Sfx& s, const char* drive) {
  char label[kLabelBuffer + 1] = {};
  if (!s.platform.VolumeLabel(drive, label, kLabelBuffer)) return kNoDisk;
  label[kLabelBuffer] = '\0';
  return DiskNumberOfLabel(label);
}

void ComposeVolumeName(const Sfx& s, bool exe, char* out, size_t capacity) {
  size_t length = std::strlen(s.modulePath);
  // Only the last component's '.' starts an extension; without one the
  // extension is appended.
  size_t dot = length;
  for (size_t i = length; i > 0; --i) {
    char c = s.modulePath[i - 1];
    if (IsSeparator(c)) break;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  bool lower = dot < length && LowerCaseExtension(s.modulePath + dot + 1);
  const char* ext = exe ? (lower ? ".exe" : ".EXE") : (lower ? ".zip" : ".ZIP");
  if (dot + std::strlen(ext) + 1 > capacity) {
    if (capacity > 0) out[0] = '\0';  // opens nothing, so the volume is reported
    return;
  }
  std::memcpy(out, s.modulePath, dot);
  std::strcpy(out + dot, ext);
}

void OpenVolume(Sfx& s, uint16_t wanted, bool exe) {
  Platform& p = s.platform;
  // Closed first, so that the disk can be changed.
  if (s.archiveFile != kBadFile) {
    p.Close(s.archiveFile);
    s.archiveFile = kBadFile;
  }
  const char drive[3] = {s.modulePath[0], ':', '\0'};
  for (;;) {
    uint16_t disk = AskForLabelledDisk(s, drive, wanted);
    s.currentDisk = disk;
    if (disk == wanted) break;
    if (!AskOkCancel(s, FormatMessage(s, MessageText(s, MessageId::kInsertDisk), wanted, drive))) StopByUser(ABORT_FAILED);
  }
  char volumeName[kPathBuffer + 4];
  ComposeVolumeName(s, exe, volumeName, sizeof volumeName);
  s.archiveFile = p.Open(volumeName, OpenMode::kArchive);
  if (s.archiveFile == kBadFile) HeaderCorrupt(s);
}

void NextVolume(Sfx& s) {
  // A disk change may ask the user: everything before it is done first.
  if (s.behind != nullptr) s.behind->Settle();
  OpenVolume(s, static_cast<uint16_t>(s.currentDisk + 1), s.exeVolumes);
}

}  // namespace sfx
