#include "host/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
// For ZSTD_createDCtx_advanced, which takes the decoder's allocator.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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

// The decoders take their memory through the global operator new, so that a
// host that counts its memory (zel-run, under its memory limit) counts
// theirs too. Null when refused, which each library reports as its own
// memory error.
void* decoder_block(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return ::operator new(count* size, std::nothrow);
}
void release_decoder_block(void* block) {
  ::operator delete(block);
}

[[noreturn]] void raise_corrupt(const RawFile& file, std::string_view form, std::string_view why) {
  raise_failure(file.name + ": corrupt " + std::string(form) + " data (" + std::string(why) + ")");
}

[[noreturn]] void raise_truncated(const RawFile& file, std::string_view form) {
  raise_failure(file.name + ": " + std::string(form) + " data cut short");
}

// The compressed bytes a decoder has read and not yet used, `next` and
// `available`, in a buffer of 256 KiB, or of all of a smaller file with a
// byte to spare. The buffer is not cleared: a small file costs what it
// holds, not the buffer's size.
struct CompressedInput {
  static constexpr std::uint64_t largest_buffer = std::uint64_t{1} << 18;
  std::shared_ptr<RawFile> file;
  std::string_view form; // "gzip", "xz", ...
  std::size_t capacity = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(file->size.value_or(largest_buffer) + 1, 4096, largest_buffer));
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);
  const char* next = nullptr;
  std::size_t available = 0;
  bool file_ended = false;

  // More bytes behind the unused ones (moved to the buffer's start), up to
  // `count` at least where the file has them; false when it has no more.
  bool read_more(std::size_t count = 1) {
    if (available != 0 && next != buffer.get()) std::memmove(buffer.get(), next, available);
    next = buffer.get();
    while (available < count && !file_ended) {
      const std::size_t got = file->read(buffer.get() + available, capacity - available);
      file_ended = got == 0;
      available += got;
    }
    return available != 0;
  }

  void use(std::size_t count) { next += count, available -= count; }

  // After a complete stream: whether another one follows, as `cat a.gz b.gz`
  // makes (its first `length` bytes are of a kind `starts` accepts); bytes of
  // anything else are refused. `padding` is a byte that may stand between
  // and after streams in groups of four (xz's zeros).
  bool another_stream(std::size_t length, bool (*starts)(std::string_view),
                      std::optional<char> padding = std::nullopt) {
    std::size_t padded = 0;
    bool more = true;
    while ((more = available >= length || read_more(length)) && padding && *next == *padding)
      use(1), ++padded;
    if (padded % 4 != 0) raise_corrupt(*file, form, "padding not a multiple of four bytes");
    if (!more) return false;
    if (!starts(std::string_view(next, std::min(available, length))))
      raise_failure(file->name + ": trailing data after the " + std::string(form) + " data");
    return true;
  }
};

// Each decoder below keeps its library's stream and the compressed input; a
// call decompresses into the caller's buffer until it is full or the data
// ends. Concatenated streams are read as one.

constexpr std::string_view gzip_magic = "\x1f\x8b";
constexpr std::string_view xz_magic("\xfd"
                                    "7zXZ\0",
                                    6);
constexpr std::string_view bzip2_magic = "BZh";
constexpr std::string_view zstd_magic = "\x28\xb5\x2f\xfd";

template <const std::string_view& magic> bool starts_with_magic(std::string_view bytes) {
  return bytes == magic;
}

// A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
bool starts_zstd_frame(std::string_view bytes) {
  return bytes == zstd_magic ||
         (bytes.size() == 4 && (bytes[0] & 0xf0) == 0x50 && bytes.substr(1) == "\x2a\x4d\x18");
}

struct GzipDecoder {
  CompressedInput input;
  z_stream stream{};
  bool ended = false;

  explicit GzipDecoder(std::shared_ptr<RawFile> raw) : input{std::move(raw), "gzip"} {
    stream.zalloc = [](void*, uInt count, uInt size) { return decoder_block(count, size); };
    stream.zfree = [](void*, void* block) { release_decoder_block(block); };
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
      raise_failure(input.file->name + ": cannot start zlib");
  }
  ~GzipDecoder() { inflateEnd(&stream); }

  std::size_t read(char* buffer, std::size_t capacity) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = static_cast<uInt>(capacity);
    while (stream.avail_out != 0 && !ended) {
      if (input.available == 0 && !input.read_more()) raise_truncated(*input.file, "gzip");
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.next));
      stream.avail_in = static_cast<uInt>(input.available);
      const int status = inflate(&stream, Z_NO_FLUSH);
      input.use(input.available - stream.avail_in);
      if (status == Z_STREAM_END) {
        ended = !input.another_stream(gzip_magic.size(), starts_with_magic<gzip_magic>);
        if (!ended) inflateReset(&stream);
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        raise_corrupt(*input.file, "gzip", stream.msg != nullptr ? stream.msg : "zlib error");
      }
    }
    return capacity - stream.avail_out;
  }
};

// What liblzma's codes mean, for messages.
std::string lzma_problem(lzma_ret status) {
  switch (status) {
    case LZMA_FORMAT_ERROR:
      return "not in the xz format";
    case LZMA_OPTIONS_ERROR:
      return "it uses options this decoder does not support";
    case LZMA_DATA_ERROR:
      return "the compressed data is damaged";
    case LZMA_UNSUPPORTED_CHECK:
      return "its integrity check is of an unsupported kind";
    case LZMA_MEM_ERROR:
      return "the decoder was refused memory";
    case LZMA_MEMLIMIT_ERROR:
      return "it needs more than 256 MiB to decode";
    default:
      return "liblzma failed with code " + std::to_string(status);
  }
}

struct XzDecoder {
  CompressedInput input;
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_allocator allocator{
      [](void*, std::size_t count, std::size_t size) { return decoder_block(count, size); },
      [](void*, void* block) { release_decoder_block(block); }, nullptr};
  bool ended = false;

  explicit XzDecoder(std::shared_ptr<RawFile> raw) : input{std::move(raw), "xz"} {
    stream.allocator = &allocator;
    start_stream();
  }
  ~XzDecoder() { lzma_end(&stream); }

  // One stream at a time, so that what follows one can be looked at. The
  // decoder's own memory is bounded too: 256 MiB covers every preset.
  void start_stream() {
    const lzma_ret status = lzma_stream_decoder(&stream, std::uint64_t{1} << 28, 0);
    if (status != LZMA_OK)
      raise_failure(input.file->name + ": cannot start liblzma: " + lzma_problem(status));
  }

  std::size_t read(char* buffer, std::size_t capacity) {
    stream.next_out = reinterpret_cast<std::uint8_t*>(buffer);
    stream.avail_out = capacity;
    while (stream.avail_out != 0 && !ended) {
      if (input.available == 0) input.read_more();
      stream.next_in = reinterpret_cast<const std::uint8_t*>(input.next);
      stream.avail_in = input.available;
      const lzma_ret status = lzma_code(&stream, input.file_ended ? LZMA_FINISH : LZMA_RUN);
      input.use(input.available - stream.avail_in);
      if (status == LZMA_STREAM_END) {
        ended = !input.another_stream(xz_magic.size(), starts_with_magic<xz_magic>, '\0');
        if (!ended) start_stream();
      } else if (status == LZMA_BUF_ERROR && input.file_ended) {
        raise_truncated(*input.file, "xz");
      } else if (status != LZMA_OK) {
        raise_corrupt(*input.file, "xz", lzma_problem(status));
      }
    }
    return capacity - stream.avail_out;
  }
};

// What libbz2's codes mean, for messages.
std::string bzip2_problem(int status) {
  switch (status) {
    case BZ_DATA_ERROR:
      return "the compressed data is damaged";
    case BZ_DATA_ERROR_MAGIC:
      return "a stream does not start as bzip2 data";
    case BZ_MEM_ERROR:
      return "the decoder was refused memory";
    default:
      return "libbz2 failed with code " + std::to_string(status);
  }
}

struct Bzip2Decoder {
  CompressedInput input;
  bz_stream stream{};
  bool ended = false;

  explicit Bzip2Decoder(std::shared_ptr<RawFile> raw) : input{std::move(raw), "bzip2"} { start(); }
  ~Bzip2Decoder() { BZ2_bzDecompressEnd(&stream); }

  void start() {
    stream = bz_stream{};
    stream.bzalloc = [](void*, int count, int size) {
      return decoder_block(static_cast<std::size_t>(count), static_cast<std::size_t>(size));
    };
    stream.bzfree = [](void*, void* block) { release_decoder_block(block); };
    if (const int status = BZ2_bzDecompressInit(&stream, 0, 0); status != BZ_OK)
      raise_failure(input.file->name + ": cannot start libbz2: " + bzip2_problem(status));
  }

  std::size_t read(char* buffer, std::size_t capacity) {
    stream.next_out = buffer;
    stream.avail_out = static_cast<unsigned>(capacity);
    while (stream.avail_out != 0 && !ended) {
      if (input.available == 0 && !input.read_more()) raise_truncated(*input.file, "bzip2");
      stream.next_in = const_cast<char*>(input.next);
      stream.avail_in = static_cast<unsigned>(input.available);
      const int status = BZ2_bzDecompress(&stream);
      input.use(input.available - stream.avail_in);
      if (status == BZ_STREAM_END) {
        ended = !input.another_stream(bzip2_magic.size(), starts_with_magic<bzip2_magic>);
        if (ended) break;
        char* const next_out = stream.next_out;
        const unsigned avail_out = stream.avail_out;
        BZ2_bzDecompressEnd(&stream);
        start();
        stream.next_out = next_out, stream.avail_out = avail_out;
      } else if (status != BZ_OK) {
        raise_corrupt(*input.file, "bzip2", bzip2_problem(status));
      }
    }
    return capacity - stream.avail_out;
  }
};

struct ZstdDecoder {
  CompressedInput input;
  ZSTD_DCtx* context =
      ZSTD_createDCtx_advanced({[](void*, std::size_t size) { return decoder_block(1, size); },
                                [](void*, void* block) { release_decoder_block(block); }, nullptr});
  std::size_t frame_left = 0; // ZSTD_decompressStream's hint: 0 once a frame is complete

  // The window (the decoder's memory) stays at the library's default limit
  // of 128 MiB; larger windows are refused as corrupt.
  explicit ZstdDecoder(std::shared_ptr<RawFile> raw) : input{std::move(raw), "zstd"} {
    if (context == nullptr) raise_failure(input.file->name + ": cannot start libzstd");
  }
  ~ZstdDecoder() { ZSTD_freeDCtx(context); }

  std::size_t read(char* buffer, std::size_t capacity) {
    ZSTD_outBuffer out{buffer, capacity, 0};
    while (out.pos < out.size) {
      if (input.available == 0 && !input.read_more()) {
        if (frame_left != 0) raise_truncated(*input.file, "zstd");
        break;
      }
      // Between frames, what follows must be another.
      if (frame_left == 0 && !input.another_stream(zstd_magic.size(), starts_zstd_frame)) break;
      ZSTD_inBuffer in{input.next, input.available, 0};
      frame_left = ZSTD_decompressStream(context, &out, &in);
      input.use(in.pos);
      if (ZSTD_isError(frame_left))
        raise_corrupt(*input.file, "zstd", ZSTD_getErrorName(frame_left));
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
    {gzip_magic, ".gz", decoding<GzipDecoder>},
    {xz_magic, ".xz", decoding<XzDecoder>},
    {bzip2_magic, ".bz2", decoding<Bzip2Decoder>},
    {zstd_magic, ".zst", decoding<ZstdDecoder>},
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
