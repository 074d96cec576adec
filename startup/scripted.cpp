/*
 * Reads the options of a scripted run, answers the boxes of a quiet run, keeps their text for a
 * log, loads a password file and runs one unattended extraction or test. ReadScriptedOptions fills
 * ScriptedOptions from the argument text. QuietOutput, once installed as the box sink, answers
 * each box with SafeAnswer and writes its text to standard error, or else to an in-memory log that
 * Finish writes out at the end. RunUnattended points s.progress at a SilentProgress only while
 * ExtractRun runs, then clears it.
 */
#include "startup/scripted.h"

#include <cstring>
#include <initializer_list>

#include "archive/engine.h"
#include "core/fatal.h"
#include "core/format_text.h"
#include "resources/catalogue.h"
#include "startup/program.h"
#include "ui/main_dialog.h"
#include "ui/password.h"

namespace sfx {

namespace {

// Only p is folded to lower case, so word must be lower case; the lengths must match, so "QUIET"
// matches "quiet" but "quietly" does not.
bool SameWord(const char* p, size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Only a space or the end stops a word; a tab stays inside it.
size_t WordLength(const char* p) {
  size_t n = 0;
  while (p[n] != '\0' && p[n] != ' ') ++n;
  return n;
}

// A value in double quotes (to the next quote) or to the next space. False
// when it does not fit capacity.
bool TakeValue(const char*& p, char* out, size_t capacity, bool toEnd) {
  // A quoted value with no closing quote runs to the end of the text; otherwise p is left just
  // behind the closing quote. Without quotes and with toEnd, "C:\out  " gives "C:\out" and p moves
  // to the end. On false, out is left unwritten.
  size_t length;
  const char* start = p;
  if (*p == '"') {
    start = ++p;
    const char* quote = std::strchr(p, '"');
    length = quote != nullptr ? static_cast<size_t>(quote - p) : std::strlen(p);
    p = quote != nullptr ? quote + 1 : p + length;
  } else if (toEnd) {
    length = std::strlen(p);
    while (length > 0 && p[length - 1] == ' ') --length;  // trailing blanks name nothing
    p += std::strlen(p);
  } else {
    length = WordLength(p);
    p += length;
  }
  if (length >= capacity) return false;
  std::memcpy(out, start, length);
  out[length] = '\0';
  return true;
}

// Only the first fault is kept; later ones are dropped.
void SetFault(ScriptedOptions& o, const char* format, const char* value) {
  if (o.fault[0] == '\0') FormatText(o.fault, sizeof o.fault, format, value);
}

// The run's progress goes nowhere; a signal still stops it.
class SilentProgress final : public RunProgress {
 public:
  // StopRequested latches stopped_, so RunUnattended can tell a stop by a signal from any other
  // failed run.
  explicit SilentProgress(FrontEnd* frontEnd) : frontEnd_(frontEnd) {}
  void ShowStatus(const char*) override {}
  void SetMeterPosition(unsigned) override {}
  void RefreshProgress() override {}
  bool DrainInput() override { return false; }
  bool StopRequested() override {
    if (frontEnd_ == nullptr || !frontEnd_->StopRequested()) return false;
    stopped_ = true;
    return true;
  }
  void SetBusy(bool) override {}
  bool Stopped() const { return stopped_; }

 private:
  FrontEnd* frontEnd_;
  bool stopped_ = false;
};

}  // namespace

// o is reset first, so a false result leaves every field at its default. A fault still returns
// true: the run is scripted, and the fault is shown once the output is in place.
bool ReadScriptedOptions(const char* arguments, ScriptedOptions& o) {
  o = ScriptedOptions();
  const char* p = arguments;
  while (*p != '\0' && *p != '-' && *p != '/') ++p;
  if (*p == '\0') return false;
  ++p;
  size_t length = WordLength(p);
  if (SameWord(p, length, "quiet")) o.quiet = true;
  else if (SameWord(p, length, "test")) o.test = true;
  else return false;
  p += length;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') return true;
    // Only '-' starts the options behind the first: a folder may begin with '/'.
    if (*p != '-') break;
    length = WordLength(p + 1);
    if (SameWord(p + 1, length, "quiet")) {
      o.quiet = true;
    } else if (SameWord(p + 1, length, "test")) {
      o.test = true;
    } else if (length == 4 && std::strncmp(p + 1, "info", 4) == 0) {
      o.info = true;  // lower case only, as everywhere
    } else if (SameWord(p + 1, length, "password-file")) {
      // "-password-file" is followed by a separate value; the loop goes on at the next option.
      p += 1 + length;
      while (*p == ' ') ++p;
      if (*p == '\0') {
        SetFault(o, "%s", kPasswordFileMissingText);
        return true;
      }
      const char* at = p;
      // An empty value, such as "", counts as an unreadable file.
      if (!TakeValue(p, o.passwordFile, sizeof o.passwordFile, false) || o.passwordFile[0] == '\0') {
        o.passwordFile[0] = '\0';
        SetFault(o, kPasswordFileUnreadableText, at);
        return true;
      }
      continue;
    } else {
      char word[64] = {};
      // The copy starts at the '-' and stops at 63 bytes, so word stays terminated; "-x" copies
      // the two bytes "-x".
      std::memcpy(word, p, length + 1 < sizeof word ? length + 1 : sizeof word - 1);
      SetFault(o, kUnknownOptionText, word);
      return true;
    }
    p += 1 + length;
  }
  // Whatever follows the options, to the end of the line, is the folder.
  const char* at = p;
  if (!TakeValue(p, o.folder, sizeof o.folder, true)) {
    o.folder[0] = '\0';
    char text[kMessageBuffer];
    FormatText(text, sizeof text, kFolderTooLongText, static_cast<int>(kPathBuffer - 1), at);
    SetFault(o, "%s", text);
    return true;
  }
  // A folder given as "" counts as no folder.
  o.folderGiven = o.folder[0] != '\0';
  return true;
}

int QuietOutput::SafeAnswer(unsigned type) {
  // Only the button bits decide; an OK-only box, or any other set, gets Ok.
  switch (type & kBoxButtons) {
    case kBoxOkCancel: return kAnswerCancel;
    case kBoxAbortRetryIgnore: return kAnswerAbort;
    case kBoxYesNoCancel:
    case kBoxYesNo: return kAnswerNo;
    default: return kAnswerOk;
  }
}

int QuietOutput::TakeBox(const char* text, const char*, unsigned type) {
  // The answer is worked out before the silent check, so a silent run still answers every box.
  const int answer = SafeAnswer(type);
  if (silent_) return answer;
  const char* said = nullptr;
  switch (answer) {
    case kAnswerCancel: said = "Cancel"; break;
    case kAnswerAbort: said = "Abort"; break;
    case kAnswerNo: said = "No"; break;
    default: break;
  }
  char line[kPromptBuffer + kMessageBuffer];
  if (said != nullptr) FormatText(line, sizeof line, "%s\n(unattended run: answered %s)", text, said);
  else FormatText(line, sizeof line, "%s", text);
  // The log holds a line only where no standard error takes it.
  if (!s_.platform.WriteDiagnostic(line)) Append(line);
  return answer;
}

void QuietOutput::Note(const char* text) {
  // An empty diagnostic write decides where a note goes: when it succeeds the note is dropped,
  // since notes are meant for the log only.
  if (!silent_ && !s_.platform.WriteDiagnostic("")) Append(text);
}

void QuietOutput::Append(const char* text) {
  const char* lineEnd = s_.platform.HasDrives() ? "\r\n" : "\n";
  const size_t endLength = std::strlen(lineEnd);
  constexpr char kCutNote[] = "(further messages left out)";
  // Room is kept for the note that says the log was cut.
  const size_t room = kLogCapacity - 1 - (sizeof kCutNote + endLength);
  for (const char* p = text;; ++p) {
    // Once the log has been cut, each later call adds nothing.
    if (cut_) return;
    const bool end = *p == '\0';
    const size_t need = end || *p == '\n' ? endLength : 1;
    if (used_ + need > room) {
      cut_ = true;
      std::memcpy(log_ + used_, kCutNote, sizeof kCutNote - 1);
      used_ += sizeof kCutNote - 1;
      std::memcpy(log_ + used_, lineEnd, endLength);
      used_ += endLength;
      return;
    }
    // Each '\n', and the end of each text, becomes the platform's line end.
    if (end || *p == '\n') {
      std::memcpy(log_ + used_, lineEnd, endLength);
      used_ += endLength;
      if (end) return;
      continue;
    }
    // Names from the archive may hold control characters.
    const auto c = static_cast<unsigned char>(*p);
    log_[used_++] = c < 0x20 && c != '\t' ? '?' : *p;
  }
}

bool QuietOutput::WriteLogInto(const char* folder, const char* name) {
  Platform& p = s_.platform;
  // An empty folder means the current folder.
  FolderHandle base = p.OpenFolder(folder[0] != '\0' ? folder : ".");
  if (base == kBadFolder) return false;
  bool done = false;
  char temporary[16];
  FileId id;
  FileHandle file = kBadFile;
  // Up to 16 different temporary names are tried before giving up.
  for (unsigned attempt = 0; attempt < 16 && file == kBadFile; ++attempt) {
    FormatText(temporary, sizeof temporary, "~sfx%04x.tmp", (attempt * 0x9E3u + 0x4C0u) & 0xFFFFu);
    file = p.CreateAt(base, temporary, &id);
  }
  if (file != kBadFile) {
    const bool written = p.Write(file, log_, static_cast<uint32_t>(used_)) == static_cast<int32_t>(used_);
    const bool closed = p.Close(file);
    // The log of an earlier run under the same name is replaced, never written through.
    done = written && closed && p.RenameAt(base, temporary, name, id, true);
    // Any failure, in the write, the close or the rename, removes the temporary file.
    if (!done) p.RemoveAt(base, temporary, id);
  }
  p.CloseFolder(base);
  return done;
}

bool QuietOutput::Finish(const char* folder) {
  // Nothing is written when silent, or when a standard error took the messages.
  if (silent_ || s_.platform.WriteDiagnostic("")) return true;
  // <program>.log: the program's name without its extension.
  char name[kPathBuffer] = {};
  const char* base = LastComponent(s_.modulePath);
  size_t length = std::strlen(base);
  const char* dot = std::strrchr(base, '.');
  // A dot at the start counts as part of the name; "setup.exe" gives "setup.log", while ".x" gives
  // ".x.log".
  if (dot != nullptr && dot != base) length = static_cast<size_t>(dot - base);
  if (length == 0 || length + 5 > sizeof name) {
    std::strcpy(name, "setup.log");
  } else {
    std::memcpy(name, base, length);
    std::strcpy(name + length, ".log");
  }
  // The parent of the unzip folder: the folder cut at its last separator
  // (a trailing one does not count); a root keeps its separator.
  char parent[kPathBuffer] = {};
  std::strcpy(parent, folder != nullptr && folder[0] != '\0' ? folder : s_.targetFolder);
  size_t end = std::strlen(parent);
  while (end > 1 && (parent[end - 1] == '\\' || parent[end - 1] == '/')) parent[--end] = '\0';
  if (parent[0] != '\0') {
    char* cut = nullptr;
    for (char* q = parent; *q != '\0'; ++q)
      if (*q == '\\' || *q == '/') cut = q;
    // "C:\out\pkg" gives "C:\out", "C:\pkg" gives "C:\", "/pkg" gives "/", and a bare "pkg" gives
    // an empty string, which WriteLogInto takes as the current folder.
    if (cut == nullptr) parent[0] = '\0';  // a name in the current folder
    else if (cut == parent || cut[-1] == ':') cut[1] = '\0';
    else *cut = '\0';
    if (WriteLogInto(parent, name)) return true;
  }
  char temp[kPathBuffer] = {};
  for (const char* variable : {"TMP", "TEMP"}) {
    uint32_t got = s_.platform.GetEnv(variable, temp, sizeof temp);
    // A result as large as the buffer means the value was cut, so that variable is skipped.
    if (got != 0 && got < sizeof temp && WriteLogInto(temp, name)) return true;
  }
  // /tmp is tried only on systems without drive letters.
  if (!s_.platform.HasDrives() && WriteLogInto("/tmp", name)) return true;
  return false;
}

void LoadPasswordFile(Sfx& s, const char* path) {
  Platform& p = s.platform;
  FileHandle file = p.Open(path, OpenMode::kEntryCheck);
  if (file == kBadFile) FatalError(s, FormatMessage(s, kPasswordFileUnreadableText, path));
  // One byte more than a password holds tells one that would be cut.
  constexpr size_t kRead = kPasswordMaxChars + 2;
  char text[kRead + 1] = {};
  size_t have = 0;
  bool failed = false;
  while (have < kRead) {
    int32_t got = p.Read(file, text + have, static_cast<uint32_t>(kRead - have));
    if (got < 0) failed = true;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  p.Close(file);
  if (failed) FatalError(s, FormatMessage(s, kPasswordFileUnreadableText, path));
  size_t length = 0;
  while (length < have && text[length] != '\n' && text[length] != '\0') ++length;
  // A zero byte inside the first line makes the file unreadable.
  if (length < have && text[length] == '\0') FatalError(s, FormatMessage(s, kPasswordFileUnreadableText, path));
  if (length > 0 && text[length - 1] == '\r') --length;
  if (length > kPasswordMaxChars)
    FatalError(s, FormatMessage(s, kPasswordFileTooLongText, static_cast<int>(kPasswordMaxChars)));
  if (length == 0) FatalError(s, FormatMessage(s, kPasswordFileEmptyText, path));
  text[length] = '\0';
  const bool stored = StorePassword(s, text);
  // The copy on the stack is wiped whether or not storing it worked.
  std::memset(text, 0, sizeof text);
  if (!stored) FatalError(s, kNoMemoryText);
}

int RunUnattended(Sfx& s, QuietOutput& output, FrontEnd* frontEnd) {
  // Nobody can type a password: the run ends before anything is made.
  if (s.passwordWanted && s.password == nullptr) FatalError(s, MessageText(s, MessageId::kNoPassword));
  // Only a real unzip needs a folder; -test writes nothing.
  if (!s.testOnly) {
    InitialUnzipFolder(s);
    if (s.targetFolder[0] == '\0') FatalError(s, MessageText(s, MessageId::kNoFolder));
    if (HasUnsupportedChars(s, s.targetFolder)) FatalError(s, kUnsupportedFolderText);
  }

  SilentProgress progress(frontEnd);
  s.progress = &progress;
  RunReport& report = s.report;
  // The counters are reset so the outcome below counts this run alone.
  report.bytesWritten = report.progressMark = report.filesDone = 0;
  report.stoppedByUser = false;
  const int result = ExtractRun(s);
  s.progress = nullptr;
  if (result != 0) {
    // Only a signal stops a quiet run; a question it answered ends it as failed.
    if (progress.Stopped()) return kExitStopped;
    if (s.testOnly)
      output.Note(report.displayName[0] != '\0' ? FormatMessage(s, kTestFailedAtText, report.displayName)
                                                : kTestFailedText);
    return kExitFailed;
  }
  const int files = static_cast<int>(report.filesDone);
  if (s.testOnly) {
    output.Note(FormatMessage(s, kTestedText, files));
    return kExitDone;
  }
  if (s.privateFolder[0] != '\0' && std::strcmp(s.targetFolder, s.privateFolder) == 0) {
    // Where the files went is the one thing worth saying after a good run.
    s.platform.ShowBox(nullptr, FormatMessage(s, kUnzippedToText, s.targetFolder), kProgramTitle, kBoxOk);
    // Clearing privateFolder keeps CleanUp from removing the folder the files went into.
    s.privateFolder[0] = '\0';
  }
  output.Note(FormatMessage(s, MessageText(s, MessageId::kUnzipped), files));
  return kExitDone;
}

}  // namespace sfx
