#include "host/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/input/sha256.h"

namespace zel_host {
namespace {

using zel_common::raise_failure;

// The file as it is on disk (or the pipe), with the bytes looked at to
// recognise its form given back first.
struct RawFile {
  std::string name;
  int fd = -1;
  bool owned = false;
  struct stat status {};
  std::string looked_at;
  std::size_t looked_at_position = 0;
  // Every byte read from `fd`, when hashed.
  std::optional<Sha256> digest;
  ByteSource source = nullptr;       // read instead of `fd` when set
  std::optional<std::uint64_t> size; // of the raw bytes, when known

  RawFile() = default;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  ~RawFile() {
    if (owned) close(fd);
  }

  // The rest of the bytes read, and the digest of all of them.
  std::string finish_digest() {
    char block[1 << 16];
    while (read_fd(block, sizeof block) != 0) {
    }
    return digest->hex();
  }

  std::size_t read(char* buffer, std::size_t capacity) {
    if (looked_at_position < looked_at.size()) {
      const std::size_t count = std::min(capacity, looked_at.size() - looked_at_position);
      std::memcpy(buffer, looked_at.data() + looked_at_position, count);
      looked_at_position += count;
      return count;
    }
    return read_fd(buffer, capacity);
  }

  std::size_t read_fd(char* buffer, std::size_t capacity) {
    if (source) return source(buffer, capacity);
    for (;;) {
      const ssize_t count = ::read(fd, buffer, capacity);
      if (count >= 0) {
        if (digest) digest->add({buffer, static_cast<std::size_t>(count)});
        return static_cast<std::size_t>(count);
      }
      if (errno != EINTR) raise_failure(name + ": cannot read: " + std::strerror(errno));
    }
  }

  // The first `count` bytes (fewer at the end of the file), kept for read().
  std::string_view first_bytes(std::size_t count) {
    looked_at.resize(count);
    std::size_t have = 0;
    while (have < count) {
      const std::size_t got = read_fd(looked_at.data() + have, count - have);
      if (got == 0) break;
      have += got;
    }
    looked_at.resize(have);
    return looked_at;
  }
};

// The compressed bytes a decoder has read and not yet decoded: 256 KiB at a
// time, or all of a smaller file with a byte to spare. The buffer is not
// cleared: a small file costs what it holds, not the buffer's size.
struct CompressedPiece {
  std::size_t size;
  std::unique_ptr<char[]> bytes;
  explicit CompressedPiece(const RawFile& file)
      : size(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(file.size.value_or(largest) + 1, 4096, largest))),
        bytes(std::make_unique_for_overwrite<char[]>(size)) {}
  static constexpr std::uint64_t largest = std::uint64_t{1} << 18;
  char* data() { return bytes.get(); }
  unsigned char* unsigned_data() { return reinterpret_cast<unsigned char*>(bytes.get()); }
};

[[noreturn]] void raise_corrupt(const RawFile& file, std::string_view form, std::string_view why) {
  raise_failure(file.name + ": corrupt " + std::string(form) + " data (" + std::string(why) + ")");
}

[[noreturn]] void raise_truncated(const RawFile& file, std::string_view form) {
  raise_failure(file.name + ": " + std::string(form) + " data cut short");
}

// Each decoder below keeps its library's stream and a buffer of compressed
// bytes; a call decompresses into the caller's buffer until it is full or the
// data ends. Concatenated streams (as `cat a.gz b.gz` makes) are read as one.

struct GzipDecoder {
  std::shared_ptr<RawFile> file;
  CompressedPiece input{*file};
  z_stream stream{};
  bool ended = false;

  explicit GzipDecoder(std::shared_ptr<RawFile> raw) : file(std::move(raw)) {
    if (inflateInit2(&stream, 15 + 16) != Z_OK) raise_failure(file->name + ": cannot start zlib");
  }
  ~GzipDecoder() { inflateEnd(&stream); }

  bool refill() {
    stream.next_in = input.unsigned_data();
    stream.avail_in = static_cast<uInt>(file->read(input.data(), input.size));
    return stream.avail_in != 0;
  }

  std::size_t read(char* buffer, std::size_t capacity) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = static_cast<uInt>(capacity);
    while (stream.avail_out != 0 && !ended) {
      if (stream.avail_in == 0 && !refill()) raise_truncated(*file, "gzip");
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended = stream.avail_in == 0 && !refill();
        if (!ended) inflateReset(&stream);
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        raise_corrupt(*file, "gzip", stream.msg != nullptr ? stream.msg : "zlib error");
      }
    }
    return capacity - stream.avail_out;
  }
};

struct XzDecoder {
  std::shared_ptr<RawFile> file;
  CompressedPiece input{*file};
  lzma_stream stream = LZMA_STREAM_INIT;
  bool input_ended = false;
  bool ended = false;

  // The decoder's own memory is bounded too: 256 MiB covers every preset.
  explicit XzDecoder(std::shared_ptr<RawFile> raw) : file(std::move(raw)) {
    if (lzma_stream_decoder(&stream, std::uint64_t{1} << 28, LZMA_CONCATENATED) != LZMA_OK)
      raise_failure(file->name + ": cannot start liblzma");
  }
  ~XzDecoder() { lzma_end(&stream); }

  std::size_t read(char* buffer, std::size_t capacity) {
    stream.next_out = reinterpret_cast<std::uint8_t*>(buffer);
    stream.avail_out = capacity;
    while (stream.avail_out != 0 && !ended) {
      if (stream.avail_in == 0 && !input_ended) {
        stream.next_in = input.unsigned_data();
        stream.avail_in = file->read(input.data(), input.size);
        input_ended = stream.avail_in == 0;
      }
      const lzma_ret status = lzma_code(&stream, input_ended ? LZMA_FINISH : LZMA_RUN);
      if (status == LZMA_STREAM_END) {
        ended = true;
      } else if (status == LZMA_BUF_ERROR && input_ended) {
        raise_truncated(*file, "xz");
      } else if (status == LZMA_MEMLIMIT_ERROR) {
        raise_corrupt(*file, "xz", "it needs more than 256 MiB to decode");
      } else if (status != LZMA_OK) {
        raise_corrupt(*file, "xz", "liblzma error " + std::to_string(status));
      }
    }
    return capacity - stream.avail_out;
  }
};

struct Bzip2Decoder {
  std::shared_ptr<RawFile> file;
  CompressedPiece input{*file};
  bz_stream stream{};
  bool ended = false;

  explicit Bzip2Decoder(std::shared_ptr<RawFile> raw) : file(std::move(raw)) { start(); }
  ~Bzip2Decoder() { BZ2_bzDecompressEnd(&stream); }

  void start() {
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
      raise_failure(file->name + ": cannot start libbz2");
  }
  bool refill() {
    stream.next_in = input.data();
    stream.avail_in = static_cast<unsigned>(file->read(input.data(), input.size));
    return stream.avail_in != 0;
  }

  std::size_t read(char* buffer, std::size_t capacity) {
    stream.next_out = buffer;
    stream.avail_out = static_cast<unsigned>(capacity);
    while (stream.avail_out != 0 && !ended) {
      if (stream.avail_in == 0 && !refill()) raise_truncated(*file, "bzip2");
      const int status = BZ2_bzDecompress(&stream);
      if (status == BZ_STREAM_END) {
        ended = stream.avail_in == 0 && !refill();
        if (ended) break;
        char* const next_in = stream.next_in;
        const unsigned avail_in = stream.avail_in;
        char* const next_out = stream.next_out;
        const unsigned avail_out = stream.avail_out;
        BZ2_bzDecompressEnd(&stream);
        stream = bz_stream{};
        start();
        stream.next_in = next_in, stream.avail_in = avail_in;
        stream.next_out = next_out, stream.avail_out = avail_out;
      } else if (status != BZ_OK) {
        raise_corrupt(*file, "bzip2", "libbz2 error " + std::to_string(status));
      }
    }
    return capacity - stream.avail_out;
  }
};

struct ZstdDecoder {
  std::shared_ptr<RawFile> file;
  CompressedPiece input{*file};
  ZSTD_inBuffer in{nullptr, 0, 0};
  ZSTD_DCtx* context = ZSTD_createDCtx();
  std::size_t frame_left = 0; // ZSTD_decompressStream's hint: 0 once a frame is complete
  bool input_ended = false;

  // The window (the decoder's memory) stays at the library's default limit
  // of 128 MiB; larger windows are refused as corrupt.
  explicit ZstdDecoder(std::shared_ptr<RawFile> raw) : file(std::move(raw)) {
    if (context == nullptr) raise_failure(file->name + ": cannot start libzstd");
  }
  ~ZstdDecoder() { ZSTD_freeDCtx(context); }

  std::size_t read(char* buffer, std::size_t capacity) {
    ZSTD_outBuffer out{buffer, capacity, 0};
    while (out.pos < out.size) {
      if (in.pos == in.size) {
        if (input_ended) break;
        in = {input.data(), file->read(input.data(), input.size), 0};
        input_ended = in.size == 0;
        if (input_ended) {
          if (frame_left != 0) raise_truncated(*file, "zstd");
          break;
        }
      }
      frame_left = ZSTD_decompressStream(context, &out, &in);
      if (ZSTD_isError(frame_left)) raise_corrupt(*file, "zstd", ZSTD_getErrorName(frame_left));
    }
    return out.pos;
  }
};

bool starts_with(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

template <class Decoder> ByteSource decoding(std::shared_ptr<RawFile> file) {
  auto decoder = std::make_shared<Decoder>(std::move(file));
  return [decoder](char* buffer, std::size_t capacity) { return decoder->read(buffer, capacity); };
}

// The compressed formats read: the first bytes that mark data of one, the
// suffix its files usually have, and its decoder. A format added here is
// recognised in every input, and its files are found in folders.
struct CompressedFormat {
  std::string_view magic;
  std::string_view suffix;
  ByteSource (*decoder)(std::shared_ptr<RawFile> file);
};
const CompressedFormat compressed_formats[] = {
    {"\x1f\x8b", ".gz", decoding<GzipDecoder>},
    {std::string_view("\xfd"
                      "7zXZ\0",
                      6),
     ".xz", decoding<XzDecoder>},
    {"BZh", ".bz2", decoding<Bzip2Decoder>},
    {"\x28\xb5\x2f\xfd", ".zst", decoding<ZstdDecoder>},
};

std::shared_ptr<RawFile> open_raw(const std::string& path, const InputOptions& options) {
  auto file = std::make_shared<RawFile>();
  if (path == "-" && !options.regular_only) {
    file->name = "standard input";
    file->fd = STDIN_FILENO;
  } else {
    file->name = zel_challenges::satisfiability::quote_text(path);
    // Not blocking while it opens, so that a FIFO is refused rather than
    // waited on where only a regular file may be read.
    const int blocking = options.regular_only ? O_NONBLOCK : 0;
    file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | blocking);
    if (file->fd < 0) raise_failure("cannot open " + file->name + ": " + std::strerror(errno));
    file->owned = true;
  }
  if (fstat(file->fd, &file->status) != 0)
    raise_failure("cannot read " + file->name + ": " + std::strerror(errno));
  if (S_ISDIR(file->status.st_mode))
    raise_failure("cannot read " + file->name + ": it is a folder, not a file");
  if (options.regular_only && !S_ISREG(file->status.st_mode))
    raise_failure("cannot read " + file->name + ": it is not a regular file");
  if (options.regular_only) fcntl(file->fd, F_SETFL, 0);
  if (S_ISREG(file->status.st_mode)) file->size = static_cast<std::uint64_t>(file->status.st_size);
  if (options.hashed) file->digest.emplace();
  return file;
}

// The bytes of `file`, decoded when its first bytes mark a compressed form.
InputFile input_of(std::shared_ptr<RawFile> file, const InputOptions& options) {
  InputFile input{file->name, nullptr, std::nullopt, nullptr};
  if (options.hashed) input.sha256 = [file] { return file->finish_digest(); };
  const std::string_view first = file->first_bytes(6);
  for (const CompressedFormat& format : compressed_formats)
    if (starts_with(first, format.magic)) {
      input.read = format.decoder(file);
      return input;
    }
  input.size = file->size;
  input.read = [file](char* buffer, std::size_t capacity) { return file->read(buffer, capacity); };
  return input;
}

} // namespace

InputFile open_input_file(const std::string& path, const InputOptions& options) {
  return input_of(open_raw(path, options), options);
}

InputFile decoded_input(const std::string& name, ByteSource raw,
                        std::optional<std::uint64_t> size) {
  auto file = std::make_shared<RawFile>();
  file->name = name;
  file->source = std::move(raw);
  file->size = size;
  return input_of(std::move(file), {});
}

std::string sha256_of_file(const std::string& path) {
  return open_input_file(path, {.regular_only = true, .hashed = true}).sha256();
}

std::vector<std::string_view> compressed_suffixes() {
  std::vector<std::string_view> suffixes;
  for (const CompressedFormat& format : compressed_formats)
    suffixes.push_back(format.suffix);
  return suffixes;
}

} // namespace zel_host
