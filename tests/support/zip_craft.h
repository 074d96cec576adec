// ZIP archives crafted byte by byte for tests: local headers, data
// descriptors, central records and the end record are written independently,
// each from its own fields, so that a test can make any of them lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "core/byte_order.h"

namespace sfx {
namespace craft {

// Fields are written with sfx::Put16 and sfx::Put32 (core/byte_order.h).
// ZIP64 fields.
template <class Bytes>
void Put64(Bytes& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}
inline void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}
inline uint32_t CrcOf(const std::string& data) {
  return Crc32(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
}

// What one header says about an entry.
struct Fields {
  std::string name;
  uint16_t version = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0x6000;
  uint16_t modDate = 0x5A21;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  std::string extra;
  // Central records only.
  uint16_t madeBy = 20;
  std::string comment;
  uint16_t diskStart = 0;
  uint32_t attributes = 0;  // external (a Unix mode in the high half)
  uint32_t localOffset = 0;
};

// The 30-byte local header with its name and extra field.
inline std::vector<uint8_t> LocalHeader(const Fields& f) {
  std::vector<uint8_t> out;
  Put32(out, 0x04034b50);
  Put16(out, f.version);
  Put16(out, f.flags);
  Put16(out, f.method);
  Put16(out, f.modTime);
  Put16(out, f.modDate);
  Put32(out, f.crc);
  Put32(out, f.compressedSize);
  Put32(out, f.uncompressedSize);
  Put16(out, static_cast<uint16_t>(f.name.size()));
  Put16(out, static_cast<uint16_t>(f.extra.size()));
  PutText(out, f.name);
  PutText(out, f.extra);
  return out;
}

// A 16-byte data descriptor, or without its signature the bare 12-byte form.
inline std::vector<uint8_t> Descriptor(uint32_t crc, uint32_t compressedSize, uint32_t uncompressedSize,
                                       bool withSignature = true) {
  std::vector<uint8_t> out;
  if (withSignature) Put32(out, 0x08074b50);
  Put32(out, crc);
  Put32(out, compressedSize);
  Put32(out, uncompressedSize);
  return out;
}

// The 46-byte central record with its name, extra field and comment.
inline std::vector<uint8_t> CentralRecord(const Fields& f) {
  std::vector<uint8_t> out;
  Put32(out, 0x02014b50);
  Put16(out, f.madeBy);
  Put16(out, f.version);
  Put16(out, f.flags);
  Put16(out, f.method);
  Put16(out, f.modTime);
  Put16(out, f.modDate);
  Put32(out, f.crc);
  Put32(out, f.compressedSize);
  Put32(out, f.uncompressedSize);
  Put16(out, static_cast<uint16_t>(f.name.size()));
  Put16(out, static_cast<uint16_t>(f.extra.size()));
  Put16(out, static_cast<uint16_t>(f.comment.size()));
  Put16(out, f.diskStart);
  Put16(out, 0);
  Put32(out, f.attributes);
  Put32(out, f.localOffset);
  PutText(out, f.name);
  PutText(out, f.extra);
  PutText(out, f.comment);
  return out;
}

struct EndFields {
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesHere = 0;
  uint16_t entriesTotal = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  std::string comment;
};

inline std::vector<uint8_t> EndRecord(const EndFields& f) {
  std::vector<uint8_t> out;
  Put32(out, 0x06054b50);
  Put16(out, f.disk);
  Put16(out, f.directoryDisk);
  Put16(out, f.entriesHere);
  Put16(out, f.entriesTotal);
  Put32(out, f.directorySize);
  Put32(out, f.directoryOffset);
  Put16(out, static_cast<uint16_t>(f.comment.size()));
  PutText(out, f.comment);
  return out;
}

// One entry: its content and the bytes that stand for it in the archive.
struct Entry {
  std::string name;
  std::string data;     // uncompressed content (the CRC and the sizes)
  std::string payload;  // bytes behind the local header; empty: data itself
  uint16_t flags = 0;
  uint16_t method = 0;

  const std::string& Stored() const { return payload.empty() ? data : payload; }
  // The fields every header of an honest archive gives this entry.
  Fields Honest() const {
    Fields f;
    f.name = name;
    f.flags = flags;
    f.method = method;
    f.crc = CrcOf(data);
    f.compressedSize = static_cast<uint32_t>(Stored().size());
    f.uncompressedSize = static_cast<uint32_t>(data.size());
    return f;
  }
};

// An archive put together piece by piece. Offsets count from base (the
// archive's place in its file); each piece is appended as given.
class Zip {
 public:
  explicit Zip(uint32_t archiveBase = 0) : base(archiveBase) {}

  uint32_t base;
  std::vector<uint8_t> bytes;
  std::vector<Fields> listed;  // the central records Directory() writes

  uint32_t Here() const { return base + static_cast<uint32_t>(bytes.size()); }
  void Append(const std::vector<uint8_t>& piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); }
  void Append(const std::string& piece) { PutText(bytes, piece); }

  // The local record as the local header f describes it, the payload behind
  // it and, with flag bit 3, a descriptor holding the honest values. Lists
  // the entry (honest fields at this offset) for the directory; returns its index.
  size_t Add(const Entry& e, const Fields& local) {
    Fields central = e.Honest();
    central.localOffset = Here();
    Append(LocalHeader(local));
    Append(e.Stored());
    if (e.flags & 8) Append(Descriptor(central.crc, central.compressedSize, central.uncompressedSize));
    listed.push_back(central);
    return listed.size() - 1;
  }
  size_t Add(const Entry& e) { return Add(e, e.Honest()); }

  // The central records of listed, then the end record (which counts them
  // unless told otherwise).
  void Directory(int count = -1, const std::string& comment = std::string()) {
    const uint32_t start = Here();
    for (const Fields& f : listed) Append(CentralRecord(f));
    EndFields end;
    end.entriesHere = end.entriesTotal =
        static_cast<uint16_t>(count >= 0 ? static_cast<size_t>(count) : listed.size());
    end.directorySize = Here() - start;
    end.directoryOffset = start;
    end.comment = comment;
    endRecord = Here();
    Append(EndRecord(end));
  }
  uint32_t endRecord = 0;  // offset of the end record Directory() wrote
};

// Honest local records, their central records and the end record.
inline std::vector<uint8_t> HonestArchive(const std::vector<Entry>& entries, uint32_t base = 0) {
  Zip zip(base);
  for (const Entry& e : entries) zip.Add(e);
  zip.Directory();
  return zip.bytes;
}

}  // namespace craft
}  // namespace sfx
