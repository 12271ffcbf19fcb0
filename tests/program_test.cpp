// The built bigmul, run as a user runs it: in a fresh folder holding an
// in.txt (and where it matters an old out.txt), checking out.txt byte for
// byte, standard error and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/folder_test.h"
#include "support/reference.h"
#include "support/run_program.h"

namespace {

// How the folder is laid out before the run, beyond in.txt and out.txt.
enum class setup {
    none,
    in_is_folder,
    in_read_only,
    in_unreadable,
    out_read_only,
    out_is_folder,
    out_is_full_disk,
    folder_read_only,
};

struct program_case {
    const char *name;
    std::optional<std::string> in;       // absent: no in.txt
    std::optional<std::string> old_out;  // absent: no out.txt before the run
    std::optional<std::string> out;      // absent: no out.txt after the run
    std::string error;
    int status;
    setup layout = setup::none;
    bool unprivileged = false;
};

// Test names and failure reports show the case's name, not its bytes.
void PrintTo(const program_case &c, std::ostream *out) { *out << c.name; }

const std::string nines(10000, '9');

std::string bad_operand_message(const char *where, const char *rest) {
    return std::string("bigmul: in.txt:") + where + ": case 1: the first operand " +
           rest + "\n";
}

// Full-width digits, as a CJK input method types them: three bytes each, all
// shown escaped, so that the 24 bytes a message shows take 96 characters.
std::string full_width_digits() {
    std::string text;
    for (char d = 1; d <= 9; ++d) {
        text += "\xef\xbc";
        text += static_cast<char>(0x90 + d);
    }
    return text;
}

// The first 24 bytes of full_width_digits() as a message shows them.
std::string shown_full_width_digits() {
    std::string text;
    for (char d = '1'; d <= '8'; ++d) {
        text += std::string("\\xef\\xbc\\x9") + d;
    }
    return text + "...";
}

// count - 1 cases of "0 0" before a last, bad pair: the largest case number
// in a message that a test can afford.
const std::int32_t many_cases = 100000;

std::string zero_pairs(std::int32_t count) {
    std::string text;
    for (std::int32_t i = 0; i < count; ++i) {
        text += "0 0\n";
    }
    return text;
}

std::string zero_lines(std::int32_t count) {
    std::string text;
    for (std::int32_t i = 0; i < count; ++i) {
        text += "0\n";
    }
    return text;
}

std::vector<program_case> cases() {
    std::mt19937_64 random(7);
    const std::string big_a = random_digits(random, 10000);
    const std::string big_b = random_digits(random, 10000);
    const std::string before_last_case =
        std::to_string(many_cases) + "\n" + zero_pairs(many_cases - 1) + "0 ";
    const std::string last_case_line = std::to_string(many_cases + 1);
    return {
        {"example", "2\n12 34\n0 999\n", {}, "408\n0\n", "", 0},
        {"leading zeros give zero", "1\n000123 0000\n", {}, "0\n", "", 0},
        {"pair on two lines", "1\n99\n9\n", {}, "891\n", "", 0},
        {"no final line end", "1\n5 2", {}, "10\n", "", 0},
        {"leading zeros never show", "1\n0012 3\n", {}, "36\n", "", 0},
        {"every kind of whitespace",
         "2\t\v\f\r\n\n   12\r\n34    5\n\n\n6",
         {},
         "408\n30\n",
         "",
         0},
        {"signed count", "+1 3 3\n", {}, "9\n", "", 0},
        {"count of 0 empties an old out.txt", "0\n12 34\n", "old line\n", "", "", 0},
        {"old out.txt longer than the run's lines", "1\n2 3\n",
         "a much longer old line\nand more\n", "6\n", "", 0},
        {"pairs past the count are never read",
         "1\n12 34\n56 78\nx y\n",
         {},
         "408\n",
         "",
         0},
        {"ten thousand digits each",
         "1\n" + big_a + "\n" + big_b + "\n",
         {},
         gmp_product(big_a, big_b) + "\n",
         "",
         0},
        {"ten thousand nines each",
         "1\n" + nines + " " + nines + "\n",
         {},
         gmp_product(nines, nines) + "\n",
         "",
         0},

        {"empty case file", "", "old\n", "old\n",
         "bigmul: in.txt:1:1: the data ended before the case count\n", 1},
        {"blank case file",
         "  \n\t\n",
         {},
         {},
         "bigmul: in.txt:3:1: the data ended before the case count\n",
         1},
        {"count not a number", "abc\n1 2\n", "old\n", "old\n",
         "bigmul: in.txt:1:1: the case count \"abc\" is not a decimal integer\n", 1},
        {"count glued to letters",
         "  3abc 1 2\n",
         {},
         {},
         "bigmul: in.txt:1:3: the case count \"3abc\" is not a decimal integer\n",
         1},
        {"negative count",
         "-1\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"-1\" is negative\n",
         1},
        {"count past int32",
         "2147483648\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"2147483648\" exceeds 2147483647\n",
         1},
        {"data ends before a case",
         "3\n12 34\n",
         {},
         "408\n",
         "bigmul: in.txt:3:1: case 2: the data ended before the first operand\n",
         1},
        {"pair cut short", "2\n12 34\n5", "old old old old\n", "408\n",
         "bigmul: in.txt:3:2: case 2: the data ended before the second operand\n", 1},
        {"count with no operands",
         "2\n",
         {},
         "",
         "bigmul: in.txt:2:1: case 1: the data ended before the first operand\n",
         1},
        {"letter in an operand",
         "1\n12a4 5\n",
         {},
         "",
         bad_operand_message("2:3", "\"12a4\" holds 'a', which is not a decimal digit"),
         1},
        {"sign on an operand",
         "1\n-5 5\n",
         {},
         "",
         bad_operand_message("2:1", "\"-5\" holds '-', which is not a decimal digit"),
         1},
        {"NUL byte in an operand",
         std::string("1\n1\0002 3\n", 8),
         {},
         "",
         bad_operand_message("2:2",
                             "\"1\\x002\" holds '\\x00', which is not a decimal digit"),
         1},
        {"long bad operand is shortened",
         "1\n" + std::string(30, '1') + "\"\n",
         {},
         "",
         bad_operand_message("2:31",
                             "\"111111111111111111111111...\" holds '\\\"', which is "
                             "not a decimal digit"),
         1},
        {"bad second operand after good cases",
         "2\n1 2\n3 4x\n",
         {},
         "2\n",
         "bigmul: in.txt:3:4: case 2: the second operand \"4x\" holds 'x', which is not "
         "a "
         "decimal digit\n",
         1},
        {"operand of 10001 digits",
         "1\n" + std::string(10001, '1') + " 2\n",
         {},
         "",
         bad_operand_message("2:1", "is longer than 10000 digits"),
         1},
        {"operand of 8 MB",
         "1\n 5 " + std::string(8 << 20, '7') + "\n",
         {},
         "",
         "bigmul: in.txt:2:4: case 1: the second operand is longer than 10000 digits\n",
         1},
        // The longest message of each kind, checked whole.
        {"longest bad operand message",
         before_last_case + full_width_digits() + "\n",
         {},
         zero_lines(many_cases - 1),
         "bigmul: in.txt:" + last_case_line + ":3: case 100000: the second operand \"" +
             shown_full_width_digits() +
             "\" holds '\\xef', which is not a decimal digit\n",
         1},
        {"longest too long operand message",
         before_last_case + std::string(10001, '1') + "\n",
         {},
         zero_lines(many_cases - 1),
         "bigmul: in.txt:" + last_case_line +
             ":3: case 100000: the second operand is longer than 10000 digits\n",
         1},
        {"longest data ended message",
         before_last_case,
         {},
         zero_lines(many_cases - 1),
         "bigmul: in.txt:" + last_case_line +
             ":3: case 100000: the data ended before the second operand\n",
         1},
        {"longest count not a decimal integer", full_width_digits() + "\n1 2\n", "old\n",
         "old\n",
         "bigmul: in.txt:1:1: the case count \"" + shown_full_width_digits() +
             "\" is not a decimal integer\n",
         1},
        {"longest negative count",
         "-000000000000000000000001\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"-00000000000000000000000...\" is "
         "negative\n",
         1},
        {"count of 24 bytes is shown whole",
         "-00000000000000000000001\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"-00000000000000000000001\" is negative\n",
         1},

        // Counts of any length.
        {"count of 10001 bytes", std::string(10000, '0') + "1\n6 7\n", {}, "42\n", "", 0},
        {"count longer than a read window",
         std::string(300000, '0') + "2\n6 7\n8 9\n",
         {},
         "42\n72\n",
         "",
         0},
        {"count of 10001 nines",
         std::string(10001, '9') + "\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"999999999999999999999999...\" exceeds "
         "2147483647\n",
         1},
        {"count of 10001 letters",
         std::string(10001, 'q') + "\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"qqqqqqqqqqqqqqqqqqqqqqqq...\" is not a "
         "decimal integer\n",
         1},

        // The edges of the count.
        {"bare plus count",
         "+\n1 2\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"+\" is not a decimal integer\n",
         1},
        {"bare minus count",
         " -\n1 2\n",
         {},
         {},
         "bigmul: in.txt:1:2: the case count \"-\" is not a decimal integer\n",
         1},
        {"minus zero count", "-0\n1 2\n", "old\n", "", "", 0},
        {"largest count with fewer pairs",
         "2147483647\n1 2\n3 4\n",
         {},
         "2\n12\n",
         "bigmul: in.txt:4:1: case 3: the data ended before the first operand\n",
         1},
        {"eleven digit count",
         "21474836470\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"21474836470\" exceeds 2147483647\n",
         1},
        {"twenty digit count",
         "99999999999999999999\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"99999999999999999999\" exceeds "
         "2147483647\n",
         1},

        // A sign only leads the count.
        {"sign inside the count",
         "1+1\n2 3\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"1+1\" is not a decimal integer\n",
         1},
        {"sign after the count",
         "2-\n2 3\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"2-\" is not a decimal integer\n",
         1},
        {"plus and minus before the count",
         "+-1\n2 3\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"+-1\" is not a decimal integer\n",
         1},
        {"two minus signs before the count",
         "--1\n2 3\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"--1\" is not a decimal integer\n",
         1},

        // A byte-order mark, as a Windows editor saves "UTF-8 with BOM".
        {"byte-order mark before the count",
         "\xEF\xBB\xBF"
         "2\r\n12 34\r\n0 999\r\n",
         {},
         "408\n0\n",
         "",
         0},
        {"byte-order mark counts three columns",
         "\xEF\xBB\xBF"
         "1 5x 2\n",
         {},
         "",
         bad_operand_message("1:7", "\"5x\" holds 'x', which is not a decimal digit"),
         1},
        {"byte-order mark alone", "\xEF\xBB\xBF", "old\n", "old\n",
         "bigmul: in.txt:1:4: the data ended before the case count\n", 1},
        // A UTF-16 mark is one only as the file's first two bytes.
        {"a lone FF byte is a count of an odd byte", "\xFF", "old\n", "old\n",
         "bigmul: in.txt:1:1: the case count \"\\xff\" is not a decimal integer\n", 1},
        {"FF and FE in two tokens are no mark",
         "\xFF \xFE\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"\\xff\" is not a decimal integer\n",
         1},
        {"FF FE after a blank is no mark",
         " \xFF\xFE"
         "1\n",
         {},
         {},
         "bigmul: in.txt:1:2: the case count \"\\xff\\xfe1\" is not a decimal "
         "integer\n",
         1},
        {"FE FF after a UTF-8 byte-order mark is no mark",
         "\xEF\xBB\xBF\xFE\xFF",
         {},
         {},
         "bigmul: in.txt:1:4: the case count \"\\xfe\\xff\" is not a decimal integer\n",
         1},
        {"FF FE as an operand is data",
         "1\n\xFF\xFE 2\n",
         {},
         "",
         bad_operand_message(
             "2:1", "\"\\xff\\xfe\" holds '\\xff', which is not a decimal digit"),
         1},
        {"FF FE after the count is data",
         "1\xFF\xFE\n2 3\n",
         {},
         {},
         "bigmul: in.txt:1:1: the case count \"1\\xff\\xfe\" is not a decimal integer\n",
         1},

        // The bytes on either side of the digits, and how bytes are shown.
        {"colon after a nine",
         "1\n9: 1\n",
         {},
         "",
         bad_operand_message("2:2", "\"9:\" holds ':', which is not a decimal digit"),
         1},
        {"slash after a zero",
         "1\n1 0/\n",
         {},
         "",
         "bigmul: in.txt:2:4: case 1: the second operand \"0/\" holds '/', which is not "
         "a "
         "decimal digit\n",
         1},
        {"backslash in an operand",
         "1\n1\\2 3\n",
         {},
         "",
         bad_operand_message("2:2",
                             "\"1\\\\2\" holds '\\\\', which is not a decimal digit"),
         1},
        {"DEL in an operand",
         "1\n1\x7f 3\n",
         {},
         "",
         bad_operand_message("2:2",
                             "\"1\\x7f\" holds '\\x7f', which is not a decimal digit"),
         1},
        {"high bytes in an operand",
         "1\n\x80\xff 3\n",
         {},
         "",
         bad_operand_message(
             "2:1", "\"\\x80\\xff\" holds '\\x80', which is not a decimal digit"),
         1},
        {"operand of 25 bytes is shortened",
         "1\n" + std::string(24, '1') + "x 3\n",
         {},
         "",
         bad_operand_message("2:25",
                             "\"111111111111111111111111...\" holds 'x', which is not "
                             "a decimal digit"),
         1},
        {"operand of 24 bytes is shown whole",
         "1\n" + std::string(23, '1') + "x 3\n",
         {},
         "",
         bad_operand_message("2:24",
                             "\"11111111111111111111111x\" holds 'x', which is not a "
                             "decimal digit"),
         1},
        {"carriage returns and tabs count one column each",
         "1\n\r\t\r\t7 \t\r1x\n",
         {},
         "",
         "bigmul: in.txt:2:10: case 1: the second operand \"1x\" holds 'x', which is "
         "not a decimal digit\n",
         1},
        {"malformed text past the count is never read",
         "1\n2 2\n-x- \"\n",
         {},
         "4\n",
         "",
         0},

        {"no case file",
         {},
         "old\n",
         "old\n",
         "bigmul: in.txt: No such file or directory\n",
         2},
        {"case file is a folder",
         {},
         {},
         {},
         "bigmul: in.txt: Is a directory\n",
         2,
         setup::in_is_folder},
        {"read-only case file is read",
         "1\n6 7\n",
         {},
         "42\n",
         "",
         0,
         setup::in_read_only,
         true},
        {"unreadable case file", "1\n6 7\n", "old\n", "old\n",
         "bigmul: in.txt: Permission denied\n", 2, setup::in_unreadable, true},
        {"product file not writable", "1\n6 7\n", "old\n", "old\n",
         "bigmul: out.txt: Permission denied\n", 2, setup::out_read_only, true},
        {"folder not writable",
         "1\n6 7\n",
         {},
         {},
         "bigmul: out.txt: Permission denied\n",
         2,
         setup::folder_read_only,
         true},
        {"product file is a folder",
         "1\n6 7\n",
         {},
         {},
         "bigmul: out.txt: Is a directory\n",
         2,
         setup::out_is_folder},
        {"disk full",
         "2\n6 7\n8 9\n",
         {},
         {},
         "bigmul: out.txt: No space left on device\n",
         2,
         setup::out_is_full_disk},
    };
}

class ProgramTest : public folder_test,
                    public testing::WithParamInterface<program_case> {};

TEST_P(ProgramTest, WritesProductsAndReportsFaults) {
    const program_case &c = GetParam();
    if (c.in) {
        write_file(path("in.txt"), *c.in);
    }
    if (c.old_out) {
        write_file(path("out.txt"), *c.old_out);
    }
    switch (c.layout) {
        case setup::none:
            break;
        case setup::in_is_folder:
            mkdir(path("in.txt").c_str(), 0755);
            break;
        case setup::in_read_only:
            chmod(path("in.txt").c_str(), 0444);
            break;
        case setup::in_unreadable:
            chmod(path("in.txt").c_str(), 0);
            break;
        case setup::out_read_only:
            chmod(path("out.txt").c_str(), 0444);
            break;
        case setup::out_is_folder:
            mkdir(path("out.txt").c_str(), 0755);
            break;
        case setup::out_is_full_disk:
            ASSERT_EQ(symlink("/dev/full", path("out.txt").c_str()), 0);
            break;
        case setup::folder_read_only:
            chmod(folder_.c_str(), 0555);
            break;
    }

    const program_run run = run_program(BIGMUL_PROGRAM, folder_, {}, c.unprivileged);

    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.standard_error, c.error);
    EXPECT_EQ(run.standard_output, "");
    if (c.layout == setup::out_is_folder || c.layout == setup::out_is_full_disk) {
        return;
    }
    if (c.out) {
        ASSERT_TRUE(file_exists(path("out.txt")));
        EXPECT_EQ(read_file(path("out.txt")), *c.out);
    } else {
        EXPECT_FALSE(file_exists(path("out.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<program_case> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c))
                                             ? *c
                                             : '_';
                             }
                             return name;
                         });

using ProgramRunTest = folder_test;

// text as UTF-16 with its byte-order mark, as Windows PowerShell 5.1's >
// (little-endian) or an editor's "UTF-16 BE" saves it.
std::string utf16(const std::string &text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
        bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

// A case file saved as UTF-16, whatever follows its mark, is refused as
// such at 1:1 with status 1, and out.txt is left as a refused count leaves
// it: an old one as it was, none made.
TEST_F(ProgramRunTest, UTF16CaseFileIsRefusedAsSuch) {
    const char *const texts[] = {"",  "2\r\n12 34\r\n0 999\r\n",
                                 "1", " ",
                                 "x", "000000000000000000000000000001\n2 3\n"};
    for (const bool big_endian : {false, true}) {
        const std::string mark = big_endian ? "FE FF" : "FF FE";
        for (const char *text : texts) {
            for (const bool old_out : {true, false}) {
                SCOPED_TRACE(mark + " then \"" + text + "\"" +
                             (old_out ? ", an old out.txt" : ""));
                write_file(path("in.txt"), utf16(text, big_endian));
                std::filesystem::remove(path("out.txt"));
                if (old_out) {
                    write_file(path("out.txt"), "old\n");
                }
                const program_run run = run_program(BIGMUL_PROGRAM, folder_);
                EXPECT_EQ(run.exit_status, 1);
                EXPECT_EQ(run.standard_error,
                          "bigmul: in.txt:1:1: the case count is in UTF-16 (the file "
                          "begins with " +
                              mark + "): save in.txt as UTF-8 or ASCII\n");
                EXPECT_EQ(run.standard_output, "");
                if (old_out) {
                    EXPECT_EQ(read_file(path("out.txt")), "old\n");
                } else {
                    EXPECT_FALSE(file_exists(path("out.txt")));
                }
            }
        }
    }
}

const std::string version_text = "bigmul " BIGMUL_VERSION
                                 "\nCopyright (c) 2026 the bigmul authors; free software "
                                 "under the MIT License.\n";

// The help's first line, and what else it must tell.
const char help_start[] = "Usage: bigmul ";
const char *const help_tells[] = {"in.txt", "current folder", "out.txt",
                                  "a product a line", "man bigmul"};

void expect_help(const std::string &text) {
    EXPECT_TRUE(text.starts_with(help_start)) << text;
    for (const char *part : help_tells) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

// Asked alone, each word shows its text and touches no file: out.txt stays
// byte for byte what it was, and an in.txt that is missing or that nobody
// may read changes nothing, since it is never opened.
TEST_F(ProgramRunTest, HelpAndVersionAloneTouchNoFile) {
    const std::string old_out = "old line\r\nno line end";
    const char *const words[] = {"--help", "-h", "--version", "-V"};
    for (const char *word : words) {
        for (const char *in_state : {"readable", "unreadable", "missing"}) {
            SCOPED_TRACE(std::string(word) + ", in.txt " + in_state);
            std::filesystem::remove(path("in.txt"));
            if (std::string(in_state) != "missing") {
                write_file(path("in.txt"), "2\n12 34\n5 5\n");
                chmod(path("in.txt").c_str(), in_state[0] == 'u' ? 0 : 0644);
            }
            write_file(path("out.txt"), old_out);
            const program_run run =
                run_program(BIGMUL_PROGRAM, folder_, {word}, in_state[0] == 'u');
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.standard_error, "");
            if (word[1] == 'h' || word[2] == 'h') {
                expect_help(run.standard_output);
            } else {
                EXPECT_EQ(run.standard_output, version_text);
            }
            EXPECT_EQ(read_file(path("out.txt")), old_out);
        }
    }
    // Nor is a missing out.txt made.
    std::filesystem::remove(path("out.txt"));
    EXPECT_EQ(run_program(BIGMUL_PROGRAM, folder_, {"-h"}).exit_status, 0);
    EXPECT_FALSE(file_exists(path("out.txt")));
}

// Any other arguments, and the same words beside others, change nothing:
// the run goes as without them.
TEST_F(ProgramRunTest, OtherArgumentsAreIgnored) {
    const std::vector<std::vector<std::string>> lines = {
        {"--help", "extra"},
        {"x"},
        {"--", "--help"},
        {"-h", "-h"},
        {"-V", "--help"},
        {"--HELP"},
        {"-help"},
        {"--help="},
        {"-hV"},
        {"--vers"},
        {""},
        {"--help", ""},
        {"--help", "other.txt", "-o", "/tmp/x"},
    };
    for (const std::vector<std::string> &arguments : lines) {
        std::string shown;
        for (const std::string &word : arguments) {
            shown += "'" + word + "' ";
        }
        SCOPED_TRACE(shown);
        write_file(path("in.txt"), "2\n12 34\n5 5\n");
        write_file(path("out.txt"), "old\n");
        const program_run run = run_program(BIGMUL_PROGRAM, folder_, arguments);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(read_file(path("out.txt")), "408\n25\n");
    }
}

// A help or version text that did not get out is a failure with its cause,
// never status 0: a full device, a closed standard output (which must not be
// taken for /dev/null), a pipe whose reader has gone.
TEST_F(ProgramRunTest, HelpThatCannotBeWrittenIsAFailure) {
    struct unwritable {
        const char *script;
        const char *cause;
    };
    const unwritable outputs[] = {
        {"exec \"$0\" --help >/dev/full", "No space left on device"},
        {"exec \"$0\" -V >/dev/full", "No space left on device"},
        {"exec \"$0\" -h >&-", "Bad file descriptor"},
        {"exec \"$0\" --version >&-", "Bad file descriptor"},
        // A FIFO whose one reader, the shell's own, is closed before the
        // program starts: the write end has no reader left.
        {"rm -f pipe && mkfifo pipe && exec 3<>pipe 4>pipe 3<&- && exec \"$0\" --help "
         ">&4 "
         "4>&-",
         "Broken pipe"},
    };
    write_file(path("in.txt"), "1\n2 3\n");
    write_file(path("out.txt"), "old\n");
    // bigmul-parallel's help and version are held to the same.
    for (const char *program : {BIGMUL_PROGRAM, BIGMUL_PARALLEL_PROGRAM}) {
        const std::string name = std::filesystem::path(program).filename().string();
        for (const unwritable &output : outputs) {
            SCOPED_TRACE(name + ": " + output.script);
            const program_run run = run_in_shell(output.script, program, folder_);
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.standard_error,
                      name + ": standard output: " + output.cause + "\n");
            EXPECT_EQ(read_file(path("out.txt")), "old\n");
        }
    }
}

// A write that fails part way through a line (here at a file size limit of
// 1,024 bytes set in the shell) stops the run at once: out.txt keeps the
// whole lines before it, and the bad case after it is never reached.
TEST_F(ProgramRunTest, FailedWriteKeepsWholeLinesAndStops) {
    const std::string big(3000, '7');
    write_file(path("in.txt"), "4\n12 34\n" + big + " " + big + "\n5 5\n1 x\n");
    const program_run run =
        run_in_shell("ulimit -f 2; exec \"$0\"", BIGMUL_PROGRAM, folder_);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.standard_error, "bigmul: out.txt: File too large\n");
    EXPECT_EQ(read_file(path("out.txt")), "408\n");
}

// A close of out.txt that fails is a failed write of its last lines: status
// 2 and the cause the system gave, never status 0.
TEST_F(ProgramRunTest, FailedCloseOfTheProductFileIsReported) {
    const std::pair<int, const char *> causes[] = {
        {EIO, "Input/output error"},
        {EDQUOT, "Disk quota exceeded"},
        {ENOSPC, "No space left on device"},
    };
    for (const auto &[cause, text] : causes) {
        SCOPED_TRACE(text);
        write_file(path("in.txt"), "2\n12 34\n5 5\n");
        const program_run run =
            run_program(BIGMUL_PROGRAM, folder_, {}, false,
                        {preload(BIGMUL_FAILING_CLOSE),
                         "BIGMUL_CLOSE_ERROR=" + std::to_string(cause)});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error, std::string("bigmul: out.txt: ") + text + "\n");
        EXPECT_EQ(read_file(path("out.txt")), "408\n25\n");
    }
}

// A created out.txt gets the mode that touch and every shell redirection
// give: 0666 less the umask.
TEST_F(ProgramRunTest, CreatedProductFileTakesTheUmask) {
    const std::pair<const char *, mode_t> umasks[] = {
        {"022", 0644}, {"077", 0600}, {"002", 0664}};
    for (const auto &[mask, mode] : umasks) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(path("out.txt"));
        write_file(path("in.txt"), "1\n6 7\n");
        const program_run run = run_in_shell(
            std::string("umask ") + mask + "; exec \"$0\"", BIGMUL_PROGRAM, folder_);
        EXPECT_EQ(run.exit_status, 0);
        struct stat status {};
        ASSERT_EQ(stat(path("out.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(read_file(path("out.txt")), "42\n");
    }
}

// A file on another file system may have in.txt's inode number: the device
// tells them apart, and such an out.txt is written as any other.
TEST_F(ProgramRunTest, SameInodeOnAnotherDeviceIsAnotherFile) {
    write_file(path("in.txt"), "2\n12 34\n5 5\n");
    write_file(path("out.txt"), "old\n");
    const program_run run =
        run_program(BIGMUL_PROGRAM, folder_, {}, false, {preload(BIGMUL_FOREIGN_INODE)});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(read_file(path("out.txt")), "408\n25\n");
    EXPECT_EQ(read_file(path("in.txt")), "2\n12 34\n5 5\n");
}

// Call 3 is the product array of case 2, call 4 its scratch row.
TEST_F(ProgramRunTest, AllocationFailureStopsTheRunAfterWholeLines) {
    const std::string in = "3\n12 34\n56 78\n9 9\n";
    expect_allocation_failure(in, 3, "NULL != result", "batch.cpp", "408\n");
    expect_allocation_failure(in, 4, "NULL != temp", "long_multiply.cpp", "408\n");
}

// The number of the one line of the source file at relative (to the source
// tree) that holds text; 0 when none does or more than one.
unsigned line_holding(const std::string &relative, const std::string &text) {
    const std::string source = read_file(std::string(BIGMUL_SOURCE_DIR) + "/" + relative);
    unsigned found = 0;
    unsigned number = 1;
    for (std::size_t start = 0; start < source.size(); ++number) {
        std::size_t end = source.find('\n', start);
        if (end == std::string::npos) {
            end = source.size();
        }
        if (source.substr(start, end - start).find(text) != std::string::npos) {
            if (found != 0) {
                return 0;
            }
            found = number;
        }
        start = end + 1;
    }
    return found;
}

}  // namespace

// glibc's assert, as <assert.h> declares it unless NDEBUG is set, which it
// is in the builds that run the tests.
extern "C" void __assert_fail(const char *condition, const char *file, unsigned line,
                              const char *function) noexcept
    __attribute__((__noreturn__));

namespace {

// What glibc's own assert says when condition fails at file:line in
// function of the program named program: run in a child, whose standard
// error is read back.
std::string c_library_assert_text(const char *program, const char *condition,
                                  const char *file, unsigned line, const char *function) {
    int ends[2];
    if (pipe(ends) != 0) {
        return "";
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        close(ends[1]);
        program_invocation_short_name = const_cast<char *>(program);
        __assert_fail(condition, file, line, function);
    }
    close(ends[1]);
    std::string text;
    char block[4096];
    ssize_t got = 0;
    while ((got = read(ends[0], block, sizeof block)) > 0) {
        text.append(block, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    waitpid(child, nullptr, 0);
    // The report is one line; under user-mode QEMU the emulator adds one of
    // its own after it as the child aborts.
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// The report of a failed allocation is the C library's assert text in full,
// byte for byte: the program, the source file, the line of the check with
// all its digits, the function as the compiler names it, and the condition.
TEST_F(ProgramRunTest, AllocationFailureReportIsTheCLibrarysWholeText) {
    struct check_site {
        int failing_call;  // of the nothrow array allocation
        const char *file;
        const char *check;
        const char *condition;
        const char *function;
    };
    const check_site sites[] = {
        {3, "batch/batch.cpp", "BIGMUL_CHECK(NULL != result);", "NULL != result",
#if defined(__clang__)
         "bool run_cases(case_storage &, case_reader &, std::int32_t, std::int32_t, "
         "const product_sink &, batch_progress &, batch_error &)"},
#else
         "bool run_cases(case_storage&, case_reader&, int32_t, int32_t, const "
         "product_sink&, batch_progress&, batch_error&)"},
#endif
        {4, "arithmetic/long_multiply.cpp", "BIGMUL_CHECK(NULL != temp);", "NULL != temp",
#if defined(__clang__)
         "std::uint64_t *(anonymous namespace)::allocate_scratch(std::size_t)"},
#else
         "uint64_t* {anonymous}::allocate_scratch(std::size_t)"},
#endif
    };
    for (const check_site &site : sites) {
        SCOPED_TRACE(site.check);
        const unsigned line = line_holding(site.file, site.check);
        // Two digits or more, so that a line number cut to its last digit shows.
        ASSERT_GE(line, 10U) << site.file;
        write_file(path("in.txt"), "3\n12 34\n56 78\n9 9\n");
        const program_run run =
            run_program(BIGMUL_FAILING_ALLOCATION_PROGRAM, folder_, {}, false,
                        {"BIGMUL_FAIL_ALLOCATION=" + std::to_string(site.failing_call)});
        EXPECT_EQ(run.signal, SIGABRT);
        const std::string expected = c_library_assert_text(
            "bigmul_failing_allocation", site.condition, site.file, line, site.function);
        ASSERT_NE(expected, "");
        EXPECT_EQ(run.standard_error, expected);
    }
}

}  // namespace
