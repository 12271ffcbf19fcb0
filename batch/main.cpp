// bigmul: multiplies the pairs of in.txt and writes the products to out.txt.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "batch/batch.h"
#include "batch/limits.h"

namespace {

int report(const batch_error &error) {
    char message[512];
    const int status = format_batch_error(error, message, sizeof message);
    std::fputs(message, stderr);
    return status;
}

int report_system_error(const char *file, int errno_value) {
    batch_error error{};
    set_system_error(error, file, errno_value);
    return report(error);
}

// Large enough that it lives outside the stack.
case_reader reader;

}  // namespace

int main() {
    // A product file that is a pipe whose reader has gone fails the write
    // like any other sink, so that the run reports it and keeps its status,
    // rather than ending silently by the signal.
    std::signal(SIGPIPE, SIG_IGN);

    std::FILE *cases = std::fopen(case_file_name, "r");
    if (cases == nullptr) {
        return report_system_error(case_file_name, errno);
    }
    start_case_reader(reader, cases);

    // out.txt is opened, and so emptied, only once the count is known to be
    // good: a case file that is not one leaves an old out.txt alone.
    batch_error error{};
    std::int32_t count = 0;
    if (!read_case_count(reader, count, error)) {
        std::fclose(cases);
        return report(error);
    }
    // Lines go out by write calls of their own, so out.txt is a plain
    // descriptor; created or emptied as "w" would.
    const int products =
        open(product_file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (products < 0) {
        const int open_error = errno;
        std::fclose(cases);
        return report_system_error(product_file_name, open_error);
    }

    std::int64_t whole_bytes = 0;
    bool done = run_cases(reader, count, products, whole_bytes, error);
    if (!done && error.system_error != 0 &&
        std::strcmp(error.file, product_file_name) == 0) {
        // A write that failed part way (a full disk, a file size limit) may
        // have left the start of a line; out.txt keeps whole lines only.
        // Where it cannot be shortened (a device), there is nothing to cut.
        const int cut = ftruncate(products, static_cast<off_t>(whole_bytes));
        static_cast<void>(cut);
    }
    if (close(products) != 0 && done) {
        set_system_error(error, product_file_name, errno);
        done = false;
    }
    std::fclose(cases);
    return done ? status_done : report(error);
}
