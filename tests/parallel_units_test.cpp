// bigmul-parallel's pieces in-process, row by row: a shard's message told
// of in.txt as a whole, GNU parallel's joblog records, the shards that the
// splitter cuts a case file into, a remote job's result as the run takes it
// back and checked against the residues of its pairs, those residues
// against GMP, and the text of --bar.
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "batch/case_reader.h"
#include "batch/limits.h"
#include "batch/stop.h"
#include "batch/system.h"
#include "parallel/engine.h"
#include "parallel/joblog.h"
#include "parallel/options.h"
#include "parallel/progress_bar.h"
#include "parallel/remote_jobs.h"
#include "parallel/residues.h"
#include "parallel/resume.h"
#include "parallel/shard.h"
#include "parallel/shard_message.h"
#include "parallel/shard_queue.h"
#include "parallel/splitter.h"
#include "support/reference.h"
#include "support/run_program.h"

namespace {

// Runs a test under the name bigmul-parallel gives itself, as its messages
// are told.
class under_parallel_name : public testing::Test {
  protected:
    void SetUp() override { program_name = "bigmul-parallel"; }
    void TearDown() override { program_name = saved_; }

  private:
    const char *saved_ = program_name;
};

using ShardMessage = under_parallel_name;

struct message_row {
    std::string message;  // bigmul's message of the shard's own in.txt
    long long line;       // where the shard begins in the whole in.txt
    long long column;
    std::int32_t cases_before;
    std::optional<std::string> whole;  // the whole file's message; none: refused
};

TEST_F(ShardMessage, IsToldOfTheWholeFile) {
    const std::string not_digit =
        ": the first operand \"1x\" holds 'x', which is not a "
        "decimal digit\n";
    const std::vector<message_row> rows = {
        // Line 2 of the shard is the shard's first line: columns shift by
        // where the shard begins on it.
        {"bigmul: in.txt:2:5: case 3" + not_digit, 7, 4, 10,
         "bigmul-parallel: in.txt:7:8: case 13" + not_digit},
        {"bigmul: in.txt:2:1: case 1: the data ended before the first operand\n", 12, 30,
         40,
         "bigmul-parallel: in.txt:12:30: case 41: the data ended before the first "
         "operand\n"},
        // Later lines are whole lines of in.txt: only the line moves.
        {"bigmul: in.txt:4:2: case 1" + not_digit, 7, 4, 10,
         "bigmul-parallel: in.txt:9:2: case 11" + not_digit},
        {"bigmul: in.txt:3:1: case 5: the data ended before the second operand\n", 1, 3,
         0,
         "bigmul-parallel: in.txt:2:1: case 5: the data ended before the second "
         "operand\n"},
        {"bigmul: in.txt:2:3: case 600: the second operand is longer than 10000 digits\n",
         100000, 1, 2147483000,
         "bigmul-parallel: in.txt:100000:3: case 2147483600: the second operand is "
         "longer than 10000 digits\n"},
        // A text with no case number is moved, and left as it is.
        {"bigmul: in.txt:2:2: something else\n", 3, 3, 5,
         "bigmul-parallel: in.txt:3:4: something else\n"},
        // Not a refusal of a case in the shard: line 1 is the shard's count
        // line, and system faults have no position.
        {"bigmul: in.txt:1:1: the case count \"x\" is not a decimal integer\n", 3, 3, 5,
         std::nullopt},
        {"bigmul: out.txt: No space left on device\n", 3, 3, 5, std::nullopt},
        {"bigmul: in.txt: Input/output error\n", 3, 3, 5, std::nullopt},
        {"bigmul: in.txt:2: case 1: no column\n", 3, 3, 5, std::nullopt},
        {"bigmul: in.txt:x:2: case 1: no line\n", 3, 3, 5, std::nullopt},
        {"sh: 1: bigmul: not found\n", 3, 3, 5, std::nullopt},
        {"", 3, 3, 5, std::nullopt},
    };
    for (const message_row &row : rows) {
        SCOPED_TRACE(row.message);
        shard from{};
        from.line = row.line;
        from.column = row.column;
        from.cases_before = row.cases_before;
        std::string translated;
        const bool told = translate_shard_message(row.message, from, translated);
        EXPECT_EQ(told, row.whole.has_value());
        if (told && row.whole) {
            EXPECT_EQ(translated, *row.whole);
        }
    }
}

struct joblog_row {
    const char *name;
    std::string line;
    std::optional<joblog_record> record;  // none: no record
};

TEST(Joblog, RecordsAreReadFieldByField) {
    const std::vector<joblog_row> rows = {
        {"the heading",
         "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand",
         std::nullopt},
        {"a record of a job that ran, its command without a tab",
         "3\tuser@host\t1703500000.123\t0.456\t120\t30\t1\t0\tcd 3 && { bigmul; }",
         joblog_record{3, "user@host", 1, 0}},
        {"a record of this machine, ended by a signal",
         "12\t:\t1703500000.5\t2.000\t0\t0\t0\t9\tcd 12", joblog_record{12, ":", 0, 9}},
        {"a command with tabs of its own", "4\th\t1.0\t0.1\t5\t6\t2\t0\ta\tb\tc",
         joblog_record{4, "h", 2, 0}},
        {"an empty command", "5\th\t1.0\t0.1\t0\t0\t0\t0\t", joblog_record{5, "h", 0, 0}},
        {"a job that never ran", "2\tfar\t1.0\t0.0\t0\t0\t-1\t0\tcd 2",
         joblog_record{2, "far", -1, 0}},
        {"an exit value of 255", "6\th\t1\t1\t0\t0\t255\t0\tc",
         joblog_record{6, "h", 255, 0}},
        {"no command field", "7\th\t1.0\t0.1\t0\t0\t0\t0", std::nullopt},
        {"too few fields", "1\t:\t1.0\t0.1", std::nullopt},
        {"a line with no tab", "1", std::nullopt},
        {"a sequence that is not a number", "x\th\t1\t1\t0\t0\t0\t0\tc", std::nullopt},
        {"a sequence of 0", "0\th\t1\t1\t0\t0\t0\t0\tc", std::nullopt},
        {"a negative sequence", "-3\th\t1\t1\t0\t0\t0\t0\tc", std::nullopt},
        {"a sequence of 19 digits", "1000000000000000000\th\t1\t1\t0\t0\t0\t0\tc",
         std::nullopt},
        {"an exit value with a letter", "1\th\t1\t1\t0\t0\t1a\t0\tc", std::nullopt},
        {"an exit value of a lone minus", "1\th\t1\t1\t0\t0\t-\t0\tc", std::nullopt},
        {"an exit value below -1", "1\th\t1\t1\t0\t0\t-2\t0\tc", std::nullopt},
        {"an exit value past 255", "1\th\t1\t1\t0\t0\t256\t0\tc", std::nullopt},
        {"an empty signal", "1\th\t1\t1\t0\t0\t0\t\tc", std::nullopt},
        {"a negative signal", "1\th\t1\t1\t0\t0\t0\t-1\tc", std::nullopt},
        {"a signal past 255", "1\th\t1\t1\t0\t0\t0\t256\tc", std::nullopt},
    };
    for (const joblog_row &row : rows) {
        SCOPED_TRACE(row.name);
        joblog_record record{-7, "untouched", -7, -7};
        const bool read = parse_joblog_record(row.line, record);
        ASSERT_EQ(read, row.record.has_value());
        if (row.record) {
            EXPECT_EQ(record.sequence, row.record->sequence);
            EXPECT_EQ(record.host, row.record->host);
            EXPECT_EQ(record.exit_value, row.record->exit_value);
            EXPECT_EQ(record.signal, row.record->signal);
        }
    }
}

// Where the pairs of a case file lie, read on its own: its tokens, after a
// byte-order mark at the very start, as offsets of their first byte and one
// past their last.
struct token {
    std::size_t first;
    std::size_t end;
};

std::vector<token> tokens_of(const std::string &text) {
    std::vector<token> tokens;
    std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto blank = [&](std::size_t at) {
        return std::string_view(" \t\n\v\f\r").find(text[at]) != std::string_view::npos;
    };
    while (i < text.size()) {
        if (blank(i)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < text.size() && !blank(i)) {
            ++i;
        }
        tokens.push_back({first, i});
    }
    return tokens;
}

struct shard_layout {
    std::int64_t index;
    long long line;
    long long column;
    std::int32_t cases_before;
    std::int32_t cases;
    std::string bytes;

    bool operator==(const shard_layout &) const = default;
};

void PrintTo(const shard_layout &layout, std::ostream *out) {
    *out << "{shard " << layout.index << " at " << layout.line << ":" << layout.column
         << ", cases " << layout.cases_before + 1 << " to "
         << layout.cases_before + layout.cases << ", " << layout.bytes.size()
         << " bytes}";
}

// text with each run of whitespace written as the splitter gives back the
// whitespace it drops: spaces, the run's line feeds, then as many spaces as
// follow its last line feed. Two texts that agree so have the same tokens
// at the same offsets, lines and columns.
std::string as_placed(const std::string &text) {
    const auto blank = [](char byte) {
        return byte == ' ' || (byte >= '\t' && byte <= '\r');
    };
    std::string placed;
    for (std::size_t at = 0; at < text.size();) {
        if (!blank(text[at])) {
            placed += text[at++];
            continue;
        }
        std::size_t line_feeds = 0;
        std::size_t tail = 0;
        const std::size_t first = at;
        for (; at < text.size() && blank(text[at]); ++at) {
            tail = text[at] == '\n' ? 0 : tail + 1;
            line_feeds += text[at] == '\n';
        }
        placed += std::string(at - first - line_feeds - tail, ' ') +
                  std::string(line_feeds, '\n') + std::string(tail, ' ');
    }
    return placed;
}

bool append_text(void *state, const char *bytes, std::int64_t length) {
    static_cast<std::string *>(state)->append(bytes, static_cast<std::size_t>(length));
    return true;
}

// The part of in.txt that made stands for, as_placed.
std::string placed_text_of(const shard &made) {
    std::string text;
    write_shard_text(made, append_text, &text);
    return as_placed(text);
}

// Line and column (1-based, in bytes) of each offset asked for, in
// increasing order, from one pass over text.
struct position_walker {
    const std::string &text;
    std::size_t offset = 0;
    long long line = 1;
    long long column = 1;

    void walk_to(std::size_t to) {
        for (; offset < to; ++offset) {
            if (text[offset] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }
};

// The shards the splitter must make of text, whose count is count: from
// the end of the count on, each is cut at the first pair end at least block
// bytes past its first byte, or after the count's last pair. When the data
// ends early or an operand is too long, the last shard holds every byte
// left (these files are one read each) and asks for every pair still due.
// With passed, the shards after the first passed pairs, which the reader
// has been taken past.
std::vector<shard_layout> expected_shards(const std::string &text, std::int32_t count,
                                          long long block, std::int32_t passed = 0) {
    const std::vector<token> tokens = tokens_of(text);
    const auto too_long = [](const token &t) {
        return t.end - t.first > static_cast<std::size_t>(max_operand_digits);
    };
    std::vector<shard_layout> shards;
    position_walker walker{text};
    const auto cut = [&](std::size_t first, std::size_t end, std::int32_t before,
                         std::int32_t cases) {
        walker.walk_to(first);
        shards.push_back({static_cast<std::int64_t>(shards.size()) + 1, walker.line,
                          walker.column, before, cases,
                          as_placed(text.substr(first, end - first))});
    };
    std::size_t first = tokens[2 * static_cast<std::size_t>(passed)].end;
    std::int32_t before = passed;
    for (std::int32_t done = passed; done < count;) {
        const std::size_t second = 2 * static_cast<std::size_t>(done) + 2;
        if (second >= tokens.size() || too_long(tokens[second - 1]) ||
            too_long(tokens[second])) {
            cut(first, text.size(), before, count - before);
            break;
        }
        ++done;
        const std::size_t end = tokens[second].end;
        if (static_cast<long long>(end - first) >= block || done == count) {
            cut(first, end, before, done - before);
            first = end;
            before = done;
        }
    }
    return shards;
}

// The offset in got of its first byte that is not text's from offset from
// on; got.size() when there is none.
std::size_t first_difference(const std::string &got, const std::string &text,
                             std::size_t from) {
    std::size_t at = 0;
    while (at < got.size() && from + at < text.size() && got[at] == text[from + at]) {
        ++at;
    }
    return at;
}

bool keep_shard(void *state, std::unique_ptr<shard> made) {
    static_cast<std::vector<std::unique_ptr<shard>> *>(state)->push_back(std::move(made));
    return true;
}

struct layout_row {
    const char *name;
    std::string text;
    std::vector<long long> blocks;
};

std::string numbered_pairs(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += std::to_string(i * 7) + " " + std::to_string(i * 13 + 5) + "\n";
    }
    return text;
}

// Pairs of a 10,000-digit operand and 1, the operand k blanks after the
// line end before it for k from 0 to 15: the splitter scans 16 bytes at a
// time from a shard's first byte, and one of them ends exactly at a block's
// end.
std::string widest_at_every_alignment() {
    std::string text;
    for (std::size_t k = 0; k < 16; ++k) {
        text += std::string(k, ' ') + std::string(max_operand_digits, '9') + " 1\n";
    }
    return text;
}

TEST(Splitter, ShardsLieWhereTheirPairsLie) {
    const std::string pairs = numbered_pairs(40);
    const std::string too_long(max_operand_digits + 1, '7');
    const std::string widest(max_operand_digits, '9');
    const std::vector<layout_row> rows = {
        {"pairs on lines of their own", "40\n" + pairs, {1, 12, 64, 1 << 20}},
        {"a cut exactly at the block's end", "4\n1 2\n3 4\n5 6\n7 8\n", {3, 4, 5, 8}},
        {"pairs across lines and several to a line",
         "12\n1\n2 3 4\n5\n\n6 7 8 9 10 11 12 13 14 15 16\n17\n18 19 20 21 22 23 24\n",
         {1, 7, 20}},
        {"CR LF line ends and a byte-order mark",
         "\xEF\xBB\xBF"
         "6\r\n12 34\r\n56 78\r\n9 10\r\n11 12\r\n13 14\r\n15 16\r\n",
         {1, 9}},
        {"tabs and runs of blanks",
         "6\t12\t\t34\v56 \f78   9\t10\n\n\n11 12 13 14 15 16",
         {1, 5, 100}},
        {"more pairs than the count", "20\n" + pairs, {1, 12, 1 << 20}},
        {"the data ends in a pair", "41\n" + pairs + "5", {1, 12, 1 << 20}},
        {"the data ends after blanks", "90\n" + pairs + "\n\n  \t", {1, 50}},
        {"the data ends right after a pair", "3\n1 2\n3 4", {1, 4, 100}},
        {"nothing after the count", "5", {1}},
        {"an operand longer than 10,000 digits, first of its pair",
         "40\n" + numbered_pairs(20) + too_long + " 1\n" + numbered_pairs(19),
         {1, 30}},
        {"an operand longer than 10,000 digits, second of its pair",
         "40\n" + numbered_pairs(20) + "1 " + too_long + "\n" + numbered_pairs(19),
         {1, 30, 1 << 20}},
        {"operands of 10,000 digits",
         "3\n" + widest + " " + widest + "\n1 " + widest + "\n" + widest + " 0\n",
         {1, 10000, 30000}},
        {"operands of 10,000 digits ending at every place of a 16-byte block",
         "16\n" + widest_at_every_alignment(),
         {1, 1 << 20}},
        {"a count of 0", "0\n" + pairs, {1}},
        {"long runs of whitespace between pairs, inside one and after the last",
         "3\n1 2" + std::string(1 << 20, '\n') + "3" + std::string(1 << 19, ' ') +
             "\t\n" + std::string(1 << 19, ' ') + "4 5 6" + std::string(1 << 19, '\n') +
             "7",
         {1, 1000, 1 << 19}},
        // Several reads of in.txt, so that shards span the read window's end.
        {"a case file of many windows",
         "40000\n" + numbered_pairs(40000) + numbered_pairs(40000) +
             numbered_pairs(40000),
         {1000, 100000}},
    };
    for (const layout_row &row : rows) {
        for (const long long block : row.blocks) {
            SCOPED_TRACE(std::string(row.name) + ", blocks of " + std::to_string(block));
            const int file = memfd_create("in.txt", MFD_CLOEXEC);
            ASSERT_GE(file, 0);
            ASSERT_EQ(write(file, row.text.data(), row.text.size()),
                      static_cast<ssize_t>(row.text.size()));
            ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
            auto split = std::make_unique<splitter>();
            start_splitter(*split, file, -1);
            std::int32_t count = 0;
            batch_error error{};
            ASSERT_TRUE(read_case_count(split->reader, count, error));
            std::vector<std::unique_ptr<shard>> made;
            const split_result ended =
                split_pairs(*split, count, block, keep_shard, &made);
            close(file);
            EXPECT_EQ(ended.end, split_end::done);

            std::vector<shard_layout> got;
            std::string joined;
            for (const auto &piece : made) {
                got.push_back({piece->index, piece->line, piece->column,
                               piece->cases_before, piece->cases,
                               placed_text_of(*piece)});
                joined += got.back().bytes;
                // Past the block, of each run of whitespace its first byte.
                const auto tokens = std::count_if(
                    piece->bytes.begin(), piece->bytes.end(), [](char byte) {
                        return byte != ' ' && (byte < '\t' || byte > '\r');
                    });
                EXPECT_LE(static_cast<long long>(piece->bytes.size()),
                          block + 2 * tokens + 1)
                    << "shard " << piece->index << " holds the whitespace past its block";
            }
            // From the end of the count on, every byte once, in order, but
            // for whitespace dropped past a block.
            const std::size_t count_end = tokens_of(row.text)[0].end;
            const std::size_t differ =
                first_difference(joined, as_placed(row.text.substr(count_end)), 0);
            EXPECT_EQ(differ, joined.size())
                << "the shards' bytes leave in.txt's at " << count_end + differ;
            EXPECT_EQ(got, expected_shards(row.text, count, block));
        }
    }
}

// A case file in memory, read from its start.
int memory_file(const std::string &text) {
    const int file = memfd_create("file", MFD_CLOEXEC);
    if (file >= 0 &&
        (write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
         lseek(file, 0, SEEK_SET) != 0)) {
        close(file);
        return -1;
    }
    return file;
}

// What read_kept_lines must find in text, by the plainest reading.
kept_lines plainly_kept(const std::string &text) {
    kept_lines kept{0, 0, static_cast<std::int64_t>(text.size()), {}};
    std::size_t begins = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            ++kept.lines;
            begins = static_cast<std::size_t>(kept.bytes);
            kept.bytes = static_cast<std::int64_t>(at) + 1;
        }
    }
    const std::string last =
        text.substr(begins, static_cast<std::size_t>(kept.bytes) - begins);
    if (kept.lines > 0 &&
        last.size() <= static_cast<std::size_t>(max_product_digits) + 1) {
        kept.last = last;
    }
    return kept;
}

// Short files, and lines that end just before, at and after the ends of
// read_kept_lines' reads of 1 MiB, a last line that lies across one, and a
// last line longer than a product can be.
TEST(Resume, KeptLinesAreFoundWhereverTheReadsEnd) {
    const std::size_t read = 1 << 20;
    std::vector<std::string> texts = {"",
                                      "1",
                                      "12",
                                      "\n",
                                      "12\n",
                                      "12\n3",
                                      "1\n2\n34\n",
                                      "1\n2\n34\n5",
                                      "\n\n\n",
                                      std::string(20001, '9') + "\n",
                                      "7\n" + std::string(20002, '9') + "\n",
                                      "7\n" + std::string(20002, '9') + "\n12"};
    // Line feeds in every byte of a read and more, and lines of every few bytes.
    texts.push_back(std::string(read + 5000, '\n'));
    std::string short_lines;
    for (int i = 0; short_lines.size() < 2 * read; ++i) {
        short_lines += std::to_string(i) + "\n" + (i % 3 == 0 ? "\n" : "");
    }
    texts.push_back(short_lines);
    texts.push_back(short_lines + "12");
    for (const std::size_t end : {read - 2, read - 1, read, read + 1}) {
        texts.push_back(std::string(end - 1, '5') + "\n");
        texts.push_back(std::string(end - 1, '5') + "\n" + "34\n");
        texts.push_back("1\n" + std::string(end - 3, '5') + "\n" + "34");
        texts.push_back(std::string(end - 6, '5') + "\n12345" + "67\n");
        texts.push_back(std::string(end - 6, '5') + "\n" + std::string(read, '6') +
                        "\n7");
    }
    for (const std::string &text : texts) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes, " +
                     std::to_string(std::count(text.begin(), text.end(), '\n')) +
                     " lines");
        const int file = memory_file(text);
        ASSERT_GE(file, 0);
        kept_lines kept{};
        ASSERT_TRUE(read_kept_lines(file, kept));
        close(file);
        const kept_lines expected = plainly_kept(text);
        EXPECT_EQ(kept.lines, expected.lines);
        EXPECT_EQ(kept.bytes, expected.bytes);
        EXPECT_EQ(kept.size, expected.size);
        EXPECT_TRUE(kept.last == expected.last)
            << kept.last.size() << " bytes of the last line";
    }
}

// The product line of numbered_pairs' case i.
std::string numbered_product(std::int64_t i) {
    return std::to_string((i * 7) * (i * 13 + 5)) + "\n";
}

// Case k read again after the pairs before it, which are stepped over: its
// product line is the one kept, or not; and the shards after it lie where
// their pairs lie, numbered after the cases kept. Over case files of one
// read and of many, with blanks of every kind between the pairs.
TEST(Resume, TheLastKeptCaseIsReadAgainAndTheShardsGoOnAfterIt) {
    struct row {
        const char *name;
        std::string text;
    };
    std::string spaced = "60\n";
    const char *gaps[] = {" ", "\n", "\t\r\n", "\v\f "};
    for (int i = 1; i <= 60; ++i) {
        spaced += std::to_string(i * 7) + gaps[i % 4] + std::to_string(i * 13 + 5) +
                  gaps[(i + 1) % 4];
    }
    const std::vector<row> rows = {
        {"pairs on lines of their own", "40\n" + numbered_pairs(40)},
        {"a byte-order mark and blanks of every kind", "\xEF\xBB\xBF" + spaced},
        {"a case file of many reads", "100000\n" + numbered_pairs(100000)},
    };
    const std::atomic<bool> cancelled{false};
    for (const row &r : rows) {
        std::int32_t count = 0;
        {
            const int file = memory_file(r.text);
            ASSERT_GE(file, 0);
            auto counting = std::make_unique<splitter>();
            start_splitter(*counting, file, -1);
            batch_error error{};
            ASSERT_TRUE(read_case_count(counting->reader, count, error));
            close(file);
        }
        for (const std::int32_t k : {1, 2, 3, count / 2, count - 1, count}) {
            for (const int wrong : {0, 1, 2, 3}) {
                SCOPED_TRACE(std::string(r.name) + ", case " + std::to_string(k) +
                             (wrong == 0 ? "" : ", wrong line " + std::to_string(wrong)));
                const int file = memory_file(r.text);
                ASSERT_GE(file, 0);
                auto split = std::make_unique<splitter>();
                start_splitter(*split, file, -1);
                batch_error error{};
                ASSERT_TRUE(read_case_count(split->reader, count, error));
                // The kept line, or one next to it: of the case before, of
                // the case after, or with a leading zero.
                std::string last = numbered_product(k);
                if (wrong == 1) {
                    last = numbered_product(k - 1);
                } else if (wrong == 2) {
                    last = numbered_product(k + 1);
                } else if (wrong == 3) {
                    last = "0" + last;
                }
                int error_number = -1;
                const last_case verdict =
                    check_last_case(split->reader, k, last, cancelled, error_number);
                EXPECT_EQ(error_number, 0);
                if (wrong != 0) {
                    EXPECT_EQ(verdict, last_case::differs);
                    close(file);
                    continue;
                }
                ASSERT_EQ(verdict, last_case::same);
                std::vector<std::unique_ptr<shard>> made;
                const split_result ended =
                    split_pairs(*split, count, 64, keep_shard, &made, k);
                close(file);
                EXPECT_EQ(ended.end, split_end::done);
                std::vector<shard_layout> got;
                for (const auto &piece : made) {
                    got.push_back({piece->index, piece->line, piece->column,
                                   piece->cases_before, piece->cases,
                                   placed_text_of(*piece)});
                }
                EXPECT_EQ(got, expected_shards(r.text, count, 64, k));
            }
        }
    }
}

// out.txt cut back to its kept lines as a line is written: with a stop come
// first the cut is not begun, and a stop still says that out.txt was left as
// it was; else the kept lines are counted once the cut is made, and a second
// stop would cut to them too.
TEST(Resume, KeptLinesAreCountedOnlyOnceTheCutIsMade) {
    for (const std::string text : {"12\n345\n67", "12\n345\n", "67", ""}) {
        for (const bool stopped_first : {false, true}) {
            SCOPED_TRACE("\"" + text + (stopped_first ? "\", stopped first" : "\""));
            const int file = memory_file(text);
            ASSERT_GE(file, 0);
            kept_lines kept{};
            ASSERT_TRUE(read_kept_lines(file, kept));
            const std::string whole =
                text.substr(0, static_cast<std::size_t>(kept.bytes));
            stop.lines_written.store(-1);
            stop.bytes_written.store(0);
            stop.signal.store(stopped_first ? SIGTERM : 0);
            std::atomic<std::int32_t> cut_lines{0};
            const kept_cut cut = cut_to_kept_lines(file, kept, cut_lines);
            const std::int32_t counted = stop.lines_written.load();
            const bool in_line = stop.in_line.load();
            // The stop as a run begins with it, for the tests after this one.
            stop.signal.store(0);
            stop.in_line.store(false);
            stop.lines_written.store(-1);
            stop.bytes_written.store(0);
            set_stop_product_file(-1);
            std::string held(text.size() + 1, '\0');
            const ssize_t got = pread(file, held.data(), held.size(), 0);
            const off_t offset = lseek(file, 0, SEEK_CUR);
            close(file);
            ASSERT_GE(got, 0);
            held.resize(static_cast<std::size_t>(got));
            EXPECT_FALSE(in_line);
            EXPECT_EQ(cut_lines.load(), kept.lines);
            if (stopped_first) {
                EXPECT_EQ(cut, kept_cut::stopped);
                EXPECT_EQ(counted, -1);
                EXPECT_EQ(held, text);
            } else {
                EXPECT_EQ(cut, kept_cut::cut);
                EXPECT_EQ(counted, kept.lines);
                EXPECT_EQ(held, whole);
                EXPECT_EQ(offset, kept.bytes);
            }
        }
    }
}

struct job_row {
    const char *name;
    std::string host;
    std::string report;  // "status N", then bigmul's standard error
    std::string products;
    std::int32_t cases_before;
    std::int32_t cases;
    std::string kept;  // the products taken into the shard
    int status;
    std::string message;
};

using JobResult = under_parallel_name;

// Each row's shard holds these pairs, whose products are 6, 12, 0 and 81:
// a line comes back right only as that product.
TEST_F(JobResult, IsCheckedAndToldAsTheRunTellsIt) {
    const std::string pairs = "2 3\n3 4\n0 6\n9 9\n";
    const std::string not_digit =
        ": the first operand \"x\" holds 'x', which is not a "
        "decimal digit\n";
    const std::vector<job_row> rows = {
        {"every line back", "far", "status 0\n", "6\n12\n", 4, 2, "6\n12\n", 0, ""},
        {"every line back, a zero among them", "far", "status 0\n", "6\n12\n0\n81\n", 4,
         4, "6\n12\n0\n81\n", 0, ""},
        {"the last line without its line end", "far", "status 0\n", "6\n12\n18", 4, 2, "",
         2,
         "bigmul-parallel: far: the products of cases 5 to 6 came back without a final "
         "line "
         "end\n"},
        {"a line too many", "far", "status 0\n", "6\n12\n18\n", 4, 2, "", 2,
         "bigmul-parallel: far: the products of cases 5 to 6 came back with 3 lines for "
         "2 "
         "cases\n"},
        {"a line too few, on this machine", ":", "status 0\n", "6\n", 0, 2, "", 2,
         "bigmul-parallel: this machine: the products of cases 1 to 2 came back with 1 "
         "of their 2 lines\n"},
        {"no line of one case", "far", "status 0\n", "", 9, 1, "", 2,
         "bigmul-parallel: far: the products of case 10 came back with 0 of their 1 "
         "lines\n"},
        {"a digit changed", "far", "status 0\n", "6\n13\n0\n", 4, 3, "6\n", 2,
         "bigmul-parallel: far: the product of case 6 came back wrong\n"},
        {"a leading zero", "far", "status 0\n", "6\n012\n0\n", 4, 3, "6\n", 2,
         "bigmul-parallel: far: the product of case 6 came back with a leading zero\n"},
        {"zero as 00, on this machine", ":", "status 0\n", "6\n12\n00\n", 0, 3, "6\n12\n",
         2,
         "bigmul-parallel: this machine: the product of case 3 came back with a leading "
         "zero\n"},
        {"an empty line for zero", "far", "status 0\n", "6\n12\n\n", 4, 3, "6\n12\n", 2,
         "bigmul-parallel: far: the product of case 7 came back wrong\n"},
        {"two lines swapped", "far", "status 0\n", "12\n6\n", 4, 2, "", 2,
         "bigmul-parallel: far: the product of case 5 came back wrong\n"},
        {"a line for a pair the shard lacks", "far", "status 0\n", "6\n12\n0\n81\n1\n", 4,
         5, "6\n12\n0\n81\n", 2,
         "bigmul-parallel: far: the product of case 9 came back wrong\n"},
        {"a refused case", "far", "status 1\nbigmul: in.txt:3:1: case 2" + not_digit,
         "6\n", 4, 3, "6\n", 1, "bigmul-parallel: in.txt:8:1: case 6" + not_digit},
        {"a refused case after a wrong line", "far",
         "status 1\nbigmul: in.txt:3:1: case 2" + not_digit, "7\n", 4, 3, "", 2,
         "bigmul-parallel: far: the product of case 5 came back wrong\n"},
        {"a refused case after a line cut short", "far",
         "status 1\nbigmul: in.txt:2:4: case 1" + not_digit, "6\n1", 4, 3, "6\n", 1,
         "bigmul-parallel: in.txt:7:6: case 5" + not_digit},
        {"a fault of the host's out.txt", "far",
         "status 2\nbigmul: out.txt: No space left on device\n", "6\n12\n1", 0, 4,
         "6\n12\n", 2,
         "bigmul-parallel: far: bigmul: out.txt: No space left on device\n"},
        {"status 1 with a message that is no refusal", "far",
         "status 1\nsomething went wrong\n", "", 0, 4, "", 2,
         "bigmul-parallel: far: something went wrong\n"},
        {"bigmul not found", "far", "status 127\nsh: 1: /opt/bigmul: not found\n", "", 0,
         4, "", 2,
         "bigmul-parallel: far: /opt/bigmul: not found (--bigmul names the program to "
         "run "
         "on every host)\n"},
        {"status 127 with nothing said", "far", "status 127\n", "", 0, 4, "", 2,
         "bigmul-parallel: far: /opt/bigmul: not found (--bigmul names the program to "
         "run "
         "on every host)\n"},
        {"bigmul ended by SIGKILL", "far", "status 137\n", "6\n12\n1", 2, 4, "6\n12\n", 2,
         "bigmul-parallel: far: /opt/bigmul on cases 3 to 6 was ended by SIGKILL\n"},
        {"bigmul ended by SIGKILL after a wrong line", "far", "status 137\n", "6\n21\n1",
         2, 4, "6\n", 2, "bigmul-parallel: far: the product of case 4 came back wrong\n"},
        {"bigmul ended by SIGTERM, on this machine", ":", "status 143\n", "", 0, 1, "", 2,
         "bigmul-parallel: this machine: /opt/bigmul on case 1 was ended by SIGTERM\n"},
    };
    for (const job_row &row : rows) {
        SCOPED_TRACE(row.name);
        shard made{};
        made.index = 2;
        made.line = 7;
        made.column = 3;
        made.cases_before = row.cases_before;
        made.cases = row.cases;
        made.bytes.assign(pairs.begin(), pairs.end());
        pair_residues(made.bytes, made.residues);
        take_job_result(made, row.host, "/opt/bigmul", row.report, row.products);
        const std::string kept(made.products.begin(), made.products.end());
        EXPECT_EQ(kept, row.kept);
        EXPECT_EQ(made.lines, std::count(kept.begin(), kept.end(), '\n'));
        EXPECT_EQ(made.status, row.status);
        EXPECT_EQ(made.message, row.message);
    }
}

// The residue of a decimal number is GMP's remainder of it by 2^61 - 1, at
// every length up to 80 digits (the chunks of sixteen and the digits after
// them) and at random lengths up to 20,000, leading zeros and nines only
// included; the product of two operands' residues is the residue of GMP's
// product. A shard's pairs, however they are laid out, give each pair's
// product residue, none for a pair that is not two numbers, and nothing for
// a last token alone. Operands from a seed printed on failure.
TEST(Residues, AreGmpsRemaindersOfLongNumbers) {
    const std::uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const mpz_class prime(std::to_string(residue_prime), 10);
    const auto gmp_residue = [&](const std::string &digits) {
        const mpz_class remainder = mpz_class(digits.empty() ? "0" : digits, 10) % prime;
        return static_cast<std::uint64_t>(remainder.get_ui());
    };
    std::vector<std::string> numbers = {"",
                                        "0",
                                        "00000000000000000000",
                                        std::string(20000, '9'),
                                        std::to_string(residue_prime),
                                        std::to_string(residue_prime - 1)};
    for (std::size_t length = 1; length <= 80; ++length) {
        numbers.push_back(random_digits(random, length));
        numbers.push_back(std::string(length, '9'));
    }
    std::uniform_int_distribution<std::size_t> long_length(81, 20000);
    for (int i = 0; i < 60; ++i) {
        numbers.push_back(random_digits(random, long_length(random)));
    }
    for (const std::string &number : numbers) {
        EXPECT_EQ(decimal_residue(number.data(), number.size()), gmp_residue(number))
            << number.size() << " digits: " << number.substr(0, 40);
    }
    std::uniform_int_distribution<std::size_t> pick(0, numbers.size() - 1);
    const char *gaps[] = {" ", "\n", "\t\r\n", "\v\f "};
    std::string text = "  ";
    std::vector<std::uint64_t> expected;
    for (int pair = 0; pair < 200; ++pair) {
        std::string first = numbers[pick(random)];
        std::string second = numbers[pick(random)];
        first = first.empty() ? "7" : first;
        second = second.empty() ? "0" : second;
        EXPECT_EQ(residue_product(gmp_residue(first), gmp_residue(second)),
                  gmp_residue(gmp_product(first, second)))
            << first.substr(0, 40) << " x " << second.substr(0, 40);
        const bool number = pair % 17 != 5;
        if (!number) {
            second[second.size() / 2] = 'x';
        }
        // A piece at a time: GCC 12's -Wrestrict takes the chained form for
        // an overlapping copy.
        text += first;
        text += gaps[pair % 4];
        text += second;
        text += gaps[(pair + 1) % 4];
        expected.push_back(number ? gmp_residue(gmp_product(first, second)) : no_residue);
    }
    text += "12";
    std::vector<std::uint64_t> got;
    pair_residues(std::vector<char>(text.begin(), text.end()), got);
    EXPECT_EQ(got, expected);
}
}  // namespace

// GNU parallel gone before it took any shard: the joiner fails the first
// shard held, unrun, and the run ends; the feeder, still taking shards until
// the teardown, gets the next one, never the failed one again nor one from
// before the queue's start.
TEST(ShardQueue, AShardFailedUnrunIsNeverRunAfter) {
    shard_queue queue;
    queue.limit = 4;
    for (std::int64_t index = 1; index <= 3; ++index) {
        auto made = std::make_unique<shard>();
        made->index = index;
        made->cases = 1;
        made->cases_before = static_cast<std::int32_t>(index - 1);
        ASSERT_TRUE(put_shard(&queue, std::move(made)));
    }
    runner_gone(queue, "bigmul-parallel: parallel: ended with status 3\n");
    const std::unique_ptr<shard> failed = take_shard_to_join(queue);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->index, 1);
    EXPECT_EQ(failed->status, 2);
    EXPECT_EQ(failed->message, "bigmul-parallel: parallel: ended with status 3\n");
    const shard *next = take_shard_to_run(queue);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->index, 2);
}

struct bar_row {
    std::int64_t written;
    std::int32_t count;
    double seconds;
    std::size_t columns;
    std::string text;
};

using ProgressBar = under_parallel_name;

// The figures of --bar in their forms: thousands grouped, the share
// rounded down, the time left unknown before the first case and estimated
// from the rate so far after it, hours without a bound, and the line cut to the
// columns given.
TEST_F(ProgressBar, TellsTheFiguresInTheirForms) {
    const std::vector<bar_row> rows = {
        {0, 4652255, 0.5, 200,
         "bigmul-parallel: 0 of 4,652,255 cases (0%), 0 cases/s, 0:00:00 elapsed, "
         "-:--:-- "
         "left"},
        {1234567, 4652255, 91.2, 200,
         "bigmul-parallel: 1,234,567 of 4,652,255 cases (26%), 13,537 cases/s, 0:01:31 "
         "elapsed, 0:04:12 left"},
        {999, 1000, 0.999, 200,
         "bigmul-parallel: 999 of 1,000 cases (99%), 1,000 cases/s, 0:00:00 elapsed, "
         "0:00:00 left"},
        {100000, 2147483647, 3725, 200,
         "bigmul-parallel: 100,000 of 2,147,483,647 cases (0%), 27 cases/s, 1:02:05 "
         "elapsed, 22219:27:20 left"},
        {2000000, 2000000, 12.5, 200,
         "bigmul-parallel: 2,000,000 of 2,000,000 cases (100%), 160,000 cases/s, 0:00:12 "
         "elapsed, 0:00:00 left"},
        {0, 0, 1, 200,
         "bigmul-parallel: 0 of 0 cases (100%), 0 cases/s, 0:00:01 elapsed, 0:00:00 "
         "left"},
        {1234567, 4652255, 91.2, 40, "bigmul-parallel: 1,234,567 of 4,652,255 "},
        {1234567, 4652255, 91.2, 0, ""},
    };
    for (const bar_row &row : rows) {
        EXPECT_EQ(bar_text(row.written, row.count, row.seconds, row.columns), row.text)
            << row.written << " of " << row.count << " after " << row.seconds << " s";
    }
}

// The job a host runs for each shard keeps the shard in a folder of its own
// under the host's TMPDIR, and removes it however the job ends: also when
// the run, and the session with it, went away while the program ran, so
// that the job's next write to the session is its end by SIGPIPE. The job
// runs as GNU parallel runs it on a host, under sh, the shard on its
// standard input and its standard output the session's pipe; the reader
// that leaves takes "=start" first, and the program waits out the leaving.
TEST(JobScript, LeavesNoShardFolderHoweverItsSessionEnds) {
    const std::string folder = make_folder();
    const std::string host_tmp = folder + "/host-tmp";
    std::filesystem::create_directory(host_tmp);
    write_file(folder + "/shard", "1\n2 3\n");
    write_file(folder + "/late-bigmul",
               "#!/bin/sh\nsleep 1\nexec '" BIGMUL_PROGRAM "'\n");
    chmod((folder + "/late-bigmul").c_str(), 0755);
    struct ending {
        const char *name;
        const char *reader;  // of the job's standard output
        const char *program;
        const char *read;  // what the reader got, where it keeps it
    };
    const ending endings[] = {
        {"products read whole", "cat >got", BIGMUL_PROGRAM,
         "=start\n6\n\n=status 0\n\n=end\n"},
        {"session gone before the products", "head -c 7 >got", "late-bigmul", "=start\n"},
    };
    for (const ending &e : endings) {
        SCOPED_TRACE(e.name);
        parallel_options options{};
        options.bigmul = e.program[0] == '/' ? e.program : folder + "/" + e.program;
        options.bigmul_given = true;
        write_file(folder + "/job", job_script(options));
        const program_run run =
            run_in_shell("TMPDIR='" + host_tmp + "' \"$0\" job <shard | " + e.reader,
                         "/bin/sh", folder);
        EXPECT_EQ(run.exit_status, 0) << run.standard_error;
        EXPECT_EQ(read_file(folder + "/got"), e.read);
        EXPECT_TRUE(std::filesystem::is_empty(host_tmp)) << "a shard's folder was left";
    }
    remove_folder(folder);
}
