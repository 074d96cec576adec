#include "startup/program.h"

#include <cstring>

#include "resources/catalogue.h"
#include "startup/scripted.h"

namespace sfx {

namespace {


// Cuts a path at its last separator and makes the rest the current folder.
void EnterProgramFolder(Sfx& s) {
  char path[512] = {};
  if (s.platform.ModulePath(path, sizeof path) == 0) return;
  char* cut = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  if (cut == nullptr) return;
  if (cut == path) cut[1] = '\0';  // the root itself
  else *cut = '\0';
  s.platform.SetCurrentFolder(path);
}

void LoadModulePath(Sfx& s) {
  if (s.platform.ModulePath(s.modulePath, kPathBuffer) == 0) s.modulePath[0] = '\0';
  s.modulePath[kPathBuffer - 1] = '\0';
  s.platform.LongName(s.modulePath, kPathBuffer);
}

int ShowPrompt(Sfx& s) {
  const char* caption = kProgramTitle;
  if ((s.settings.flags & SFXF_TITLE) && s.title[0] != '\0') caption = s.title;
  unsigned type = kBoxBlocksAllWindows;
  if (s.settings.flags & SFXF_PROMPT_YESNO)
    type |= (s.settings.flags & SFXF_PROMPT_OKCANCEL) ? kBoxOkCancel : kBoxYesNo;
  return s.platform.ShowBox(nullptr, s.pendingPrompt, caption, type);
}

}  // namespace

const char* ArgumentText(const char* commandLine) {
  if (commandLine == nullptr || *commandLine == '\0') return "";
  char terminator = commandLine[0] == '"' ? '"' : ' ';
  const char* p = commandLine + 1;
  while (*p != '\0' && *p != terminator) ++p;
  if (*p == terminator) ++p;
  return p;
}

void ParseCommandLine(Sfx& s, char* text) {
  const char* noauto = MessageText(s, MessageId::kNoAutoWord);
  const char* autoWord = MessageText(s, MessageId::kAutoWord);
  char* p = text;
  while (*p != '\0' && *p != '-' && *p != '/') ++p;
  if (*p == '\0') return;
  ++p;
  if (std::strlen(p) < 4) return;
  for (char* q = p; *q != '\0' && *q != ' '; ++q) *q = static_cast<char>(*q & ~0x20);
  if (std::strncmp(p, noauto, std::strlen(noauto)) == 0) {
    s.autoMode = false;
    return;
  }
  size_t autoLength = std::strlen(autoWord);
  if (std::strncmp(p, autoWord, autoLength) != 0) return;
  s.autoMode = true;
  p += autoLength;
  while (*p == ' ') ++p;
  if (*p == '\0') return;
  bool quoted = false;
  if (*p == '"') {
    quoted = true;
    ++p;
  }
  size_t length = std::strlen(p);
  if (quoted) {
    const char* quote = std::strchr(p, '"');
    if (quote != nullptr) length = static_cast<size_t>(quote - p);
  }
  if (length >= kPathBuffer) {
    p[length] = '\0';
    FatalError(s, FormatMessage(s, kFolderTooLongText, static_cast<int>(kPathBuffer - 1), p));
  }
  std::memcpy(s.targetFolder, p, length);
  s.targetFolder[length] = '\0';
}

void CleanUp(Sfx& s) {
  Platform& p = s.platform;
  if (s.inflateWindow) p.Free(s.inflateWindow);
  if (s.inputBuffer) p.Free(s.inputBuffer);
  if (s.stageBuffer) p.Free(s.stageBuffer);
  s.inflateWindow = s.inputBuffer = s.stageBuffer = nullptr;
  if (s.archiveFile != kBadFile) p.Close(s.archiveFile);
  s.archiveFile = kBadFile;
  if (s.catalogue) p.Free(s.catalogue);
  s.catalogue = nullptr;
  if (s.pendingPrompt) p.Free(s.pendingPrompt);
  s.pendingPrompt = nullptr;
  if (s.password) p.Free(s.password);
  s.password = nullptr;
  // The private folder made as the default goes again if nothing went in.
  if (s.privateFolder[0] != '\0') p.Remove(s.privateFolder);
  s.privateFolder[0] = '\0';
}

int RunProgram(Sfx& s, const char* commandLine, FrontEnd* frontEnd) {
  Platform& p = s.platform;
  const SystemFacts facts = p.Facts();
  if (facts.dialogFont) s.useDialogFont = true;
  EnterProgramFolder(s);
  LoadModulePath(s);

  // The argument text is edited in place by the command-line reader.
  char arguments[1024];
  std::strncpy(arguments, ArgumentText(commandLine), sizeof arguments - 1);
  arguments[sizeof arguments - 1] = '\0';

  // -quiet and -test are known before anything can show a box.
  ScriptedOptions scripted;
  const bool scriptedRun = ReadScriptedOptions(arguments, scripted);
  s.quiet = scripted.quiet;
  s.testOnly = scripted.test;
  // -test -quiet shows nothing at all: the exit code tells.
  QuietOutput quietOutput(s, s.quiet && s.testOnly);
  if (s.quiet) p.SetBoxSink(&quietOutput);

  int exitCode = kExitDone;
  try {
    SetUpArchive(s);
    if (!CheckEntryPoint(s)) {
      p.ShowBox(s.mainWindow, MessageText(s, MessageId::kDamaged), kProgramTitle, kBoxError);
      exitCode = kExitFailed;
    } else if (scriptedRun ? scripted.info : std::strstr(arguments, "-info") != nullptr) {
      // A scripted run takes -info only as an option: a folder named my-info
      // must not turn an unattended run into one that unzips nothing.
      p.ShowBox(nullptr, s.info, kProgramTitle, kBoxOk);
    } else if (facts.limitedApi) {
      p.ShowBox(nullptr, MessageText(s, MessageId::kNeedsWin32), kProgramTitle, kBoxOk);
      exitCode = kExitFailed;
    } else if (s.settings.complete == 0) {
      p.ShowBox(s.mainWindow, MessageText(s, MessageId::kIncomplete), kProgramTitle, kBoxError);
      exitCode = kExitFailed;
    } else {
      s.browseAvailable = !facts.oldShell;
      s.overwriteAll = (s.settings.flags & SFXF_OVERWRITE) != 0;
      s.passwordWanted = (s.settings.flags & SFXF_PASSWORD) != 0;
      bool goOn = true;
      if (s.pendingPrompt != nullptr && s.quiet) {
        // Nobody can answer: the builder's SFXF_AUTO stands for the Yes.
        if (!(s.settings.flags & SFXF_AUTO)) FatalError(s, FormatMessage(s, kQuestionNotAllowedText, s.pendingPrompt));
        quietOutput.Note(FormatMessage(s, kQuestionAnsweredText, s.pendingPrompt));
        p.Free(s.pendingPrompt);
        s.pendingPrompt = nullptr;
      } else if (s.pendingPrompt != nullptr) {
        int answer = ShowPrompt(s);
        if (answer == kAnswerNo || answer == kAnswerCancel) {
          exitCode = kExitStopped;
          goOn = false;
        } else {
          p.Free(s.pendingPrompt);
          s.pendingPrompt = nullptr;
        }
      }
      if (goOn && scriptedRun) {
        if (scripted.fault[0] != '\0') FatalError(s, scripted.fault);
        if (scripted.folderGiven && !s.testOnly) std::strcpy(s.targetFolder, scripted.folder);
        if (scripted.passwordFile[0] != '\0') {
          LoadPasswordFile(s, scripted.passwordFile);
          s.passwordWanted = false;  // the password is there: no prompt
        }
        if (s.quiet) {
          exitCode = RunUnattended(s, quietOutput, frontEnd);
        } else if (frontEnd != nullptr) {
          // -test alone: the dialog starts the test by itself.
          s.autoMode = true;
          exitCode = frontEnd->RunMainDialog(s);
        }
      } else if (goOn) {
        if (s.settings.flags & SFXF_AUTO) s.autoMode = true;
        ParseCommandLine(s, arguments);
        if (frontEnd != nullptr) exitCode = frontEnd->RunMainDialog(s);
      }
    }
  } catch (const AbortRun& abort) {
    // The start-up scope: the message has been shown; the program ends.
    exitCode = ExitCodeFor(abort);
  }
  // Scripted runs end 0 or 2: nobody stopped them but a signal (Linux).
  if ((s.quiet || s.testOnly) && exitCode == kExitStopped && !(frontEnd != nullptr && frontEnd->StopRequested()))
    exitCode = kExitFailed;
  if (s.quiet) {
    if (exitCode != kExitDone) quietOutput.Note("Unzip failed.");
    quietOutput.Finish(scripted.folderGiven ? scripted.folder : nullptr);
    p.SetBoxSink(nullptr);
  }
  CleanUp(s);
  return exitCode;
}

}  // namespace sfx
