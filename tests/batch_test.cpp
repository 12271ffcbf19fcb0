// The case loop in-process, over a temporary file and a memory stream: the
// paths that depend on where the read window falls.
#include "batch/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "batch/file_identity.h"
#include "batch/system.h"
#include "support/reference.h"

namespace {

struct batch_result {
    bool done;
    std::string products;
    std::string message;
    int status;
};

// What the temporary file written holds; closes it.
std::string read_back(std::FILE *written) {
    std::rewind(written);
    std::string bytes;
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, written)) > 0) {
        bytes.append(block, got);
    }
    std::fclose(written);
    return bytes;
}

// Runs the case loop on input, reading it through read_some and writing
// through write_some to sink, or to a temporary file that is read back when
// sink is -1.
batch_result run_batch(const std::string &input, int sink = -1,
                       case_read_function read_some = read_case_bytes,
                       product_write_function write_some = write_product_bytes) {
    std::FILE *source = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), source);
    std::rewind(source);
    static case_reader reader;
    static case_storage storage;
    static int source_descriptor;
    source_descriptor = fileno(source);
    start_case_reader(reader, &source_descriptor, read_some);

    std::FILE *written = sink < 0 ? std::tmpfile() : nullptr;
    const int products = sink < 0 ? fileno(written) : sink;

    batch_error error{};
    std::int32_t count = 0;
    batch_result result{};
    batch_progress progress{};
    result.done = read_case_count(reader, count, error) &&
                  run_cases(storage, reader, 0, count,
                            product_file_sink(products, write_some), progress, error);
    if (!result.done) {
        char message[512];
        result.status = format_batch_error(error, message, sizeof message);
        result.message = message;
    }
    std::fclose(source);
    if (written != nullptr) {
        result.products = read_back(written);
    }
    return result;
}

// Operands of every length near the window's end must be read whole, and
// positions past it must still be counted right.
TEST(CaseLoop, TokensAcrossTheReadWindow) {
    std::mt19937_64 random(11);
    for (const long shift : {-3L, -1L, 0L, 1L, 5000L}) {
        const std::string first = random_digits(random, 10000);
        const std::string second = random_digits(random, 9999);
        std::string input = "2\n";
        input.append(
            static_cast<std::size_t>(case_reader_buffer_bytes + shift - 5000 - 2), ' ');
        input += first + " " + second + "\n";
        const batch_result good = run_batch(input + "1 1\n");
        EXPECT_TRUE(good.done) << good.message;
        EXPECT_EQ(good.products, gmp_product(first, second) + "\n1\n")
            << "shift " << shift;

        const batch_result bad = run_batch(input + "1 1q\n");
        EXPECT_FALSE(bad.done);
        EXPECT_EQ(
            bad.message,
            "bigmul: in.txt:3:4: case 2: the second operand \"1q\" holds 'q', which is "
            "not a decimal digit\n");
    }
}

TEST(CaseLoop, FailedWriteStopsTheLoop) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const batch_result result = run_batch("3\n1 2\n3 4\n", full);
    close(full);
    EXPECT_FALSE(result.done);
    // Stopped at the first case: the second pair was never read, so the
    // missing third pair is not what is reported.
    EXPECT_EQ(result.message, "bigmul: out.txt: No space left on device\n");
}

// Spaces that put the next byte of the case file at offset position.
std::string spaces_up_to(std::size_t used, long position) {
    return std::string(static_cast<std::size_t>(position) - used, ' ');
}

// A token whose last byte is the last byte of a read window: the next
// window starts with the separator, which must end the token and still move
// the line.
TEST(CaseLoop, TokenEndingOnTheLastByteOfTheWindow) {
    std::mt19937_64 random(12);
    const std::string first = random_digits(random, 10000);
    std::string input = "2\n";
    input += spaces_up_to(input.size(), case_reader_buffer_bytes - 10000) + first;
    ASSERT_EQ(input.size(), static_cast<std::size_t>(case_reader_buffer_bytes));
    input += "\n7\n";

    const batch_result good = run_batch(input + "3 4\n");
    EXPECT_TRUE(good.done) << good.message;
    EXPECT_EQ(good.products, gmp_product(first, "7") + "\n12\n");

    const batch_result bad = run_batch(input + "3 4x\n");
    EXPECT_FALSE(bad.done);
    EXPECT_EQ(bad.products, gmp_product(first, "7") + "\n");
    EXPECT_EQ(bad.message,
              "bigmul: in.txt:4:4: case 2: the second operand \"4x\" holds 'x', which is "
              "not a decimal digit\n");

    // The same token at the very end of the data, with no line end after it.
    std::string last = "1\n5 ";
    last += spaces_up_to(last.size(), case_reader_buffer_bytes - 10000) + first;
    const batch_result at_end = run_batch(last);
    EXPECT_TRUE(at_end.done) << at_end.message;
    EXPECT_EQ(at_end.products, gmp_product("5", first) + "\n");
}

// An operand split between two reads at every kind of place: held whole up
// to 10,000 bytes, refused at 10,001 where it starts.
TEST(CaseLoop, OperandsSplitBetweenTwoReads) {
    struct split_case {
        std::size_t length;
        long in_first_window;  // bytes of the operand before the window's end
    };
    const split_case splits[] = {{10000, 1},    {10000, 9999}, {10001, 1},
                                 {10001, 5000}, {10001, 9999}, {10001, 10000}};
    std::mt19937_64 random(13);
    for (const split_case &split : splits) {
        SCOPED_TRACE(testing::Message() << split.length << " bytes, "
                                        << split.in_first_window << " in the first read");
        const std::string operand = random_digits(random, split.length);
        std::string input = "1\n";
        const long start = case_reader_buffer_bytes - split.in_first_window;
        input += spaces_up_to(input.size(), start) + operand + " 3\n";
        const batch_result result = run_batch(input);
        if (split.length <= 10000) {
            EXPECT_TRUE(result.done) << result.message;
            EXPECT_EQ(result.products, gmp_product(operand, "3") + "\n");
        } else {
            EXPECT_FALSE(result.done);
            EXPECT_EQ(result.products, "");
            EXPECT_EQ(result.message, "bigmul: in.txt:2:" + std::to_string(start - 1) +
                                          ": case 1: the first operand is longer than "
                                          "10000 digits\n");
        }
    }
}

// A byte source whose first read gives the first window, as a regular file's
// does, and whose every later read fails as a failing disk's would.
int reads_done = 0;

long read_failing_after_first_window(void *source, char *buffer, long capacity) {
    if (reads_done++ > 0) {
        errno = EIO;
        return -1;
    }
    return read_case_bytes(source, buffer, capacity);
}

// A read that fails after the first window stops the run as a system fault
// wherever it comes: inside the count, between tokens, or inside an operand,
// whose first part must never be taken for the whole.
TEST(CaseLoop, ReadFailingAfterTheFirstWindowStopsTheRun) {
    struct layout {
        const char *name;
        std::string input;
        std::string products;
    };
    std::mt19937_64 random(14);
    const std::string head = "3\n1 2\n";
    const layout layouts[] = {
        {"inside the count", std::string(case_reader_buffer_bytes + 10, '0') + "1\n5 5\n",
         ""},
        {"between tokens",
         head + spaces_up_to(head.size(), case_reader_buffer_bytes) + "5 5\n6 6\n",
         "2\n"},
        {"inside a second operand",
         head + spaces_up_to(head.size(), case_reader_buffer_bytes - 5002) + "3 " +
             random_digits(random, 10000) + "\n6 6\n",
         "2\n"},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        reads_done = 0;
        const batch_result result =
            run_batch(l.input, -1, read_failing_after_first_window);
        EXPECT_FALSE(result.done);
        EXPECT_EQ(result.status, status_system_fault);
        EXPECT_EQ(result.message, "bigmul: in.txt: Input/output error\n");
        EXPECT_EQ(result.products, l.products);
    }
}

// A sink that takes half of what it is given (at least a byte) on every other
// call, as a write interrupted by a signal or stopped at a pipe's capacity
// does, and all of it on the others.
int writes_done = 0;

long write_half_every_other_time(int sink, const char *bytes, long length) {
    const long taken = writes_done++ % 2 == 0 ? (length + 1) / 2 : length;
    return write_product_bytes(sink, bytes, taken);
}

TEST(CaseLoop, ShortWritesLeaveWholeRightLines) {
    std::mt19937_64 random(15);
    const std::string a = random_digits(random, 10000);
    const std::string b = random_digits(random, 10000);
    writes_done = 0;
    const batch_result result = run_batch("4\n12 34\n" + a + " " + b + "\n5 5\n1 0\n", -1,
                                          read_case_bytes, write_half_every_other_time);
    EXPECT_TRUE(result.done) << result.message;
    EXPECT_EQ(result.products, "408\n" + gmp_product(a, b) + "\n25\n0\n");
    // Each line took a short write and then one that took the rest.
    EXPECT_EQ(writes_done, 8);
}

// A source that hands out the given chunks, one a read, as a pipe hands out
// what each write of its writer sent, then the end of the data; it counts
// the reads asked of it.
std::vector<std::string> chunks;
std::size_t reads_asked = 0;

long read_next_chunk(void *, char *buffer, long capacity) {
    const std::size_t index = reads_asked++;
    if (index >= chunks.size()) {
        return 0;
    }
    const std::string &chunk = chunks[index];
    EXPECT_LE(static_cast<long>(chunk.size()), capacity);
    chunk.copy(buffer, chunk.size());
    return static_cast<long>(chunk.size());
}

struct chunked_result {
    bool done;
    std::string products;
    std::string message;
};

chunked_result run_chunks(std::vector<std::string> pieces) {
    chunks = std::move(pieces);
    reads_asked = 0;
    static case_reader reader;
    static case_storage storage;
    start_case_reader(reader, nullptr, read_next_chunk);
    std::FILE *written = std::tmpfile();
    batch_error error{};
    batch_progress progress{};
    std::int32_t count = 0;
    chunked_result result{};
    result.done = read_case_count(reader, count, error) &&
                  run_cases(storage, reader, 0, count,
                            product_file_sink(fileno(written), write_product_bytes),
                            progress, error);
    if (!result.done) {
        char message[512];
        format_batch_error(error, message, sizeof message);
        result.message = message;
    }
    result.products = read_back(written);
    return result;
}

// Once the separator after the last counted pair has come, nothing more is
// read: from a pipe, whatever a further read took would be lost to the next
// reader. A last token that ends a chunk needs one read more, to see that it
// has ended.
TEST(CaseLoop, NothingIsReadOnceTheLastPairHasCome) {
    struct layout {
        const char *name;
        std::vector<std::string> chunks;
        std::size_t reads;
    };
    const layout layouts[] = {
        {"separator in the last pair's chunk", {"2\n12 34\n", "5 6\n", "7 8\n"}, 2},
        {"separator in a chunk of its own", {"2\n12 34\n5 6", "\n", "7 8\n"}, 2},
        {"count and pairs in one chunk", {"1 2 3 4 5\n"}, 1},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string first_line = l.chunks.size() == 1 ? "6\n" : "408\n30\n";
        const chunked_result result = run_chunks(l.chunks);
        EXPECT_TRUE(result.done) << result.message;
        EXPECT_EQ(result.products, first_line);
        EXPECT_EQ(reads_asked, l.reads);
    }
}

// A UTF-8 byte-order mark at the very start is skipped however the reads
// split it, and columns go on counting its bytes; elsewhere, or cut short,
// it is data.
TEST(CaseLoop, ByteOrderMarkAtTheStartIsSkipped) {
    struct layout {
        const char *name;
        std::vector<std::string> chunks;
        std::string products;
        std::string message;
    };
    const layout layouts[] = {
        {"in one read",
         {"\xEF\xBB\xBF"
          "1\n2 3\n"},
         "6\n",
         ""},
        {"a byte a read", {"\xEF", "\xBB", "\xBF", "1\n2 3\n"}, "6\n", ""},
        {"alone in the first read", {"\xEF\xBB\xBF", "1 2 3\n"}, "6\n", ""},
        {"then a bad count",
         {"\xEF\xBB", "\xBFx 1 2\n"},
         "",
         "bigmul: in.txt:1:4: the case count \"x\" is not a decimal integer\n"},
        {"and nothing else",
         {"\xEF\xBB\xBF"},
         "",
         "bigmul: in.txt:1:4: the data ended before the case count\n"},
        {"cut short",
         {"\xEF\xBB", "1 2 3\n"},
         "",
         "bigmul: in.txt:1:1: the case count \"\\xef\\xbb1\" is not a decimal integer\n"},
        {"twice",
         {"\xEF\xBB\xBF\xEF\xBB\xBF"
          "1 2 3\n"},
         "",
         "bigmul: in.txt:1:4: the case count \"\\xef\\xbb\\xbf1\" is not a decimal "
         "integer\n"},
        {"after a blank",
         {" \xEF\xBB\xBF"
          "1 2 3\n"},
         "",
         "bigmul: in.txt:1:2: the case count \"\\xef\\xbb\\xbf1\" is not a decimal "
         "integer\n"},
        {"before an operand",
         {"1\n\xEF\xBB\xBF"
          "2 3\n"},
         "",
         "bigmul: in.txt:2:1: case 1: the first operand \"\\xef\\xbb\\xbf2\" holds "
         "'\\xef', which is not a decimal digit\n"},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const chunked_result result = run_chunks(l.chunks);
        EXPECT_EQ(result.done, l.message.empty());
        EXPECT_EQ(result.products, l.products);
        EXPECT_EQ(result.message, l.message);
    }
}

// The same three bytes at the start of a later read window, which a file
// read a window at a time brings to where the first window began, are data:
// refused where they stand, whether or not the file began with a mark.
TEST(CaseLoop, ByteOrderMarkAtTheStartOfALaterWindowIsData) {
    const std::string mark = "\xEF\xBB\xBF";
    struct layout {
        const char *name;
        std::string head;  // line 1
        long mark_at;      // offset of the later mark
    };
    const layout layouts[] = {
        {"second window", "1\n", case_reader_buffer_bytes},
        {"second window, after a mark at the start", mark + "1\n",
         case_reader_buffer_bytes},
        {"third window", "1\n", 2 * case_reader_buffer_bytes},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string input =
            l.head + spaces_up_to(l.head.size(), l.mark_at) + mark + "2 3\n";
        const batch_result result = run_batch(input);
        EXPECT_FALSE(result.done);
        EXPECT_EQ(result.status, status_bad_input);
        EXPECT_EQ(result.products, "");
        const long column = l.mark_at - static_cast<long>(l.head.size()) + 1;
        EXPECT_EQ(result.message, "bigmul: in.txt:2:" + std::to_string(column) +
                                      ": case 1: the first operand "
                                      "\"\\xef\\xbb\\xbf2\" holds '\\xef', which is "
                                      "not a decimal digit\n");
    }
}

// A count known to be bad is read no further than its message shows (24
// bytes and one more for the "..."), whatever follows: a source that never
// ends must not keep the run reading.
TEST(CaseLoop, BadCountIsReadNoFurtherThanItsMessageShows) {
    struct layout {
        const char *name;
        std::string head;
        char filler;
        std::string message;
    };
    const layout layouts[] = {
        {"NUL bytes", "", '\0',
         "bigmul: in.txt:1:1: the case count \"" +
             [] {
                 std::string shown;
                 for (int i = 0; i < 24; ++i) {
                     shown += "\\x00";
                 }
                 return shown;
             }() +
             "...\" is not a decimal integer\n"},
        {"a letter among digits", "12x", '1',
         "bigmul: in.txt:1:1: the case count \"12x111111111111111111111...\" is not a "
         "decimal integer\n"},
        {"digits past the largest count", "", '9',
         "bigmul: in.txt:1:1: the case count \"999999999999999999999999...\" exceeds "
         "2147483647\n"},
        {"a negative count past the largest", "-", '9',
         "bigmul: in.txt:1:1: the case count \"-99999999999999999999999...\" is "
         "negative\n"},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        // A byte a read, far more of them than the message needs.
        std::vector<std::string> pieces;
        for (const char byte : l.head) {
            pieces.emplace_back(1, byte);
        }
        pieces.resize(1000, std::string(1, l.filler));
        const chunked_result result = run_chunks(pieces);
        EXPECT_FALSE(result.done);
        EXPECT_EQ(result.message, l.message);
        EXPECT_LE(reads_asked, 26u);
    }
}

// The identity that names a Windows file: its volume and the whole 64-bit
// index, both halves of the index and the volume each telling two files
// apart.
// A source that hands out its text in reads of random sizes, as a pipe does.
struct random_reads {
    const std::string *text;
    std::size_t offset;
    std::mt19937_64 *random;
};

long read_randomly(void *context, char *buffer, long capacity) {
    auto &source = *static_cast<random_reads *>(context);
    std::uniform_int_distribution<long> size(1, capacity);
    const long got = std::min<long>(
        size(*source.random), static_cast<long>(source.text->size() - source.offset));
    source.text->copy(buffer, static_cast<std::size_t>(got), source.offset);
    source.offset += static_cast<std::size_t>(got);
    return got;
}

// The forms of skip_pairs this processor can run: the one a run chooses,
// and each that it chooses from.
struct skip_form {
    const char *name;
    token_status (*skip)(case_reader &, std::int32_t, long long, std::int32_t,
                         std::int32_t &);
};

std::vector<skip_form> skip_forms() {
    std::vector<skip_form> forms = {{"skip_pairs", skip_pairs},
                                    {"skip_pairs_portable", skip_pairs_portable}};
#if defined(BIGMUL_AVX2_SCAN)
    if (can_skip_pairs_avx2()) {
        forms.push_back({"skip_pairs_avx2", skip_pairs_avx2});
    }
#endif
    return forms;
}

// Holds form to read_token over 300 random case files from seed.
void expect_skip_finds_what_reading_finds(const skip_form &form, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const char separators[] = {' ', '\t', '\n', '\v', '\f', '\r'};
    static case_reader skipping;
    static case_reader reading;
    static char text[max_operand_digits];
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int tokens = std::uniform_int_distribution<int>(0, 60)(random);
        const bool long_tokens = round % 2 == 0;
        for (int t = 0; t < tokens; ++t) {
            const int gap = std::uniform_int_distribution<int>(t == 0 ? 0 : 1, 4)(random);
            for (int g = 0; g < gap; ++g) {
                input += separators[random() % sizeof separators];
            }
            // Long ones about the longest operand, just below it and just past.
            const int length =
                long_tokens && random() % 6 == 0
                    ? std::uniform_int_distribution<int>(9900, 10100)(random)
                    : std::uniform_int_distribution<int>(1, 60)(random);
            for (int b = 0; b < length; ++b) {
                input += static_cast<char>(random() % 4 == 0 ? 'x' : '0' + random() % 10);
            }
        }
        if (random() % 2 == 0) {
            input += '\n';
        }
        // Past a window, now and then, so that tokens straddle reads.
        if (round % 5 == 0) {
            input = std::string(case_reader_buffer_bytes - 7, ' ') + input;
        }
        const auto max_pairs = std::uniform_int_distribution<std::int32_t>(1, 40)(random);
        const long long min_bytes =
            random() % 2 == 0 ? (1LL << 40)
                              : std::uniform_int_distribution<long long>(
                                    0, static_cast<long long>(input.size()))(random);
        SCOPED_TRACE("round " + std::to_string(round));

        random_reads skip_source{&input, 0, &random};
        random_reads read_source{&input, 0, &random};
        start_case_reader_at(skipping, &skip_source, read_randomly, 1, 1);
        start_case_reader_at(reading, &read_source, read_randomly, 1, 1);
        std::int32_t skipped = 0;
        const token_status skip_status =
            form.skip(skipping, max_pairs, min_bytes, max_operand_digits, skipped);

        // The same by read_token, pair by pair, with the bytes passed.
        std::int32_t pairs = 0;
        token_status status = token_status::found;
        long long passed = 0;
        while (pairs < max_pairs) {
            for (int operand = 0; operand < 2 && status == token_status::found;
                 ++operand) {
                token_place place{};
                status = read_token(reading, text, max_operand_digits, place);
                if (status == token_status::found) {
                    passed = static_cast<long long>(read_source.offset) -
                             (reading.end - reading.start);
                }
            }
            if (status != token_status::found) {
                break;
            }
            ++pairs;
            if (passed >= min_bytes) {
                break;
            }
        }
        ASSERT_EQ(skip_status, status);
        if (status == token_status::too_long) {
            continue;  // both stop inside the token, at no place in common
        }
        ASSERT_EQ(skipped, pairs);
        ASSERT_EQ(skipping.line, reading.line);
        ASSERT_EQ(skipping.column, reading.column);
        token_place after_skip{};
        token_place after_read{};
        const token_status next_skip =
            read_token(skipping, text, max_operand_digits, after_skip);
        const std::string skip_token(after_skip.bytes != nullptr ? after_skip.bytes : "",
                                     static_cast<std::size_t>(after_skip.length));
        const token_status next_read =
            read_token(reading, text, max_operand_digits, after_read);
        ASSERT_EQ(next_skip, next_read);
        if (next_read == token_status::found) {
            EXPECT_EQ(skip_token, std::string(after_read.bytes, static_cast<std::size_t>(
                                                                    after_read.length)));
            EXPECT_EQ(after_skip.line, after_read.line);
            EXPECT_EQ(after_skip.column, after_read.column);
        }
    }
}

// Each form of skip_pairs against read_token over random case files: tokens
// of random lengths (some past the longest operand, some across the read
// window), every kind of separator, in reads of random sizes. Both readers
// must stop at the same pair, status, line and column, and then find the
// same next token; a skip that stops for min_bytes must stop at the first
// pair end past it.
TEST(CaseReader, SkippingPairsFindsWhatReadingTokensFinds) {
    const char *given = std::getenv("BIGMUL_TEST_SEED");
    const auto seed =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (BIGMUL_TEST_SEED replays it)");
    for (const skip_form &form : skip_forms()) {
        SCOPED_TRACE(form.name);
        expect_skip_finds_what_reading_finds(form, seed);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// One write call of a script: it takes up to `takes` bytes (at most what it
// is given), or, where takes is negative, fails with failure.
struct scripted_write {
    long takes;
    int failure;
};
std::vector<scripted_write> write_script;
std::size_t write_calls = 0;
std::string written;

long write_by_script(int, const char *bytes, long length) {
    if (write_calls >= write_script.size()) {
        // A loop that asks again after the script's end: all goes through.
        ++write_calls;
        written.append(bytes, static_cast<std::size_t>(length));
        return length;
    }
    const scripted_write step = write_script[write_calls++];
    if (step.takes < 0) {
        errno = step.failure;
        return -1;
    }
    const long taken = std::min(step.takes, length);
    written.append(bytes, static_cast<std::size_t>(taken));
    return taken;
}

// Every whole write (product lines, blocks, shards, messages, help texts)
// is this loop: a short write goes on from where it stopped, a signal before
// any byte is asked again, and a write that takes nothing or would wait is
// the failure it is, never asked again.
TEST(WriteAll, GoesOnAfterShortAndInterruptedWritesAndStopsOnTheRest) {
    struct write_case {
        const char *name;
        std::vector<scripted_write> script;
        bool done;
        int failure;        // errno when not done
        std::size_t calls;  // write calls made
        const char *written;
    };
    const write_case cases[] = {
        {"one write", {}, true, 0, 1, "0123456789"},
        {"short writes", {{3, 0}, {4, 0}}, true, 0, 3, "0123456789"},
        {"interrupted before any byte", {{-1, EINTR}, {-1, EINTR}}, true, 0, 3, "0123456789"},
        {"interrupted after a short write", {{5, 0}, {-1, EINTR}}, true, 0, 3, "0123456789"},
        {"takes nothing", {{4, 0}, {0, 0}}, false, ENOSPC, 2, "0123"},
        {"would wait", {{-1, EAGAIN}}, false, EAGAIN, 1, ""},
        {"fails", {{6, 0}, {-1, EIO}}, false, EIO, 2, "012345"},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_script = c.script;
        write_calls = 0;
        written.clear();
        errno = 0;
        const bool done = write_all(7, write_by_script, "0123456789", 10);
        const int failure = errno;
        EXPECT_EQ(done, c.done);
        if (!c.done) {
            EXPECT_EQ(failure, c.failure);
        }
        EXPECT_EQ(write_calls, c.calls);
        EXPECT_EQ(written, c.written);
    }
}

TEST(FileIdentity, SameFileNeedsTheVolumeAndTheWholeIndex) {
    // Built as the Windows build builds it from the halves the system gives.
    const windows_file_identity file = file_identity_of(0x1234ABCD, 5, 7);
    ASSERT_EQ(file.volume_serial, 0x1234ABCDu);
    ASSERT_EQ(file.file_index, 0x0000000500000007u);
    struct other {
        const char *name;
        windows_file_identity identity;
        bool same;
    };
    const other others[] = {
        {"itself", {0x1234ABCD, 0x0000000500000007}, true},
        {"the same index on another volume", {0x1234ABCE, 0x0000000500000007}, false},
        {"another index with the same low half", {0x1234ABCD, 0x0000000600000007}, false},
        {"another index with the same low half, built from halves",
         file_identity_of(0x1234ABCD, 6, 7),
         false},
        {"the halves swapped", file_identity_of(0x1234ABCD, 7, 5), false},
        {"another index with the same high half",
         {0x1234ABCD, 0x0000000500000008},
         false},
    };
    for (const other &o : others) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(same_file_identity(file, o.identity), o.same);
        EXPECT_EQ(same_file_identity(o.identity, file), o.same);
    }
}

}  // namespace
