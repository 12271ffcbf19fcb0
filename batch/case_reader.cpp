#include "batch/case_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(BIGMUL_AVX2_SCAN)
#include <immintrin.h>
#endif

namespace {

bool is_separator(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// The eight bytes at bytes as a word whose least significant byte is the
// first, on either byte order: the scan takes a word's flags from the lowest
// up, and that must be the order of the bytes. On a big-endian processor
// that takes a byte swap, which s390x does within the load; on a
// little-endian one it is the plain load.
std::uint64_t load_first_byte_lowest(const char *bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The index of the first separator at or after from. buffer[end] must be a
// separator and seven bytes past it readable.
//
// Why word at a time: operands run to thousands of bytes, and separators
// are all below 0x21, so one subtract-and-mask per eight bytes rules out
// most words; only the bytes a word flags as below 0x21 are looked at one
// by one (control bytes other than whitespace belong to the token).
long find_separator(const char *buffer, long from) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    for (long p = from;; p += 8) {
        const std::uint64_t word = load_first_byte_lowest(buffer + p);
        // A flag for every byte below 0x21, and perhaps for some bytes
        // after the first of them, never for one before: the flags are
        // candidates, taken in order.
        std::uint64_t candidates = (word - ones * 0x21) & ~word & highs;
        while (candidates != 0) {
            const long q = p + std::countr_zero(candidates) / 8;
            if (is_separator(static_cast<unsigned char>(buffer[q]))) {
                return q;
            }
            candidates &= candidates - 1;
        }
    }
}

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
constexpr long byte_order_mark_bytes = sizeof byte_order_mark - 1;

// Whether the window holds no more than a start of the byte-order mark, so
// that the bytes to tell it from data have not all arrived.
bool window_is_start_of_mark(const case_reader &reader) {
    return reader.end < byte_order_mark_bytes &&
           std::memcmp(reader.buffer, byte_order_mark,
                       static_cast<std::size_t>(reader.end)) == 0;
}

// At the start of the source: reads until the window holds enough to tell
// a byte-order mark from data, and steps over the mark.
void take_byte_order_mark(case_reader &reader) {
    reader.at_start = false;
    while (window_is_start_of_mark(reader)) {
        const long got = reader.read_some(reader.context, reader.buffer + reader.end,
                                          case_reader_buffer_bytes - reader.end);
        if (got < 0) {
            reader.read_error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0) {
            reader.at_end = true;
            break;
        }
        reader.end += got;
    }
    reader.buffer[reader.end] = ' ';
    if (reader.end >= byte_order_mark_bytes &&
        std::memcmp(reader.buffer, byte_order_mark, byte_order_mark_bytes) == 0) {
        reader.start = byte_order_mark_bytes;
        reader.column += byte_order_mark_bytes;
    }
}

// Refills the empty window; false when the data has ended or a read failed.
bool refill(case_reader &reader) {
    if (reader.at_end || reader.read_error != 0) {
        return false;
    }
    const long got =
        reader.read_some(reader.context, reader.buffer, case_reader_buffer_bytes);
    reader.start = 0;
    reader.end = got > 0 ? got : 0;
    reader.buffer[reader.end] = ' ';
    if (got < 0) {
        reader.read_error = errno != 0 ? errno : EIO;
        return false;
    }
    if (got == 0) {
        reader.at_end = true;
        return false;
    }
    if (reader.at_start) {
        take_byte_order_mark(reader);
        // A window that held the mark alone is refilled as any empty one.
        return reader.start < reader.end || refill(reader);
    }
    return true;
}

// Skips whitespace, one byte at a time: only line feeds move the line. Sets
// place to where the next token starts, or to where the data ended.
token_status skip_whitespace(case_reader &reader, token_place &place) {
    for (;;) {
        if (reader.start == reader.end && !refill(reader)) {
            place = {nullptr, 0, reader.line, reader.column};
            return reader.read_error != 0 ? token_status::read_error
                                          : token_status::no_token;
        }
        const auto byte = static_cast<unsigned char>(reader.buffer[reader.start]);
        if (!is_separator(byte)) {
            place = {reader.buffer + reader.start, 0, reader.line, reader.column};
            return token_status::found;
        }
        ++reader.start;
        if (byte == '\n') {
            ++reader.line;
            reader.column = 1;
        } else {
            ++reader.column;
        }
    }
}

}  // namespace

void start_case_reader(case_reader &reader, void *context, case_read_function read_some) {
    reader.context = context;
    reader.read_some = read_some;
    reader.start = 0;
    reader.end = 0;
    reader.at_end = false;
    reader.at_start = true;
    reader.read_error = 0;
    reader.line = 1;
    reader.column = 1;
    std::memset(reader.buffer + case_reader_buffer_bytes, ' ', case_reader_slack_bytes);
}

void start_case_reader_at(case_reader &reader, void *context,
                          case_read_function read_some, long long line,
                          long long column) {
    start_case_reader(reader, context, read_some);
    reader.at_start = false;
    reader.line = line;
    reader.column = column;
}

token_status read_token(case_reader &reader, char *text, std::int32_t max_length,
                        token_place &place) {
    const token_status status = skip_whitespace(reader, place);
    if (status != token_status::found) {
        place.bytes = text;
        return status;
    }

    // The usual case: the whole token lies in the window and is used there.
    long stop = find_separator(reader.buffer, reader.start);
    if (stop < reader.end) {
        const long length = stop - reader.start;
        if (length > max_length) {
            return token_status::too_long;
        }
        place.length = static_cast<std::int32_t>(length);
        reader.column += length;
        reader.start = stop;
        return token_status::found;
    }

    // The token runs into the next read: gather it in text.
    std::int32_t length = 0;
    for (;;) {
        const long run = stop - reader.start;
        if (run > max_length - length) {
            return token_status::too_long;
        }
        std::memcpy(text + length, reader.buffer + reader.start,
                    static_cast<std::size_t>(run));
        length += static_cast<std::int32_t>(run);
        reader.column += run;
        reader.start = stop;
        if (stop < reader.end) {
            break;
        }
        if (!refill(reader)) {
            if (reader.read_error != 0) {
                return token_status::read_error;
            }
            break;
        }
        stop = find_separator(reader.buffer, 0);
    }
    place.bytes = text;
    place.length = length;
    return token_status::found;
}

token_status scan_token(case_reader &reader, token_place &place,
                        bool (*take)(void *state, const char *bytes, long length),
                        void *state) {
    const token_status status = skip_whitespace(reader, place);
    if (status != token_status::found) {
        return status;
    }
    for (;;) {
        const long stop = find_separator(reader.buffer, reader.start);
        const long run = stop - reader.start;
        const bool more = take(state, reader.buffer + reader.start, run);
        reader.column += run;
        place.length = static_cast<std::int32_t>(
            std::min<long long>(place.length + static_cast<long long>(run), INT32_MAX));
        reader.start = stop;
        if (stop < reader.end || !more) {
            return token_status::found;
        }
        if (!refill(reader)) {
            return reader.read_error != 0 ? token_status::read_error
                                          : token_status::found;
        }
    }
}

namespace {

// The separators and the line feeds among up to 64 bytes, a bit each, the
// first byte lowest.
struct byte_masks {
    std::uint64_t separators;
    std::uint64_t line_feeds;
};

byte_masks masks_of(const char *bytes, int count) {
    byte_masks masks{0, 0};
    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        masks.separators |= static_cast<std::uint64_t>(is_separator(byte)) << i;
        masks.line_feeds |= static_cast<std::uint64_t>(byte == '\n') << i;
    }
    return masks;
}

constexpr int block_bytes = 64;

#if defined(__SSE2__)
// Sixteen bytes at a time: a space, or \t to \r, which unsigned lie 9 to 13
// and, shifted down by 9 and their sign bit flipped, below -123 signed.
byte_masks masks_of_block(const char *bytes) {
    byte_masks masks{0, 0};
    for (int part = 0; part < block_bytes / 16; ++part) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * part));
        const __m128i spaces = _mm_cmpeq_epi8(block, _mm_set1_epi8(' '));
        const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(block, _mm_set1_epi8('\t')),
                                              _mm_set1_epi8(static_cast<char>(0x80)));
        const __m128i controls = _mm_cmplt_epi8(shifted, _mm_set1_epi8(-128 + 5));
        const __m128i line_feeds = _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'));
        masks.separators |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                _mm_movemask_epi8(_mm_or_si128(spaces, controls))))
                            << (16 * part);
        masks.line_feeds |= static_cast<std::uint64_t>(
                                static_cast<std::uint32_t>(_mm_movemask_epi8(line_feeds)))
                            << (16 * part);
    }
    return masks;
}
#else
byte_masks masks_of_block(const char *bytes) { return masks_of(bytes, block_bytes); }
#endif

// The bits set in a mask, without the popcnt instruction, which the
// baseline x86-64 lacks and for which the compiler would call a function.
int bits_set(std::uint64_t mask) {
    mask = mask - ((mask >> 1) & 0x5555555555555555);
    mask = (mask & 0x3333333333333333) + ((mask >> 2) & 0x3333333333333333);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((mask * 0x0101010101010101) >> 56);
}

// The lowest count bits.
std::uint64_t lowest(int count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The ways a scan looks at a block of 64 bytes: its masks, and the count of
// the bits set in a mask. This is the one every processor has.
struct portable_blocks {
    static byte_masks masks(const char *bytes) { return masks_of_block(bytes); }
    static int bits(std::uint64_t mask) { return bits_set(mask); }
};

#if defined(BIGMUL_AVX2_SCAN)
// The same with AVX2 and the popcnt instruction, for processors that have
// them (chosen by skip_pairs): 32 bytes a compare and one instruction a
// count, where the portable masks take 16 bytes a compare and a count takes
// a dozen.
struct avx2_blocks {
    __attribute__((target("avx2"))) static byte_masks masks(const char *bytes) {
        byte_masks masks{0, 0};
        for (int part = 0; part < block_bytes / 32; ++part) {
            const __m256i block =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 32 * part));
            const __m256i spaces = _mm256_cmpeq_epi8(block, _mm256_set1_epi8(' '));
            const __m256i shifted =
                _mm256_xor_si256(_mm256_sub_epi8(block, _mm256_set1_epi8('\t')),
                                 _mm256_set1_epi8(static_cast<char>(0x80)));
            const __m256i controls =
                _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 5), shifted);
            const __m256i line_feeds = _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n'));
            masks.separators |=
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_or_si256(spaces, controls))))
                << (32 * part);
            masks.line_feeds |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                    _mm256_movemask_epi8(line_feeds)))
                                << (32 * part);
        }
        return masks;
    }
    __attribute__((target("popcnt"))) static int bits(std::uint64_t mask) {
        return __builtin_popcountll(mask);
    }
};
#endif

// Moves the reader's line and column over count bytes from its start, whose
// line feeds are marked in line_feeds.
template <class blocks>
[[gnu::always_inline]] inline void pass_bytes(case_reader &reader, int count,
                                              std::uint64_t line_feeds) {
    const std::uint64_t passed = line_feeds & lowest(count);
    if (passed != 0) {
        reader.line += blocks::bits(passed);
        const int last = 63 - std::countl_zero(passed);
        reader.column = count - last;
    } else {
        reader.column += count;
    }
    reader.start += count;
}

// Why 64 bytes at a time: a splitter runs this over every byte of
// in.txt on one thread while the workers multiply, so it must go many times
// faster than the case loop's reading. Token ends are separators right
// after a token byte; their count alone tells the pairs passed, and only a
// block in which the scan may stop is looked at bit by bit. Inlined into
// each form of skip_pairs, so that the AVX2 one is compiled for AVX2 whole.
template <class blocks>
[[gnu::always_inline]] inline token_status skip_pairs_with(case_reader &reader,
                                                           std::int32_t max_pairs,
                                                           long long min_bytes,
                                                           std::int32_t max_length,
                                                           std::int32_t &pairs) {
    pairs = 0;
    long long passed = 0;
    bool in_token = false;       // the byte before reader.start belongs to a token
    long long token_length = 0;  // its bytes so far
    int half = 0;                // tokens of the pair under way: 0 or 1
    for (;;) {
        if (reader.start == reader.end && !refill(reader)) {
            if (reader.read_error != 0) {
                return token_status::read_error;
            }
            // A token that the data's end ends is whole, as read_token takes it.
            if (in_token && half == 1) {
                ++pairs;
                if (pairs == max_pairs || passed >= min_bytes) {
                    return token_status::found;
                }
            }
            return token_status::no_token;
        }
        const long left = reader.end - reader.start;
        const int count = left < block_bytes ? static_cast<int>(left) : block_bytes;
        const char *bytes = reader.buffer + reader.start;
        const byte_masks masks =
            count == block_bytes ? blocks::masks(bytes) : masks_of(bytes, count);
        const std::uint64_t all = lowest(count);
        const std::uint64_t token_bytes = ~masks.separators & all;
        const std::uint64_t ends =
            masks.separators &
            ((token_bytes << 1) | static_cast<std::uint64_t>(in_token));
        const int ending = blocks::bits(ends);
        const int pairs_ending = (half + ending) / 2;
        const std::uint64_t separators = masks.separators & all;
        // A token that began before the block and ends in it.
        if (in_token && separators != 0 &&
            token_length + std::countr_zero(separators) > max_length) {
            return token_status::too_long;
        }
        in_token = ((token_bytes >> (count - 1)) & 1) != 0;
        // The token under way at the block's end, from its first byte.
        if (!in_token) {
            token_length = 0;
        } else if (separators == 0) {
            token_length += count;
        } else {
            token_length = count - (64 - std::countl_zero(separators));
        }
        if (pairs + pairs_ending < max_pairs && passed + count < min_bytes) {
            pairs += pairs_ending;
            half = (half + ending) % 2;
            passed += count;
            pass_bytes<blocks>(reader, count, masks.line_feeds);
            if (in_token && token_length > max_length) {
                return token_status::too_long;
            }
            continue;
        }
        // The scan may stop in this block: token end by token end.
        bool stop_here = false;
        int at = count;
        for (std::uint64_t left_ends = ends; left_ends != 0; left_ends &= left_ends - 1) {
            const int end = std::countr_zero(left_ends);
            half ^= 1;
            if (half == 0) {
                ++pairs;
                if (pairs == max_pairs || passed + end >= min_bytes) {
                    stop_here = true;
                    at = end;
                    break;
                }
            }
        }
        if (stop_here) {
            pass_bytes<blocks>(reader, at, masks.line_feeds);
            return token_status::found;
        }
        passed += count;
        pass_bytes<blocks>(reader, count, masks.line_feeds);
        if (in_token && token_length > max_length) {
            return token_status::too_long;
        }
    }
}

}  // namespace

token_status skip_pairs_portable(case_reader &reader, std::int32_t max_pairs,
                                 long long min_bytes, std::int32_t max_length,
                                 std::int32_t &pairs) {
    return skip_pairs_with<portable_blocks>(reader, max_pairs, min_bytes, max_length,
                                            pairs);
}

#if defined(BIGMUL_AVX2_SCAN)
__attribute__((target("avx2,popcnt,bmi"))) token_status skip_pairs_avx2(
    case_reader &reader, std::int32_t max_pairs, long long min_bytes,
    std::int32_t max_length, std::int32_t &pairs) {
    return skip_pairs_with<avx2_blocks>(reader, max_pairs, min_bytes, max_length, pairs);
}

bool can_skip_pairs_avx2() {
    static const bool found = __builtin_cpu_supports("avx2") &&
                              __builtin_cpu_supports("popcnt") &&
                              __builtin_cpu_supports("bmi");
    return found;
}
#endif

token_status skip_pairs(case_reader &reader, std::int32_t max_pairs, long long min_bytes,
                        std::int32_t max_length, std::int32_t &pairs) {
#if defined(BIGMUL_AVX2_SCAN)
    if (can_skip_pairs_avx2()) {
        return skip_pairs_avx2(reader, max_pairs, min_bytes, max_length, pairs);
    }
#endif
    return skip_pairs_portable(reader, max_pairs, min_bytes, max_length, pairs);
}
