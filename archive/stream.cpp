// The file mode of the byte source and the output stage: chunked reads of the
// entry's data (decrypted as they arrive) and verified writes of full stages.

#include "archive/engine_internal.h"
#include "archive/engine_messages.h"
#include "codec/crc32.h"
#include "resources/catalogue.h"
#include "core/format_text.h"
#include "core/fatal.h"

namespace sfx {

Run::Run(Sfx& state) : s(state), memory(state) {
  s.source.input = s.inputBuffer;
  s.source.refill = this;
  s.source.bytesLeft = 0;
  s.output.stage = s.stageBuffer;
  s.output.memoryMode = false;
  s.output.sink = this;
  s.output.Reset();
  folders.behind = &behind;
}

Run::~Run() {
  s.output.stage = s.stageBuffer;
  // What was handed over is done first: the files the run checked take their
  // names, and the file of the entry that stopped is no longer written.
  behind.Stop();
  folders.behind = nullptr;
  if (directory != kBadFile) s.platform.Close(directory);
  // A half-written file is not left to pass for a whole one: a new file is
  // removed, and a replacement's temporary file goes, the old file kept.
  DiscardOutputFile(*this);
  s.source.refill = nullptr;
  s.source.bytesLeft = 0;
  s.output.sink = nullptr;
  s.output.Reset();
}

int32_t Run::Refill(ByteSource& source) {
  uint32_t& remaining = entry.compressedSize;
  if (remaining == 0) {
    source.bytesLeft = 0;
    return 0;
  }
  uint32_t want = remaining < kChunkSize ? remaining : kChunkSize;
  int32_t got = s.platform.Read(s.archiveFile, source.input, want);
  if (!s.spanned || got == -1) {
    if (got != static_cast<int32_t>(want)) ReportReadError(s, ReadStep::kRefill);
  } else if (got < static_cast<int32_t>(want)) {
    // The volume ends here. A partial chunk is handed out first and the next
    // refill reads on; nothing read is repeated on the new volume.
    NextVolume(s);
    if (got == 0) {
      got = s.platform.Read(s.archiveFile, source.input, want);
      if (got == -1) ReportReadError(s, ReadStep::kRefill);
    }
  }
  uint32_t count = static_cast<uint32_t>(got);
  remaining -= count;
  source.readPtr = source.input;
  if (entryAes) {
    if (!aes.Decrypt(source.input, count)) FatalError(s, FormatMessage(s, kCryptoFailedText, s.report.displayName));
  } else if (entryEncrypted) {
    DecryptBuffer(keys, source.input, count);
  }
  source.bytesLeft = got > 0 ? got - 1 : 0;
  return got;
}

void Run::FlushStage(OutputStage& stage) {
  CountEntryOutput(*this, static_cast<uint32_t>(stage.stagedCount));
  RunReport& report = s.report;
  report.bytesWritten += static_cast<uint32_t>(stage.stagedCount);
  if (report.bytesWritten - report.progressMark >= 65536u) {
    report.progressMark = report.bytesWritten;
    ShowProgress(s);
  }
  uint32_t count = static_cast<uint32_t>(stage.stagedCount);
  if (!behind.Active()) runningCrc = UpdateCrc(runningCrc, stage.stage, count);
  CheckWrite(s, WriteOutput(*this, stage.stage, count), stage.stagedCount);
  GatherOutput(*this);
}

void GatherOutput(Run& run) {
  OutputStage& stage = run.s.output;
  // Handed over, the next stage is gathered where the thread behind the run
  // takes it from: written without a copy.
  stage.stage = run.behind.Active() ? run.behind.WriteArea(kStageSize, run.s.report.displayName) : run.s.stageBuffer;
  stage.Reset();
}

int32_t WriteOutput(Run& run, const uint8_t* data, uint32_t count) {
  // A test checks what it decoded and keeps none of it.
  if (run.s.testOnly) return static_cast<int32_t>(count);
  // Handed over: a failure is reported when the run next settles, with this
  // entry's name.
  if (run.behind.Active()) {
    run.behind.Write(data, count, run.s.report.displayName);
    return static_cast<int32_t>(count);
  }
  return run.s.platform.Write(run.outputFile, data, count);
}

unsigned ProgressPercent(const Sfx& s) {
  uint32_t total = s.settings.totalSize;
  // A block without a total (or one the output outgrew) reads as complete.
  if (total == 0 || s.report.bytesWritten >= total) return 100;
  return static_cast<unsigned>(static_cast<uint64_t>(s.report.bytesWritten) * 100u / total);
}

void ShowProgress(Sfx& s) {
  if (s.progress == nullptr) return;
  if (s.meterShown) s.progress->SetMeterPosition(ProgressPercent(s));
  s.progress->RefreshProgress();
}

void CheckWrite(Sfx& s, int32_t result, int32_t count) {
  if (result == -1 || result != count) FatalError(s, FormatMessage(s, MessageText(s, MessageId::kWriteError), s.report.displayName));
  if (PumpMessages(s)) StopByUser(ABORT_FAILED);
}

bool PumpMessages(Sfx& s) {
  if (s.progress == nullptr) return false;
  // Asked to end from outside: no question, the run's clean-up does the rest.
  if (s.progress->StopRequested()) return true;
  if (!s.progress->DrainInput()) return false;
  if (s.behind != nullptr) s.behind->Settle();
  int answer = s.platform.ShowBox(s.mainWindow, MessageText(s, MessageId::kAbortQuestion), kProgramTitle,
                                  kBoxYesNo | kBoxQuestion | kBoxSecondDefault);
  return answer == kAnswerYes;
}

void ReportReadError(Sfx& s, ReadStep step) {
  char text[kMessageBuffer];
  FormatText(text, sizeof text, MessageText(s, MessageId::kReadError), s.modulePath);
  FatalError(s, FormatMessage(s, "%s <%d>", text, static_cast<int>(step)));
}

bool ReadAll(Sfx& s, void* buffer, uint32_t count) {
  return s.platform.Read(s.archiveFile, buffer, count) == static_cast<int32_t>(count);
}

void ReadExact(Sfx& s, uint32_t n, char* buffer) {
  if (!ReadAll(s, buffer, n)) ReportReadError(s, ReadStep::kName);
  buffer[n] = '\0';
}

void SkipForward(Sfx& s, uint32_t count) {
  if (s.spanned) {
    // Read through, so that what lies beyond the end of the volume is taken
    // from the next one, as the refill does.
    bool fresh = false;
    while (count > 0) {
      uint32_t want = count < kChunkSize ? count : kChunkSize;
      int32_t got = s.platform.Read(s.archiveFile, s.inputBuffer, want);
      if (got < 0 || (got == 0 && fresh)) ReportReadError(s, ReadStep::kSkipNextVolume);
      count -= static_cast<uint32_t>(got);
      fresh = static_cast<uint32_t>(got) < want;
      if (fresh) NextVolume(s);
    }
    return;
  }
  // A seek past the end shows up as a short read of the next record.
  if (count > 0 && s.platform.Seek(s.archiveFile, count, kSeekCurrent) == -1) ReportReadError(s, ReadStep::kSkip);
}

void CountEntryOutput(Run& run, uint32_t n) {
  Sfx& s = run.s;
  const uint32_t declared = run.entry.uncompressedSize;
  if (n > declared - run.entryOutput)
    EntryFault(run, FormatMessage(s, kEntryTooLongText, s.report.displayName, static_cast<unsigned long>(declared)));
  run.entryOutput += n;
}

}  // namespace sfx
