// Block constants: 64-bit values fixed by stable names alone, so that two
// builds of the same sources give every block the same constant, wherever
// the sources are checked out.
#pragma once

#include <cstdint>

#include <llvm/ADT/StringRef.h>

namespace zel_metering_pass {

// A key per function: FNV-1a (64 bit) over the source file name relative to
// the source root, a zero byte, and the function's mangled name.
std::uint64_t function_key(llvm::StringRef source_file, llvm::StringRef function_name);

// The constant of the function's block at `ordinal` (0 for the entry block,
// counting every block in layout order): the SplitMix64 finaliser of
// key + (ordinal + 1) * 0x9e3779b97f4a7c15.
std::uint64_t block_constant(std::uint64_t function_key, unsigned ordinal);

} // namespace zel_metering_pass
