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
constexpr char kEmptyNameText[] = "The archive holds an entry without a name - unzip operation cancelled.";

}  // namespace sfx
