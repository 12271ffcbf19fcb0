# Cross build for s390x Linux with Debian's s390x-linux-gnu-g++ (package
# g++-s390x-linux-gnu), against the target's libraries from Debian's multiarch
# packages (libgtest-dev:s390x, libgmp-dev:s390x). Tests run under user-mode
# QEMU (package qemu-user): ctest and the test discovery start them through
# the emulator, and the programs the tests start run by the binfmt handlers
# of qemu-user-binfmt.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# The target's libraries and headers are where multiarch keeps them.
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
set(BIGMUL_DEBIAN_ARCHITECTURE s390x)

