# Debian's hardening flags, as dpkg-buildflags gives them with hardening=+all
# for the architecture being built (BIGMUL_DEBIAN_ARCHITECTURE comes from a
# cross toolchain file). BIGMUL_HARDENING is auto (use them when
# dpkg-buildflags is there, so that a machine with a compiler alone still
# builds), on (fail without dpkg-dev, as tools/dist does) or off.
#
# dpkg-buildflags' -g -O2 are left out: the build type chooses the
# optimisation, and the packages are stripped. So are its path maps, which map
# the folder CMake happens to run in: CMakeLists.txt maps the source folder.
#
# bookworm's dpkg-buildflags (1.21) has no control-flow or stack-clash
# protection yet; later ones add them under hardening=+all, and they are added
# here as those would: -fstack-clash-protection on Linux, -fcf-protection on
# x86-64 and -mbranch-protection=standard on arm64.
#
# Windows takes the part that MinGW-w64 supports: the stack protector (its
# libssp linked in statically), _FORTIFY_SOURCE and the format checks, and,
# for the ELF-only RELRO and BIND_NOW, the PE image's ASLR with a 64-bit
# address space and a non-executable stack and heap. PIE is gcc's default on
# Debian, so dpkg-buildflags gives no flag for it.

set(BIGMUL_HARDENING auto CACHE STRING "Debian's hardening flags: auto, on or off")
set_property(CACHE BIGMUL_HARDENING PROPERTY STRINGS auto on off)

set(bigmul_hardened OFF)
if(NOT BIGMUL_HARDENING STREQUAL "off" AND NOT BIGMUL_SANITIZE AND NOT BIGMUL_BUILD_FUZZERS)
  find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
  if(DPKG_BUILDFLAGS_PROGRAM)
    set(bigmul_buildflags_environment
      "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
      "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
    if(BIGMUL_DEBIAN_ARCHITECTURE)
      list(APPEND bigmul_buildflags_environment "DEB_HOST_ARCH=${BIGMUL_DEBIAN_ARCHITECTURE}")
    endif()
    foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ${bigmul_buildflags_environment}
          ${DPKG_BUILDFLAGS_PROGRAM} --get ${variable}
        OUTPUT_VARIABLE bigmul_${variable}
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(bigmul_${variable} UNIX_COMMAND "${bigmul_${variable}}")
    endforeach()
    set(bigmul_hardened ON)
  elseif(BIGMUL_HARDENING STREQUAL "on")
    message(FATAL_ERROR "BIGMUL_HARDENING=on takes its flags from dpkg-buildflags: "
      "apt-get install dpkg-dev")
  else()
    message(STATUS "dpkg-buildflags not found (package dpkg-dev): building without Debian's hardening flags")
  endif()
endif()

if(bigmul_hardened)
  if(WIN32)
    list(FILTER bigmul_LDFLAGS EXCLUDE REGEX "^-Wl,-z,")
    list(APPEND bigmul_LDFLAGS -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  else()
    if(NOT bigmul_CXXFLAGS MATCHES "-fstack-clash-protection")
      list(APPEND bigmul_CXXFLAGS -fstack-clash-protection)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
        AND NOT bigmul_CXXFLAGS MATCHES "-fcf-protection")
      list(APPEND bigmul_CXXFLAGS -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$"
        AND NOT bigmul_CXXFLAGS MATCHES "-mbranch-protection")
      list(APPEND bigmul_CXXFLAGS -mbranch-protection=standard)
    endif()
  endif()
  add_compile_options(${bigmul_CPPFLAGS} ${bigmul_CXXFLAGS})
  # The stack protector needs its flag at the link too, where MinGW adds libssp.
  add_link_options(${bigmul_CXXFLAGS} ${bigmul_LDFLAGS})
  list(JOIN bigmul_CPPFLAGS " " bigmul_shown_cppflags)
  list(JOIN bigmul_CXXFLAGS " " bigmul_shown_cxxflags)
  list(JOIN bigmul_LDFLAGS " " bigmul_shown_ldflags)
  message(STATUS "Hardening: ${bigmul_shown_cppflags} ${bigmul_shown_cxxflags}; "
    "linking with ${bigmul_shown_ldflags}")
endif()
