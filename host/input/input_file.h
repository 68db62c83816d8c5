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
#include <string_view>
#include <vector>

namespace zel_host {

// Raw bytes as a file or pipe gives them: fills up to `capacity` bytes,
// returns how many; 0 at the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

struct InputFile {
  std::string name; // for messages: the quoted path, or "standard input"
  // Fills up to `capacity` bytes, returns how many; 0 at the end. A read
  // error or corrupt compressed data raises a Failure naming the input.
  ByteSource read;
  // The size of the bytes read, when known in advance (an uncompressed
  // regular file); a bound for what a reader should reserve.
  std::optional<std::uint64_t> size;
  // Opened `hashed`: reads the rest of the file's bytes as they are on disk
  // (past what `read` was asked for) and gives the SHA-256 of all of them,
  // in hexadecimal. The bytes are hashed as they are read, once: what was
  // decoded is what was hashed, whatever happens to the file meanwhile.
  std::function<std::string()> sha256 = nullptr;
};

struct InputOptions {
  bool regular_only = false; // refuse a FIFO, a device or standard input, without waiting on it
  bool hashed = false;       // see InputFile::sha256
};

// A missing file, a folder or another file that cannot be read raises a
// Failure naming it.
InputFile open_input_file(const std::string& path, const InputOptions& options = {});

// The bytes of `raw`, decoded when they start as data of a compressed form,
// named `name` in messages; `size` is the raw bytes' size when known (kept
// for plain bytes). What open_input_file reads a file through.
InputFile decoded_input(const std::string& name, ByteSource raw,
                        std::optional<std::uint64_t> size = std::nullopt);

// The SHA-256 of a regular file's bytes, in hexadecimal; anything else is
// a failure naming it.
std::string sha256_of_file(const std::string& path);

// The suffixes that files of the compressed formats read usually have
// (".gz", ".xz", ".bz2", ".zst"), in the order the formats are tried.
std::vector<std::string_view> compressed_suffixes();

} // namespace zel_host
