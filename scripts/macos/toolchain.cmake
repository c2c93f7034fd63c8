# Cross build for macOS on Linux with Zig's clang, which brings the macOS
# headers, libSystem stubs and its own libc++.  BP_MACOS_ARCH is x86_64 or
# aarch64; scripts/check-macos configures one build tree per architecture.
# BP_MACOS_VERSION is the macOS the build targets, 11.0 unless given: it
# picks the headers too, so a newer one shows what newer headers deprecate.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20)  # Darwin 20 is macOS 11
set(CMAKE_SYSTEM_PROCESSOR ${BP_MACOS_ARCH})

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
# The ".0" matters: Zig refuses "macos.11".
if(NOT BP_MACOS_VERSION)
  set(BP_MACOS_VERSION 11.0)
endif()
set(CMAKE_C_COMPILER_TARGET ${BP_MACOS_ARCH}-macos.${BP_MACOS_VERSION})
set(CMAKE_CXX_COMPILER_TARGET ${BP_MACOS_ARCH}-macos.${BP_MACOS_VERSION})

# Zig's linker reads only archives in the BSD format, which llvm-ar writes
# for Mach-O members and GNU ar does not.
find_program(BP_LLVM_AR llvm-ar-14 REQUIRED)
find_program(BP_LLVM_RANLIB llvm-ranlib-14 REQUIRED)
set(CMAKE_AR ${BP_LLVM_AR})
set(CMAKE_RANLIB ${BP_LLVM_RANLIB})

# The compiler probes build static libraries: linking an executable would
# make Zig build its libc++ for every probe.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BP_MACOS_ARCH BP_MACOS_VERSION)
