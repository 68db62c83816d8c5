# Toolchain for the shipped target: 64-bit ARM Linux with clang-16 and lld.
# On an x86_64 machine this cross-builds against Debian's cross libstdc++/glibc
# (found by --target alone, no sysroot) and runs programs under qemu-user.
# On an aarch64 machine the same file gives an ordinary native build.
execute_process(COMMAND uname -m OUTPUT_VARIABLE zel_host_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT zel_host_arch STREQUAL "aarch64")
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
  set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
  # The guest's C library must come from the cross tree, the same as its
  # loader: when Debian's arm64 multiarch libc6 is installed too (zlib for
  # arm64 brings it), the loader would otherwise pick that libc up, and the
  # mismatched pair hangs every fork under qemu.
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
endif()
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
