// Token scanning of the case file, with the position of every token.
#pragma once

#include <cstdint>

// Bytes read from the source at a time.
constexpr long case_reader_buffer_bytes = 1L << 18;

// Bytes kept behind the window: a separator at buffer[end] ends every scan,
// and the word-at-a-time scan may look up to seven bytes past it.
constexpr long case_reader_slack_bytes = 8;

// Reads up to capacity bytes into buffer from the source that context
// stands for (a descriptor, a shard in memory), taking what the source has
// rather than waiting to fill the buffer: the bytes read, 0 at the end of
// the data, or -1 with errno set.
using case_read_function = long (*)(void *context, char *buffer, long capacity);

// The unread rest of the case file: a window of it in buffer[start, end),
// and the line and column (1-based, in bytes) of buffer[start].
struct case_reader {
    void *context;  // handed to read_some
    case_read_function read_some;
    long start;
    long end;
    bool at_end;     // the source has no more data
    bool at_start;   // nothing has been read yet: a byte-order mark may come
    int read_error;  // errno of a failed read, 0 while none failed
    long long line;
    long long column;
    char buffer[case_reader_buffer_bytes + case_reader_slack_bytes];
};

enum class token_status {
    found,      // place.bytes holds the token
    no_token,   // the data ended before another token
    too_long,   // more than max_length bytes
    read_error  // the source failed; reader.read_error says why
};

// A token and where its first byte stands. bytes points into the reader's
// window, or into the caller's text when the token straddled two reads; it
// stays valid until the next read_token.
struct token_place {
    const char *bytes;
    std::int32_t length;
    long long line;
    long long column;
};

// A UTF-8 byte-order mark (EF BB BF) at the very start of the source, as
// some Windows editors save a text file, is skipped; columns count its bytes.
void start_case_reader(case_reader &reader, void *context, case_read_function read_some);

// Starts reader on a part of a case file that begins at line and column of
// the whole: positions are told as the whole file's, and no byte-order mark
// is looked for, since the part does not begin the file.
void start_case_reader_at(case_reader &reader, void *context,
                          case_read_function read_some, long long line, long long column);

// Skips whitespace (space, \t, \n, \v, \f, \r), then finds the next token.
// A token of more than max_length bytes is refused without being held:
// text, which holds max_length bytes, receives only tokens that straddle two
// reads. place tells where the token starts, or where the data ended.
token_status read_token(case_reader &reader, char *text, std::int32_t max_length,
                        token_place &place);

// Skips whitespace, then hands the bytes of the next token, however long, to
// take, in one or more runs in order; the runs last only for the call. take
// returns false once it needs no more of the token: nothing more is then read,
// and the reader is left inside the token. no_token, read_error or found,
// never too_long; place.bytes is unset.
token_status scan_token(case_reader &reader, token_place &place,
                        bool (*take)(void *state, const char *bytes, long length),
                        void *state);

// Steps over whole pairs of tokens, as read_token would find them but
// without taking their bytes: until max_pairs pairs are passed, or sooner
// at the end of the first pair after which at least min_bytes bytes have
// been passed in this call. pairs tells how many were passed. found when it
// stopped at the end of a pair, where read_token would have left the
// reader; no_token when the data ended first (perhaps inside a pair);
// too_long once a token has passed max_length bytes, the reader then inside
// it; read_error when the source failed.
token_status skip_pairs(case_reader &reader, std::int32_t max_pairs, long long min_bytes,
                        std::int32_t max_length, std::int32_t &pairs);

// The AVX2 form of skip_pairs, chosen by it at run time where the processor
// has AVX2 (and popcnt and BMI1, which every such processor has), on
// x86-64 only; and the form every processor has. Both are here for the
// tests, which hold each to read_token; a caller calls skip_pairs.
#if defined(__x86_64__)
#define BIGMUL_AVX2_SCAN
token_status skip_pairs_avx2(case_reader &reader, std::int32_t max_pairs,
                             long long min_bytes, std::int32_t max_length,
                             std::int32_t &pairs);
bool can_skip_pairs_avx2();
#endif
token_status skip_pairs_portable(case_reader &reader, std::int32_t max_pairs,
                                 long long min_bytes, std::int32_t max_length,
                                 std::int32_t &pairs);
