// The runner's input path on any bytes: the sniffing of the form and the
// gzip, xz, bzip2 and zstd decoders that a run reads its DIMACS file through,
// the raw bytes given in pieces of one size and the decoded ones taken in
// pieces of another (the first two bytes choose them). What comes out is
// checked against each library's own decoding of the whole buffer at once:
// the same bytes, or a fault in both, named after the input; plain bytes come
// out as they went in. The decoders' memory stays within their bounds
// (liblzma's limit of 256 MiB, zstd's window of 128 MiB), measured by the
// allocator's hooks while they read.
#include <bzlib.h>
#include <lzma.h>
#include <sanitizer/allocator_interface.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "fuzz/fuzz_check.h"
#include "host/input/input_file.h"

namespace {

// Decoded bytes looked at: past this, an input is only checked to be too
// large for the reference as well (a few bytes of zstd decode to 128 KiB).
constexpr std::size_t decoded_limit = std::size_t{1} << 18;

enum class Form { plain, gzip, xz, bzip2, zstd };

Form form_of(std::string_view raw) {
  if (raw.starts_with("\x1f\x8b")) return Form::gzip;
  if (raw.starts_with(std::string_view("\xfd"
                                       "7zXZ\0",
                                       6)))
    return Form::xz;
  if (raw.starts_with("BZh")) return Form::bzip2;
  if (raw.starts_with("\x28\xb5\x2f\xfd")) return Form::zstd;
  return Form::plain;
}

// What the decoders may hold at once, with room for their input buffers.
std::size_t memory_bound(Form form) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  switch (form) {
    case Form::xz:
      return 256 * MiB + 2 * MiB;
    case Form::zstd:
      return 128 * MiB + 2 * MiB;
    case Form::bzip2:
      return 8 * MiB; // 3.6 MB for blocks of 900k
    default:
      return 2 * MiB;
  }
}

// The heap's growth while `counting`, and its peak.
struct Heap {
  bool counting = false;
  std::int64_t live = 0, peak = 0;
} heap;

void on_malloc(const volatile void*, std::size_t size) {
  if (!heap.counting) return;
  heap.live += static_cast<std::int64_t>(size);
  heap.peak = std::max(heap.peak, heap.live);
}

void on_free(const volatile void* pointer) {
  if (heap.counting && pointer != nullptr)
    heap.live -=
        static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

// Decoded bytes, or the fault; `too_large` when there were more than
// decoded_limit.
struct Decoded {
  std::string bytes;
  std::optional<std::string> fault;
  bool too_large = false;
};

// A piece size from one byte: 1 to 128 bytes, or all there is room for.
std::size_t piece_of(std::uint8_t byte) {
  return byte < 128 ? byte + 1u : SIZE_MAX;
}

// The runner's decoding, the heap counted from the input's opening to its
// closing (the decoded bytes among it, less than 1 MiB).
Decoded through_the_runner(std::string_view raw, std::size_t raw_piece, std::size_t read_piece) {
  Decoded decoded;
  std::size_t position = 0;
  const zel_host::ByteSource source = [&](char* buffer, std::size_t capacity) {
    const std::size_t count = std::min({raw_piece, capacity, raw.size() - position});
    std::memcpy(buffer, raw.data() + position, count);
    position += count;
    return count;
  };
  heap = {true, 0, 0};
  try {
    const zel_host::InputFile input = zel_host::decoded_input("input", source, raw.size());
    ZEL_FUZZ_CHECK(!input.size || *input.size == raw.size());
    char buffer[4096];
    for (;;) {
      const std::size_t got = input.read(buffer, std::min(read_piece, sizeof buffer));
      if (got == 0) break;
      decoded.bytes.append(buffer, got);
      if (decoded.bytes.size() > decoded_limit) {
        decoded.too_large = true;
        break;
      }
    }
  } catch (const zel_common::Failure& failure) {
    decoded.fault = failure.message;
  }
  heap.counting = false;
  return decoded;
}

// The reference: each library's decoding of the whole buffer at once, one
// stream after another where the library leaves that to its caller.
// The output has room for one byte more than decoded_limit.
Decoded by_the_library(std::string_view raw, Form form) {
  static std::string out(decoded_limit + 1, '\0');
  Decoded decoded;
  std::size_t produced = 0;
  const auto in = reinterpret_cast<const unsigned char*>(raw.data());
  const auto fail = [&](std::string why) {
    decoded.fault = std::move(why);
    return decoded;
  };
  switch (form) {
    case Form::plain:
      decoded.bytes = std::string(raw);
      decoded.too_large = raw.size() > decoded_limit;
      return decoded;
    case Form::gzip:
      for (std::size_t used = 0; used < raw.size();) {
        z_stream stream{};
        inflateInit2(&stream, 15 + 16);
        stream.next_in = const_cast<unsigned char*>(in + used);
        stream.avail_in = static_cast<uInt>(raw.size() - used);
        stream.next_out = reinterpret_cast<unsigned char*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = inflate(&stream, Z_FINISH);
        used += stream.total_in;
        produced += stream.total_out;
        inflateEnd(&stream);
        if (status != Z_STREAM_END)
          return produced == out.size() ? (decoded.too_large = true, decoded) : fail("zlib");
      }
      break;
    case Form::xz: {
      std::uint64_t memory_limit = std::uint64_t{1} << 28;
      std::size_t used = 0;
      const lzma_ret status = lzma_stream_buffer_decode(
          &memory_limit, LZMA_CONCATENATED, nullptr, in, &used, raw.size(),
          reinterpret_cast<std::uint8_t*>(out.data()), &produced, out.size());
      if (status == LZMA_BUF_ERROR && produced == out.size()) decoded.too_large = true;
      if (status != LZMA_OK) return decoded.too_large ? decoded : fail("liblzma");
      break;
    }
    case Form::bzip2:
      for (std::size_t used = 0; used < raw.size();) {
        bz_stream stream{};
        BZ2_bzDecompressInit(&stream, 0, 0);
        stream.next_in = const_cast<char*>(raw.data() + used);
        stream.avail_in = static_cast<unsigned>(raw.size() - used);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<unsigned>(out.size() - produced);
        const int status = BZ2_bzDecompress(&stream);
        used += stream.total_in_lo32;
        produced += stream.total_out_lo32;
        BZ2_bzDecompressEnd(&stream);
        if (status != BZ_STREAM_END)
          return status == BZ_OK && produced == out.size() ? (decoded.too_large = true, decoded)
                                                           : fail("libbz2");
      }
      break;
    case Form::zstd: {
      // Its streaming decoder, all input and all room for output at once:
      // the one-call ZSTD_decompress checks blocks against the window
      // otherwise than the decoder a reader of bounded memory must use.
      ZSTD_DCtx* context = ZSTD_createDCtx();
      ZSTD_inBuffer input{raw.data(), raw.size(), 0};
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      std::size_t left = 1;
      while (left != 0 && !ZSTD_isError(left) && output.pos < output.size) {
        const std::size_t before = input.pos + output.pos;
        left = ZSTD_decompressStream(context, &output, &input);
        if (input.pos == input.size && input.pos + output.pos == before) break;
        if (left == 0 && input.pos < input.size) left = 1; // the next frame
      }
      ZSTD_freeDCtx(context);
      produced = output.pos;
      if (produced == out.size()) {
        decoded.too_large = true;
        return decoded;
      }
      if (ZSTD_isError(left)) return fail(ZSTD_getErrorName(left));
      if (left != 0) return fail("cut short");
      break;
    }
  }
  decoded.bytes.assign(out.data(), produced);
  decoded.too_large = produced > decoded_limit;
  return decoded;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Form form = form_of(raw);
  const Decoded ours = through_the_runner(raw, piece_of(data[0]), piece_of(data[1]));
  ZEL_FUZZ_CHECK(heap.peak <= static_cast<std::int64_t>(memory_bound(form)));
  const Decoded reference = by_the_library(raw, form);
  if (ours.fault) {
    ZEL_FUZZ_CHECK(ours.fault->starts_with("input: "));
    ZEL_FUZZ_CHECK(reference.fault || reference.too_large);
  } else if (ours.too_large) {
    ZEL_FUZZ_CHECK(reference.too_large);
  } else {
    ZEL_FUZZ_CHECK(!reference.fault && !reference.too_large);
    ZEL_FUZZ_CHECK(reference.bytes == ours.bytes);
  }
  return 0;
}
