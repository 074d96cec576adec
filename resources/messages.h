// The messages of the catalogue, one table: id, name, text. The generator
// stores the texts (resources/build); the program addresses them by name.
#pragma once

namespace sfx {

// Each user of the table passes its own X, which sees every row as id, name and text; the
// generator keeps only the texts and the enum keeps only the names. An unused row holds its slot
// with an empty text, one terminating byte in the catalogue, so that the ids after it stay where
// they are. Texts carrying %d, %s or %08lx are printf-style formats, so their placeholders must
// stay in step with the arguments wherever they are formatted.
#define SFX_MESSAGES(X) \
  X(0, kIncomplete, "This is an incomplete self-extractor;\nplease re-create the file and try again.") \
  X(1, kInsertDisk, "Please insert disk %d in drive %s.") \
  X(2, kUnused2, "") \
  X(3, kUnused3, "") \
  X(4, kWrongDisk, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number %d.") \
  X(5, kNoPassword, "No password specified") \
  X(6, kWrongPassword, "Incorrect password specified") \
  X(7, kNoAutoWord, "NOAUTO") \
  X(8, kSetup, "Setup") \
  X(9, kAutoWord, "AUTO") \
  X(10, kNeedsWin32, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT") \
  X(11, kAbortQuestion, "Abort unzip operation?") \
  X(12, kUnused12, "") \
  X(13, kAborted, "Unzip Aborted") \
  X(14, kUnused14, "") \
  X(15, kUnused15, "") \
  X(16, kOverwriteQuestion, "File %s already exists.  Overwrite file?") \
  X(17, kNoFolder, "No folder specified.") \
  X(18, kUnused18, "") \
  X(19, kUnused19, "") \
  X(20, kUnused20, "") \
  X(21, kUnzipped, "%d file(s) unzipped successfully") \
  X(22, kIntro, "To unzip all files in %s to the specified folder press the Unzip button.") \
  X(23, kUnused23, "") \
  X(24, kUnused24, "") \
  X(25, kUnused25, "") \
  X(26, kUnused26, "") \
  X(27, kArchiverNotFound, "Fennex is not installed on this system.\n\n" \
      "Fennex is the archiver of this product family: it creates, opens, tests and " \
      "extracts Zip files, including self-extracting ones. Ask the publisher of this " \
      "file for a copy, or unzip the file with any standard zip utility.") \
  X(28, kCannotCreate, "Can't create output file: %s") \
  X(29, kUnsupportedMethod, "Unsupported compression method") \
  X(30, kBadCrc, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error.") \
  X(31, kInvalidHeader, "Invalid ZIP header.  Possible cause: file transfer error.") \
  X(32, kCannotCreateFolder, "Could not create \"%s\" - unzip operation cancelled.") \
  X(33, kUnused33, "") \
  X(34, kUnzipping, "Unzipping %s") \
  X(35, kWriteError, "Error writing to %s.  Possible cause: disk full.") \
  X(36, kReadError, "Error reading %s.  Possible cause: bad disk or file transfer error.") \
  X(37, kIoError, "I/O error on file.  Possible cause: file transfer error.") \
  X(38, kHelp, "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the folder " \
      "specified in the \"Unzip To Folder\" field. This folder will be created if it does not " \
      "exist.\n\nYou can also unzip this file with a standard zip utility like Fennex or PKUNZIP.") \
  X(39, kDamaged, "Zip file is damaged, truncated, or has been changed since it was created.   If you " \
      "downloaded this file, try downloading again.") \
  X(40, kUnused40, "") \
  X(41, kUnused41, "") \
  X(42, kUnused42, "") \
  X(43, kAbout, "Fennex Self-Extractor 1.0\n\n" \
      "This self-extracting Zip file was made with sfxbuild, the Fennex self-extractor " \
      "builder.\n\nCopyright (c) 2026 the Fennex authors. All rights reserved.") \
  X(44, kUnused44, "") \
  X(45, kInvalidDrive, "Drive %s is not a valid drive, unzip operation cancelled.") \
  X(46, kUnused46, "") \
  X(47, kUnused47, "") \
  X(48, kUnzipToFolder, "Unzip to Folder:") \
  X(49, kTempVariable, "TEMP") \
  X(50, kNameTooLong, "Zip contains filenames longer than are allowed by\nWindows. Fennex Self-Extractor cannot " \
      "process this\nZip file.") \
  X(51, kThisFile, "this self-extractor file")

// Each name takes its row's id as its value. kMainTemplate follows the last row and so is 52, one
// past text 51, which lets the template be fetched like a text through the 53rd catalogue offset.
enum class MessageId : int {
#define SFX_MESSAGE_ID(id, name, text) name = id,
  SFX_MESSAGES(SFX_MESSAGE_ID)
#undef SFX_MESSAGE_ID
  kMainTemplate,  // the main dialog template, stored behind the texts
};

// Derived from the enum, so a new row raises it and resizes kMessageTexts with no other edit.
constexpr int kMessageCount = static_cast<int>(MessageId::kMainTemplate);  // texts 0..51

// The ids run 0, 1, 2, ... in table order, so a text's place in the table is its id.
namespace message_table {
// Only the ids, in row order, for the check below.
constexpr int kIds[] = {
#define SFX_MESSAGE_NUMBER(id, name, text) id,
    SFX_MESSAGES(SFX_MESSAGE_NUMBER)
#undef SFX_MESSAGE_NUMBER
};
// Each id must equal its position, and the array must hold exactly kMessageCount ids. With rows 0,
// 1, 3, kMessageCount would be 4, and the loop fails at position 2, where it finds 3.
constexpr bool InTableOrder() {
  for (int i = 0; i < kMessageCount; ++i)
    if (kIds[i] != i) return false;
  return static_cast<int>(sizeof kIds / sizeof kIds[0]) == kMessageCount;
}
// Evaluated at compile time, so a misnumbered row stops the build.
static_assert(InTableOrder(), "message ids must run 0, 1, 2, ... in table order");
}  // namespace message_table

}  // namespace sfx
