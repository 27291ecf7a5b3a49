#pragma once

#include <cstddef>
#include <string>

namespace fzw {

// Decompresses one or more compressed streams that follow each other, each in the xz format or
// the older lzma format (told apart by their first bytes). A stream whose input ends before
// its end marker gives what was decoded so far and ends the data without an error. A damaged
// first stream throws LzmaError; a damaged later stream ends the data there, keeping what the
// streams before it gave. Output beyond kMaxDecompressedSize counts as damage: the file it
// comes from is small, and a forged size must not exhaust memory.
std::string decompress_lzma(const std::string& data);

// One xz stream with the CRC-64 check and one LZMA2 filter of preset 0 with the extreme flag,
// byte for byte what the single-threaded `xz -0e --check=crc64` writes. Throws LzmaError.
std::string compress_xz(const std::string& data);

inline constexpr std::size_t kMaxDecompressedSize = std::size_t{16} << 20;

}  // namespace fzw
