/*
 * Makes and reads back raw Deflate streams with zlib, where window bits of -15 mean no zlib or
 * gzip wrapper and a 32 KiB window.
 */
#include "support/zlib_raw.h"

namespace sfx {

std::string ZlibRawDeflate(const std::string& data, int level, int memLevel, int strategy) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -15, memLevel, strategy);
  // deflateBound plus 16 spare bytes gives room for the whole stream, so one Z_FINISH call ends
  // it; the output is then cut to total_out.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string ZlibRawInflate(const uint8_t* data, size_t size, size_t expected) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  std::string out(expected, '\0');
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  // A damaged stream, or one needing more than expected bytes, does not reach Z_STREAM_END here.
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<inflate failed>";
}

}  // namespace sfx
