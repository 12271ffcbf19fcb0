# Cross build for aarch64 Linux with Debian's aarch64-linux-gnu-g++ (package
# g++-aarch64-linux-gnu), against the target's libraries from Debian's multiarch
# packages (libgtest-dev:arm64, libgmp-dev:arm64). Tests run under user-mode
# QEMU (package qemu-user): ctest and the test discovery start them through
# the emulator, and the programs the tests start run by the binfmt handlers
# of qemu-user-binfmt.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The target's libraries and headers are where multiarch keeps them.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(BIGMUL_DEBIAN_ARCHITECTURE arm64)

