// bigmul-parallel: bigmul's run on every core of this machine, in worker
// threads of one process, or on other machines over ssh by GNU parallel.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/batch.h"
#include "batch/system.h"
#include "parallel/options.h"
#include "parallel/run.h"

namespace {

void say_text(const std::string &text) { say(text.data(), text.size()); }

long usable_cores() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
        const int count = CPU_COUNT(&usable);
        if (count > 0) {
            return count;
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

// Whether every login of every list is this machine (":", "N/:"); sets
// jobs from the last "N/:" seen.
bool only_this_machine(const parallel_options &options, long long &jobs) {
    if (!options.login_files.empty()) {
        return false;
    }
    for (const std::string &list : options.logins) {
        std::size_t at = 0;
        while (at <= list.size()) {
            std::size_t end = list.find(',', at);
            end = end == std::string::npos ? list.size() : end;
            std::string login = list.substr(at, end - at);
            const std::size_t slash = login.find('/');
            if (slash != std::string::npos) {
                jobs = std::atoll(login.substr(0, slash).c_str());
                login = login.substr(slash + 1);
            }
            if (login != ":") {
                return false;
            }
            at = end + 1;
        }
    }
    return true;
}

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
        return write_all(STDOUT_FILENO, write_product_bytes, text.data(),
                         static_cast<long long>(text.size()))
                   ? status_done
                   : status_system_fault;
    }
    // A --tmpdir that cannot hold the shards is a bad value like any other:
    // refused before in.txt or out.txt is touched.
    if (!options.temporary_folder.empty() &&
        access(options.temporary_folder.c_str(), W_OK | X_OK) != 0) {
        say_text(std::string(program_name) + ": --tmpdir " + options.temporary_folder +
                 ": " + std::strerror(errno) + "\n" + usage_line);
        return status_system_fault;
    }
    long long here_jobs = 0;
    run_plan plan{};
    plan.remote = !only_this_machine(options, here_jobs);
    if (here_jobs <= 0) {
        here_jobs =
            !options.jobs.empty() &&
                    options.jobs.find_first_not_of("0123456789") == std::string::npos &&
                    options.jobs != "0"
                ? std::atoll(options.jobs.c_str())
                : usable_cores();
    }
    plan.jobs = static_cast<int>(here_jobs);
    plan.block_bytes = plan.remote               ? 0
                       : options.block_bytes > 0 ? options.block_bytes
                                                 : here_block_bytes;
    // A remote run counts its job slots once it has probed the hosts.
    plan.held_limit = plan.remote ? 0 : 2 * static_cast<std::size_t>(plan.jobs);
    prepare_process();
    return run_parallel(options, plan);
}
