// Texts of the engine that the message catalogue does not hold.
#pragma once

namespace sfx {

// %s: the entry name as stored.
constexpr char kNameOutsideText[] =
    "The entry \"%s\" points outside the unzip folder - unzip operation cancelled.";
constexpr char kDeviceNameText[] =
    "The entry \"%s\" names a device or holds a ':' - unzip operation cancelled.";
constexpr char kForbiddenNameText[] =
    "The entry \"%s\" holds a character that names cannot hold here - unzip operation cancelled.";
constexpr char kPathTooLongText[] =
    "The output path for \"%s\" is too long - unzip operation cancelled.";
constexpr char kDescriptorOnlyText[] =
    "The entry \"%s\" keeps its sizes only in a data descriptor, which this self-extractor "
    "cannot read.  Possible cause: the archive was not made by the builder.";
// The archive lies about an entry: %s is the entry name (as the central
// directory has it where there is one).
constexpr char kEntryMismatchText[] =
    "ZIP damaged: file %s: its local header does not match the central directory.  Possible cause: "
    "file transfer error.";
constexpr char kEntryUnlistedText[] =
    "ZIP damaged: file %s is not listed in the central directory.  Possible cause: file transfer error.";
constexpr char kEntryDataText[] =
    "ZIP damaged: file %s: its compressed data is invalid.  Possible cause: file transfer error.";
constexpr char kEntryTooLongText[] =
    "ZIP damaged: file %s: longer than its declared size of %lu bytes.  Possible cause: file transfer error.";
// An AES entry whose authentication code differs: changed, damaged, or a
// wrong password that passed the 2-byte check by chance.
constexpr char kEntryAuthText[] =
    "ZIP damaged: file %s: its encrypted data fails the authentication check (altered or damaged, or "
    "a wrong password).  Possible cause: file transfer error.";
constexpr char kCryptoFailedText[] =
    "The system's cryptography failed while decrypting %s - unzip operation cancelled.";
constexpr char kEntryTooShortText[] =
    "ZIP damaged: file %s: size %lu (should be %lu).  Possible cause: file transfer error.";
constexpr char kEntryCountText[] =
    "ZIP damaged: the central directory lists %lu entries, the archive holds %lu.  Possible cause: file "
    "transfer error.";
// A self-extractor that does not record where its end record lies, and none
// near the end of the file: nothing says the file is damaged.
constexpr char kDirectoryNotFoundText[] =
    "The archive's central directory could not be found: this self-extractor does not record where it "
    "lies, and it is not within the last 64 KiB of the file.  Nothing was unzipped.";
constexpr char kSetMismatchText[] =
    "ZIP damaged: the entries on the disks do not match the central directory.  Possible cause: file "
    "transfer error.";
constexpr char kNameNulText[] =
    "The entry \"%s\" has a NUL byte in its name - unzip operation cancelled.";
// %s: the entry name as stored, then the folder level.
constexpr char kNotAFolderText[] =
    "The entry \"%s\" cannot be unzipped: \"%s\" is a link, a file or a special file, not a "
    "folder - unzip operation cancelled.";
// %s: the output path. Asked instead of the usual question when the name is
// a link (dangling or not) or a special file: only the name is replaced.
constexpr char kReplaceOtherText[] =
    "%s already exists as a link or a special file.  Replace it with the file from the archive "
    "(what it points to is left as it is)?";
constexpr char kReplaceFailedText[] =
    "Could not replace %s; the existing file is left as it was - unzip operation cancelled.";
constexpr char kCannotExamineText[] = "Could not examine \"%s\" - unzip operation cancelled.";
constexpr char kEmptyNameText[] = "The archive holds an entry without a name - unzip operation cancelled.";

}  // namespace sfx
