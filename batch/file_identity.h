// What names a file on Windows whatever path or link reached it: the volume's
// serial number and the file's 64-bit index on it. Apart from the system
// calls, so that the comparison is tested on every platform.
#pragma once

#include <cstdint>

struct windows_file_identity {
    std::uint32_t volume_serial;
    std::uint64_t file_index;
};

// Windows gives the index as two 32-bit halves; both are the index.
inline windows_file_identity file_identity_of(std::uint32_t volume_serial,
                                              std::uint32_t index_high,
                                              std::uint32_t index_low) {
    return {volume_serial, (std::uint64_t{index_high} << 32) | index_low};
}

// Both halves must match: the same index on two volumes is two files, and an
// index that agrees in its low 32 bits only is another file on the volume.
inline bool same_file_identity(const windows_file_identity &a,
                               const windows_file_identity &b) {
    return a.volume_serial == b.volume_serial && a.file_index == b.file_index;
}
