#include "parallel/shard.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool is_separator(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

void pass_drop(const shard_drop &drop, case_reader &reader) {
    if (drop.line_feeds > 0) {
        reader.line += drop.line_feeds;
        reader.column = 1 + drop.tail;
    } else {
        reader.column += drop.tail;
    }
}

}  // namespace

long read_shard(void *context, char *buffer, long capacity) {
    auto &source = *static_cast<shard_source *>(context);
    const shard &made = *source.made;
    // The reader calls only once its window is used up, so its line and
    // column are those of bytes[offset] before the drop there.
    while (source.next_drop < made.drops.size() &&
           made.drops[source.next_drop].offset == source.offset) {
        pass_drop(made.drops[source.next_drop], *source.reader);
        ++source.next_drop;
    }
    const std::int64_t stop = source.next_drop < made.drops.size()
                                  ? made.drops[source.next_drop].offset
                                  : static_cast<std::int64_t>(made.bytes.size());
    const long got =
        static_cast<long>(std::min<std::int64_t>(stop - source.offset, capacity));
    std::memcpy(buffer, made.bytes.data() + source.offset, static_cast<std::size_t>(got));
    source.offset += got;
    return got;
}

void start_shard_reader(case_reader &reader, shard_source &source, const shard &made) {
    source = {&made, &reader, 0, 0};
    start_case_reader_at(reader, &source, read_shard, made.line, made.column);
}

std::int64_t shard_file_bytes(const shard &made) {
    std::int64_t length = static_cast<std::int64_t>(made.bytes.size());
    for (const shard_drop &drop : made.drops) {
        length += drop.bytes;
    }
    return length;
}

// Why sixteen bytes at a time: every shard is counted before it runs, on
// the worker that runs it, and a byte at a time took 7% of the workers'
// time on short pairs.
std::int64_t shard_token_bytes(const shard &made) {
    const char *bytes = made.bytes.data();
    const auto length = static_cast<std::int64_t>(made.bytes.size());
    std::int64_t separators = 0;
    std::int64_t at = 0;
#if defined(__SSE2__)
    // A space, or \t to \r, which shifted down by 9 and their sign bit
    // flipped lie below -123 signed; each such byte adds one to a sum.
    __m128i sums = _mm_setzero_si128();
    for (; at + 16 <= length; at += 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        const __m128i spaces = _mm_cmpeq_epi8(block, _mm_set1_epi8(' '));
        const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(block, _mm_set1_epi8('\t')),
                                              _mm_set1_epi8(static_cast<char>(0x80)));
        const __m128i controls = _mm_cmplt_epi8(shifted, _mm_set1_epi8(-128 + 5));
        const __m128i ones =
            _mm_and_si128(_mm_or_si128(spaces, controls), _mm_set1_epi8(1));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(ones, _mm_setzero_si128()));
    }
    separators =
        _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
#endif
    for (; at < length; ++at) {
        separators += static_cast<std::int64_t>(
            is_separator(static_cast<unsigned char>(bytes[at])));
    }
    return length - separators;
}

bool write_shard_text(const shard &made,
                      bool (*write)(void *state, const char *bytes, std::int64_t length),
                      void *state) {
    constexpr std::int64_t run_bytes = 4096;
    char line_feeds[run_bytes];
    char spaces[run_bytes];
    std::memset(line_feeds, '\n', sizeof line_feeds);
    std::memset(spaces, ' ', sizeof spaces);
    const auto repeat = [&](const char *run, std::int64_t count) {
        for (std::int64_t left = count; left > 0; left -= run_bytes) {
            if (!write(state, run, std::min(left, run_bytes))) {
                return false;
            }
        }
        return true;
    };
    const auto held = [&](std::int64_t from, std::int64_t to) {
        return from == to || write(state, made.bytes.data() + from, to - from);
    };
    std::int64_t written = 0;
    for (const shard_drop &drop : made.drops) {
        // Spaces before a line feed move no token: the dropped bytes other
        // than the line feeds and the tail go first.
        if (!held(written, drop.offset) ||
            !repeat(spaces, drop.bytes - drop.line_feeds - drop.tail) ||
            !repeat(line_feeds, drop.line_feeds) || !repeat(spaces, drop.tail)) {
            return false;
        }
        written = drop.offset;
    }
    return held(written, static_cast<std::int64_t>(made.bytes.size()));
}
