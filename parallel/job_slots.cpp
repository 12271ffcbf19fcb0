/*
 * Counts the jobs that a set of login lists allows at once. The lists from the options and the
 * lines from the login files are split into single logins, and every login then adds either the
 * count written before its slash or a number worked out from -j and a host's cores. The probed
 * hosts are used just for logins without a count of their own.
 */
#include "parallel/job_slots.h"

#include <algorithm>
#include <cstdlib>

namespace {

// False for empty text, so an entry without a count falls through to the host lookup.
bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

long long slots_of(const std::string &jobs, long long cores) {
    if (jobs.empty() || jobs == "0") {
        return cores;
    }
    if (all_digits(jobs)) {
        return std::atoll(jobs.c_str());
    }
    long long slots = cores;
    if (jobs.back() == '%') {
        slots = cores * std::atoll(jobs.c_str() + (jobs[0] == '+' ? 1 : 0)) / 100;
    } else if (jobs[0] == '+') {
        slots = cores + std::atoll(jobs.c_str() + 1);
    } else if (jobs[0] == '-') {
        slots = cores - std::atoll(jobs.c_str() + 1);
    }
    // Taking away more than there is still leaves one job: "-8" on 4 cores gives -4, raised to 1.
    return std::max(slots, 1LL);
}

// A list's logins, by commas, without blank ones.
void add_logins(const std::string &list, std::vector<std::string> &logins) {
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        end = end == std::string::npos ? list.size() : end;
        std::string login = list.substr(at, end - at);
        const std::size_t first = login.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            logins.push_back(login.substr(first));
        }
        at = end + 1;
    }
}

}  // namespace

long long count_job_slots(const parallel_options &options,
                          const std::vector<host_cores> &hosts) {
    std::vector<std::string> logins;
    for (const std::string &list : options.logins) {
        add_logins(list, logins);
    }
    // The login files', as the run read them, which GNU parallel is given.
    for (const std::string &line : options.file_logins) {
        add_logins(line, logins);
    }
    // Starts at 1 so that a login still counts when the probe found no hosts.
    long long most_cores = 1;
    for (const host_cores &host : hosts) {
        most_cores = std::max(most_cores, host.cores);
    }
    long long slots = 0;
    for (const std::string &entry : logins) {
        const std::size_t slash = entry.find('/');
        const std::string count =
            slash == std::string::npos ? "" : entry.substr(0, slash);
        if (all_digits(count)) {
            slots += std::atoll(count.c_str());
            continue;
        }
        const std::string &login = entry;
        long long cores = most_cores;
        for (const host_cores &host : hosts) {
            if (host.host == login) {
                cores = host.cores;
            }
        }
        slots += slots_of(options.jobs, cores);
    }
    // With no logins the sum is 0, and the caller gets 1.
    return std::max(slots, 1LL);
}
