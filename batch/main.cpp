// bigmul: multiplies the pairs of in.txt and writes the products to out.txt.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/system.h"

namespace {

constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Through the one whole-write loop, not stdio, whose loop asks again for
// ever of a standard error that takes nothing. A message that does not get
// out has nowhere else to go.
int report(const batch_error &error) {
    char message[512];
    const int status = format_batch_error(error, message, sizeof message);
    static_cast<void>(write_all(standard_error, write_product_bytes, message,
                                static_cast<long long>(std::strlen(message))));
    return status;
}

int report_system_error(const char *file, int errno_value) {
    batch_error error{};
    set_system_error(error, file, errno_value);
    return report(error);
}

#ifdef _WIN32
#define BIGMUL_MANUAL "README.txt beside bigmul.exe"
#else
#define BIGMUL_MANUAL "man bigmul"
#endif

constexpr char help_text[] =
    "Usage: bigmul [-h | --help | -V | --version]\n"
    "Multiplies the pairs of in.txt in the current folder and writes out.txt\n"
    "there, a product a line. in.txt holds the case count, then two decimal\n"
    "operands of up to 10000 digits for each case.\n"
    "\n"
    "  -h, --help     show this help and exit, touching no file\n"
    "  -V, --version  show the version and exit, touching no file\n"
    "Each works alone: other arguments, and these beside others, are ignored.\n"
    "\n"
    "Exit status: 0 when every product is in out.txt, 1 for a refused case file,\n"
    "2 for a file or system fault.\n"
    "\n"
    "The manual: " BIGMUL_MANUAL "\n";

// The licence is LICENSE's, in one line.
constexpr char version_text[] =
    "bigmul " BIGMUL_VERSION
    "\n"
    "Copyright (c) 2026 the bigmul authors; free software under the MIT License.\n";

// The text that the one argument asks for, or nullptr: any other arguments,
// these words among them, are ignored and the run goes on.
const char *text_asked_for(int argc, char **argv) {
    if (argc != 2) {
        return nullptr;
    }
    const char *word = argv[1];
    if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
        return help_text;
    }
    if (std::strcmp(word, "-V") == 0 || std::strcmp(word, "--version") == 0) {
        return version_text;
    }
    return nullptr;
}

// Writes text to standard output as the process found it: before
// prepare_process, so that a closed descriptor 1 fails the write rather than
// taking /dev/null. A text that did not get out is a failure, never status 0.
int show(const char *text) {
    report_failed_writes();
    if (!write_all(standard_output, write_product_bytes, text,
                   static_cast<long long>(std::strlen(text)))) {
        return report_system_error("standard output", errno);
    }
    return status_done;
}

// Large enough that they live outside the stack.
case_reader reader;
case_storage storage;

}  // namespace

int main(int argc, char **argv) {
    if (const char *text = text_asked_for(argc, argv)) {
        return show(text);
    }
    prepare_process();

    int cases = open_case_file(case_file_name);
    if (cases < 0) {
        return report_system_error(case_file_name, errno);
    }
    start_case_reader(reader, &cases, read_case_bytes);

    batch_error error{};
    std::int32_t count = 0;
    const int products = open_run(reader, cases, count, error);
    if (products < 0) {
        // A stop taken on another thread (Windows' console events) before
        // the emptying began: out.txt is left as it was, and the stop says so.
        if (requested_stop_signal() != 0) {
            end_by_stop_signal(requested_stop_signal());
        }
        close_file(cases);
        return report(error);
    }

    batch_progress progress{};
    bool done =
        run_cases(storage, reader, 0, count,
                  product_file_sink(products, write_product_bytes), progress, error);
    if (!done && error.system_error != 0 &&
        std::strcmp(error.file, product_file_name) == 0) {
        // A write that failed part way (a full disk, a file size limit) may
        // have left the start of a line; out.txt keeps whole lines only.
        cut_product_file(products, progress.whole_bytes);
    }
    if (!close_file(products) && done) {
        set_system_error(error, product_file_name, errno);
        done = false;
    }
    close_file(cases);
    if (!done && error.stop_signal != 0) {
        end_by_stop_signal(error.stop_signal);
    }
    return done ? status_done : report(error);
}
