#include "parallel/options.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

const char usage_line[] =
    "Usage: bigmul-parallel [-j N] [-S LOGINS]... [--slf FILE] [--block SIZE] "
    "[--bigmul PROGRAM] [--tmpdir DIR]\n";

const char help_text[] =
    "Multiplies the pairs of in.txt in the current folder and writes out.txt, as\n"
    "bigmul does, running bigmul on shards of in.txt on every core, and on other\n"
    "machines over ssh, by GNU parallel.\n"
    "\n"
    "  -j, --jobs N            jobs at a time on each machine (default: one per core)\n"
    "  -S, --sshlogin LOGINS   GNU parallel's login list, e.g. 8/alice@host1,host2,:\n"
    "                          (: is this machine; without -S only this machine)\n"
    "      --slf, --sshloginfile FILE  the logins from a file\n"
    "      --block SIZE        bytes of in.txt per shard (suffixes k, M, G; default:\n"
    "                          in.txt's size over 4 shards a job slot, at least 1M)\n"
    "      --bigmul PROGRAM    the bigmul every machine runs (default: bigmul from "
    "PATH)\n"
    "      --tmpdir DIR        where shards are kept (default: $TMPDIR, else /tmp)\n"
    "      --help              show this help and exit\n"
    "      --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when every product is in out.txt, 1 for a refused case file,\n"
    "2 for a file, system or engine fault; a stop signal ends it by that signal.\n";

bool parse_size(const std::string &text, long long &bytes) {
    std::size_t at = 0;
    long long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        if (value > (1LL << 40)) {
            return false;
        }
        ++at;
    }
    if (at == 0) {
        return false;
    }
    const std::string suffix = text.substr(at);
    long long scale = 1;
    if (suffix == "k" || suffix == "K") {
        scale = 1LL << 10;
    } else if (suffix == "m" || suffix == "M") {
        scale = 1LL << 20;
    } else if (suffix == "g" || suffix == "G") {
        scale = 1LL << 30;
    } else if (!suffix.empty()) {
        return false;
    }
    bytes = value * scale;
    return bytes > 0 && bytes <= (1LL << 40);
}

namespace {

// GNU parallel's forms: N, +N, -N, N% (of the cores), 0 for as many as can run.
bool valid_jobs(const std::string &text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    if (at == digits || at - digits > 9) {
        return false;
    }
    if (at < text.size() && text[at] == '%') {
        ++at;
    }
    return at == text.size();
}

}  // namespace

bool parse_options(int argc, char **argv, parallel_options &options,
                   std::string &problem) {
    options = {};
    options.block_bytes = 0;
    options.bigmul = "bigmul";
    struct option_name {
        const char *short_name;
        const char *long_name;
        const char *other_long_name;
    };
    const option_name with_values[] = {
        {"-j", "--jobs", nullptr},
        {"-S", "--sshlogin", nullptr},
        {nullptr, "--slf", "--sshloginfile"},
        {nullptr, "--block", nullptr},
        {nullptr, "--bigmul", nullptr},
        {nullptr, "--tmpdir", nullptr},
    };
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        if (word == "--help") {
            options.help = true;
            continue;
        }
        if (word == "--version") {
            options.version = true;
            continue;
        }
        int which = -1;
        std::string value;
        bool has_value = false;
        for (int n = 0; n < 6 && which < 0; ++n) {
            const option_name &name = with_values[n];
            for (const char *long_name : {name.long_name, name.other_long_name}) {
                if (long_name == nullptr) {
                    continue;
                }
                const std::string prefix = std::string(long_name) + "=";
                if (word == long_name) {
                    which = n;
                } else if (word.compare(0, prefix.size(), prefix) == 0) {
                    which = n;
                    value = word.substr(prefix.size());
                    has_value = true;
                }
            }
            if (which < 0 && name.short_name != nullptr &&
                word.compare(0, 2, name.short_name) == 0) {
                which = n;
                if (word.size() > 2) {
                    value = word.substr(2);
                    has_value = true;
                }
            }
        }
        if (which < 0) {
            problem = word.starts_with("-") ? "unknown option '" + word + "'"
                                            : "unexpected argument '" + word + "'";
            return false;
        }
        if (!has_value) {
            if (at + 1 >= argc) {
                problem = "option '" + word + "' needs a value";
                return false;
            }
            value = argv[++at];
        }
        switch (which) {
            case 0:
                if (!valid_jobs(value)) {
                    problem = "invalid number of jobs '" + value + "'";
                    return false;
                }
                options.jobs = value;
                break;
            case 1:
                if (value.empty()) {
                    problem = "empty login list";
                    return false;
                }
                options.logins.push_back(value);
                break;
            case 2:
                if (value.empty()) {
                    problem = "empty login file name";
                    return false;
                }
                options.login_files.push_back(value);
                break;
            case 3:
                if (!parse_size(value, options.block_bytes)) {
                    problem = "invalid block size '" + value + "'";
                    return false;
                }
                break;
            case 4:
                if (value.empty()) {
                    problem = "empty program name";
                    return false;
                }
                options.bigmul = value;
                break;
            default:
                if (value.empty()) {
                    problem = "empty folder name";
                    return false;
                }
                options.temporary_folder = value;
                break;
        }
    }
    return true;
}

namespace {

// A count of jobs as GNU parallel reads -j: N itself; any other form (a
// share of the cores, an offset) taken as one per core.
long long jobs_of(const std::string &jobs) {
    if (!jobs.empty() && jobs.find_first_not_of("0123456789") == std::string::npos &&
        jobs != "0") {
        return std::atoll(jobs.c_str());
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? cores : 1;
}

}  // namespace

long long block_for(const parallel_options &options, long long file_bytes) {
    if (options.block_bytes > 0) {
        return options.block_bytes;
    }
    if (file_bytes < 0) {
        return least_block_bytes;
    }
    // The job slots: -j on this machine, or the sum over the login lists of
    // each login's own count ("8/host") or -j's.
    const long long jobs = jobs_of(options.jobs);
    long long slots = options.logins.empty() ? jobs : 0;
    for (const std::string &list : options.logins) {
        std::size_t at = 0;
        while (at <= list.size()) {
            std::size_t end = list.find(',', at);
            end = end == std::string::npos ? list.size() : end;
            const std::string login = list.substr(at, end - at);
            const std::size_t slash = login.find('/');
            const std::string count =
                slash == std::string::npos ? "" : login.substr(0, slash);
            slots += !count.empty() &&
                             count.find_first_not_of("0123456789") == std::string::npos
                         ? std::atoll(count.c_str())
                         : jobs;
            at = end + 1;
        }
    }
    const long long share = file_bytes / (shards_per_slot * (slots > 0 ? slots : 1));
    return share > least_block_bytes ? share : least_block_bytes;
}
