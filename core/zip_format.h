// The ZIP records as the stub reads them and the builder reads and writes
// them: signatures, fixed sizes, field places, flag bits, extra-field ids.
// Places count from the record's first byte, its signature.
#pragma once

#include <cstdint>

namespace sfx {
namespace zip {

// Signatures, as the little-endian values that open each record. The stub
// never keeps them whole in its image: it assembles them at run time.
constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
// Opens a data descriptor, and also the first volume of a disk set.
constexpr uint32_t kSigDescriptor = 0x08074B50;
// "PK00": left in front of an archive that was to be spanned and was not.
constexpr uint32_t kSigSpanMarker = 0x30304B50;
constexpr uint32_t kSigZip64End = 0x06064B50;
constexpr uint32_t kSigZip64Locator = 0x07064B50;
constexpr uint32_t kSignatureSize = 4;

// Local file header.
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kLocalVersionNeeded = 4;
constexpr uint32_t kLocalFlags = 6;
constexpr uint32_t kLocalMethod = 8;
constexpr uint32_t kLocalTime = 10;
constexpr uint32_t kLocalDate = 12;
constexpr uint32_t kLocalCrc = 14;
constexpr uint32_t kLocalCompressedSize = 18;
constexpr uint32_t kLocalUncompressedSize = 22;
constexpr uint32_t kLocalNameLength = 26;
constexpr uint32_t kLocalExtraLength = 28;

// Data descriptor, in the signed form the builder writes and the stub skips.
constexpr uint32_t kDescriptorSize = 16;
constexpr uint32_t kDescriptorCrc = 4;
constexpr uint32_t kDescriptorCompressedSize = 8;
constexpr uint32_t kDescriptorUncompressedSize = 12;

// Central directory record.
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kCentralMadeBy = 4;  // high byte: the host system
constexpr uint32_t kCentralVersionNeeded = 6;
constexpr uint32_t kCentralFlags = 8;
constexpr uint32_t kCentralMethod = 10;
constexpr uint32_t kCentralTime = 12;
constexpr uint32_t kCentralDate = 14;
constexpr uint32_t kCentralCrc = 16;
constexpr uint32_t kCentralCompressedSize = 20;
constexpr uint32_t kCentralUncompressedSize = 24;
constexpr uint32_t kCentralNameLength = 28;
constexpr uint32_t kCentralExtraLength = 30;
constexpr uint32_t kCentralCommentLength = 32;
constexpr uint32_t kCentralDiskStart = 34;
constexpr uint32_t kCentralInternalAttributes = 36;
constexpr uint32_t kCentralExternalAttributes = 38;  // high half: the Unix mode
constexpr uint32_t kCentralLocalOffset = 42;

// End of central directory record.
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kEndDisk = 4;
constexpr uint32_t kEndDirectoryDisk = 6;
constexpr uint32_t kEndEntriesHere = 8;
constexpr uint32_t kEndEntriesTotal = 10;
constexpr uint32_t kEndDirectorySize = 12;
constexpr uint32_t kEndDirectoryOffset = 16;
constexpr uint32_t kEndCommentLength = 20;
constexpr uint32_t kMaxComment = 0xFFFF;

// ZIP64 end record and its locator (the builder reads them; the stub knows none).
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kZip64EndRest = 4;  // 8 bytes: the record's size behind this field (44)
constexpr uint32_t kZip64EndDisk = 16;
constexpr uint32_t kZip64EndDirectoryDisk = 20;
constexpr uint32_t kZip64EndEntriesHere = 24;
constexpr uint32_t kZip64EndEntriesTotal = 32;
constexpr uint32_t kZip64EndDirectorySize = 40;
constexpr uint32_t kZip64EndDirectoryOffset = 48;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint32_t kZip64LocatorDisk = 4;
constexpr uint32_t kZip64LocatorDisks = 16;
// A plain field holding all ones defers to the ZIP64 value.
constexpr uint32_t kZip64Mark32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Mark16 = 0xFFFF;

// General purpose flag bits.
constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagDescriptor = 1u << 3;  // CRC and sizes follow the data
constexpr uint16_t kFlagStrongEncryption = 1u << 6;
constexpr uint16_t kFlagUtf8 = 1u << 11;
constexpr uint16_t kFlagMaskedHeaders = 1u << 13;

// Extra fields: id and length (4 bytes), then the data.
constexpr uint32_t kExtraHeaderSize = 4;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraUnicodePath = 0x7075;
constexpr uint16_t kExtraAes = 0x9901;

// Methods.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodAes = 99;

// Versions needed to extract, and the host of "made by".
constexpr uint16_t kNeedStored = 10;
constexpr uint16_t kNeedDeflated = 20;
constexpr uint16_t kNeedZip64 = 45;
constexpr uint16_t kNeedAes = 51;
constexpr uint8_t kHostUnix = 3;

}  // namespace zip
}  // namespace sfx
