#include "parallel/resume.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/stop.h"
#include "batch/system.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The line feeds among length bytes. Sixteen bytes at a time where SSE2 is
// there: a resumed run counts every line of out.txt (190 MB for 4.6 million
// short products) before it goes on, and a byte at a time that takes longer
// than stepping over in.txt.
std::int64_t count_line_feeds(const char *bytes, std::size_t length) {
    std::int64_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    while (length - at >= 16) {
        // Up to 255 blocks into byte counters, which then are summed.
        __m128i counters = _mm_setzero_si128();
        for (int block = 0; block < 255 && length - at >= 16; ++block, at += 16) {
            const __m128i sixteen =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(sixteen, feed));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; at < length; ++at) {
        count += bytes[at] == '\n' ? 1 : 0;
    }
    return count;
}

// The longest line a product can have: its digits and the line end.
constexpr std::int64_t longest_product_line = max_product_digits + product_line_end_bytes;

// Reads length bytes at offset into bytes; false with errno set, EIO when
// the file has become shorter.
bool read_at(int reader, std::int64_t offset, char *bytes, std::int64_t length) {
    while (length > 0) {
        const ssize_t got = pread(reader, bytes, static_cast<std::size_t>(length),
                                  static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            errno = got == 0 ? EIO : errno;
            return false;
        }
        bytes += got;
        offset += got;
        length -= got;
    }
    return true;
}

std::string counted(std::int64_t number, const char *one, const char *many) {
    return std::to_string(number) + " " + (number == 1 ? one : many);
}

}  // namespace

bool read_kept_lines(int reader, kept_lines &kept) {
    kept = {0, 0, 0, {}};
    std::vector<char> chunk(1 << 20);
    std::int64_t offset = 0;
    std::int64_t last_begins = 0;  // where the last whole line begins
    for (;;) {
        const ssize_t got = read(reader, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        const char *bytes = chunk.data();
        const void *last = memrchr(bytes, '\n', static_cast<std::size_t>(got));
        if (last != nullptr) {
            const std::int64_t at = static_cast<const char *>(last) - bytes;
            kept.lines += count_line_feeds(bytes, static_cast<std::size_t>(at) + 1);
            const void *before = memrchr(bytes, '\n', static_cast<std::size_t>(at));
            last_begins = before != nullptr
                              ? offset + (static_cast<const char *>(before) - bytes) + 1
                              : kept.bytes;
            kept.bytes = offset + at + 1;
        }
        offset += got;
    }
    kept.size = offset;
    const std::int64_t length = kept.bytes - last_begins;
    if (kept.lines > 0 && length <= longest_product_line) {
        kept.last.resize(static_cast<std::size_t>(length));
        if (!read_at(reader, last_begins, kept.last.data(), length)) {
            return false;
        }
    }
    return true;
}

last_case check_last_case(case_reader &reader, std::int64_t lines,
                          const std::string &last, const std::atomic<bool> &cancelled,
                          int &error_number) {
    error_number = 0;
    const auto k = static_cast<std::int32_t>(lines);
    if (k > 1) {
        // The splitter's step over whole pairs: nothing multiplied, nothing
        // judged but the pairs' count and their tokens' length.
        std::int32_t passed = 0;
        const token_status status =
            skip_pairs(reader, k - 1, LLONG_MAX, max_operand_digits, passed);
        if (cancelled.load()) {
            return last_case::stopped;
        }
        if (status == token_status::read_error) {
            error_number = reader.read_error;
            return last_case::read_error;
        }
        if (status != token_status::found || passed != k - 1) {
            return last_case::differs;
        }
    }
    const auto storage = std::make_unique<case_storage>();
    std::vector<char> line(static_cast<std::size_t>(longest_product_line));
    const product_sink sink{-1,          nullptr,
                            line.data(), static_cast<std::int64_t>(line.size()),
                            &cancelled,  true};
    batch_progress progress{};
    batch_error error{};
    if (!run_cases(*storage, reader, k - 1, 1, sink, progress, error)) {
        if (error.stop_signal != 0 || (error.file == nullptr && error.text[0] == '\0')) {
            return last_case::stopped;
        }
        if (error.system_error != 0) {
            error_number = error.system_error;
            return last_case::read_error;
        }
        return last_case::differs;  // case k is refused: it has no product
    }
    const std::string_view made(line.data(),
                                static_cast<std::size_t>(progress.whole_bytes));
    return made == last ? last_case::same : last_case::differs;
}

std::string too_many_lines_message(std::int64_t lines, std::int32_t count) {
    return std::string(program_name) + ": " + product_file_name + ": holds " +
           counted(lines, "line", "lines") + ", but " + case_file_name + " has " +
           counted(count, "case", "cases") + "; run without --resume to start again\n";
}

std::string not_the_product_message(std::int64_t lines) {
    return std::string(program_name) + ": " + product_file_name + ": line " +
           std::to_string(lines) + " is not the product of case " +
           std::to_string(lines) + " of " + case_file_name +
           "; run without --resume to start again\n";
}

kept_cut cut_to_kept_lines(int products, const kept_lines &kept,
                           std::atomic<std::int32_t> &cut_lines) {
    const auto lines = static_cast<std::int32_t>(kept.lines);
    cut_lines.store(lines);
    stop.bytes_written.store(kept.bytes);
    set_stop_product_file(products);
    if (!enter_line()) {
        return kept_cut::stopped;
    }
    const bool cut = kept.size == kept.bytes || ftruncate(products, kept.bytes) == 0;
    const bool placed = cut && lseek(products, kept.bytes, SEEK_SET) >= 0;
    const int cut_error = errno;
    // Counted only now, with the cut made or given up: a failed cut is
    // reported, and its stop waits for the report.
    leave_line(lines, kept.bytes);
    errno = cut_error;
    return placed ? kept_cut::cut : kept_cut::failed;
}
