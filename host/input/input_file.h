// The bytes of an input file, read piece by piece: a path, or "-" for
// standard input. Data compressed with gzip, xz, bzip2 or zstd is recognised
// by its first bytes (whatever the name says) and decompressed as it is read,
// through zlib, liblzma, libbz2 and libzstd; so a file of any size is read in
// memory of a fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zel_host {

struct InputFile {
  std::string name; // for messages: the quoted path, or "standard input"
  // Fills up to `capacity` bytes, returns how many; 0 at the end. A read
  // error or corrupt compressed data raises a Failure naming the input.
  std::function<std::size_t(char* buffer, std::size_t capacity)> read;
  // The size of the bytes read, when known in advance (an uncompressed
  // regular file); a bound for what a reader should reserve.
  std::optional<std::uint64_t> size;
};

// A missing file, a folder or another file that cannot be read raises a
// Failure naming it.
InputFile open_input_file(const std::string& path);

} // namespace zel_host
