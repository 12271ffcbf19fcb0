// bigmul: multiplies the pairs of in.txt and writes the products to out.txt.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/system.h"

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

// Large enough that they live outside the stack.
case_reader reader;
case_storage storage;

}  // namespace

int main() {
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
