# Helpers of the end-to-end tests (sourced) that damage a self-extractor.

# damage_entry_data FILE NAME: flips a byte 100 bytes into the data of the
# entry NAME (found by the name in its local header), so that the entry fails
# its CRC or does not decode.
damage_entry_data() {
  python3 - "$1" "$2" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
name = sys.argv[2].encode()
at = data.rfind(name, 0, data.find(b'PK\x01\x02'))  # name in the local header
extra = data[at - 2] | data[at - 1] << 8
data[at + len(name) + extra + 100] ^= 0xFF  # a byte of the entry's data
open(sys.argv[1], 'wb').write(data)
PY
}
