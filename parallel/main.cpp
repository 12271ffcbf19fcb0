// bigmul-parallel: bigmul's run on every core of this machine, in worker
// threads of one process, or on other machines over ssh by GNU parallel.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "batch/batch.h"
#include "batch/system.h"
#include "parallel/options.h"
#include "parallel/run.h"

namespace {

void say_text(const std::string &text) { say(text.data(), text.size()); }

}  // namespace

int main(int argc, char **argv) {
    program_name = "bigmul-parallel";
    parallel_options options{};
    std::string problem;
    if (!parse_options(argc, argv, options, problem)) {
        say_text(std::string(program_name) + ": " + problem + "\n" + usage_line);
        return status_system_fault;
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? std::string(usage_line) + help_text
                         : std::string("bigmul-parallel (bigmul) " BIGMUL_VERSION "\n");
        // A text that did not get out (a full device, a pipe without a
        // reader) is a failure, said as bigmul says it.
        report_failed_writes();
        if (!write_all(STDOUT_FILENO, write_product_bytes, text.data(),
                       static_cast<long long>(text.size()))) {
            say_text(std::string(program_name) +
                     ": standard output: " + std::strerror(errno) + "\n");
            return status_system_fault;
        }
        return status_done;
    }
    // A value that names nothing usable here is a bad value like any other:
    // refused before in.txt or out.txt is touched.
    if (!check_options(options, problem)) {
        say_text(std::string(program_name) + ": " + problem + "\n" + usage_line);
        return status_system_fault;
    }
    run_plan plan{};
    plan.remote = !options.plan.local_only;
    plan.jobs = static_cast<int>(options.plan.local_jobs);
    plan.block_bytes = plan.remote               ? 0
                       : options.block_bytes > 0 ? options.block_bytes
                                                 : here_block_bytes;
    // Here about two shards a job are in memory at once; a remote run
    // counts its job slots once it has probed the hosts.
    plan.held_limit = plan.remote ? 0 : 2 * static_cast<std::size_t>(plan.jobs);
    prepare_process();
    return run_parallel(options, plan);
}
