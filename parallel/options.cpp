/*
 * Turns the command line into checked options and works out from them how many jobs run and how
 * large a shard is. parse_options judges each value as it meets it, and parse_login_list and
 * parse_login_file both append to a list of machines that plan_jobs later merges into one job
 * plan. Parsing a login file takes its text, since nothing here opens files. The plan has to be
 * made before block_for, which divides by its job slots. Refusals come back as false, in most
 * cases with a message in problem for the caller to print.
 */
#include "parallel/options.h"

#include <getopt.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Ends with a line end because main prints it last after a problem, and straight before help_text
// for --help.
const char usage_line[] =
    "Usage: bigmul-parallel [-j N] [-S LOGINS]... [--slf FILE] [--block SIZE] "
    "[--bigmul PROGRAM] [--tmpdir DIR] [--bar] [--resume]\n";

// Has no usage line of its own: main puts usage_line in front of it.
const char help_text[] =
    "Multiplies the pairs of in.txt in the current folder and writes out.txt, as\n"
    "bigmul does: on every core of this machine, in worker threads, and on other\n"
    "machines over ssh, by GNU parallel running bigmul-parallel or bigmul there.\n"
    "\n"
    "  -j, --jobs N            jobs at a time on each machine: N, +N, -N (cores plus\n"
    "                          or minus N), N% of the cores (default: one per core)\n"
    "  -S, --sshlogin LOGINS   GNU parallel's login list, e.g. 8/alice@host1,host2,:\n"
    "                          (: is this machine; without -S only this machine)\n"
    "      --slf, --sshloginfile FILE  the logins from a file\n"
    "      --block SIZE        bytes of in.txt per shard (suffixes k, M, G; default:\n"
    "                          256k here; with other machines in.txt's size over\n"
    "                          2 shards a job slot, at least 4M)\n"
    "      --bigmul PROGRAM    the bigmul other machines run (default: bigmul-parallel\n"
    "                          from their PATH where they have it, else bigmul)\n"
    "      --tmpdir DIR        where a run with other machines keeps its files\n"
    "                          (default: $TMPDIR, else /tmp)\n"
    "      --bar               show the progress on standard error while the run\n"
    "                          goes, on one line redrawn in place: cases written of\n"
    "                          the count, cases/s, time elapsed and left; only when\n"
    "                          standard error is a terminal, else nothing is shown\n"
    "      --resume            go on from a run that stopped: keep out.txt's whole\n"
    "                          lines, once the last is found to be the product of\n"
    "                          its case in in.txt, and multiply the cases after them\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when every product is in out.txt, 1 for a refused case file,\n"
    "2 for a file, system or engine fault, or an out.txt that --resume cannot go\n"
    "on from; a stop signal ends it by that signal.\n";

// Reads digits and at most one suffix letter, so "256k" gives 256 * 1024 = 262144. Zero, a sign, a
// fraction or a size above 2^40 is refused, and bytes is then left as it was.
bool parse_size(const std::string &text, long long &bytes) {
    constexpr long long most_bytes = 1LL << 40;
    std::size_t at = 0;
    long long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        // Checked at every digit: value is at most 2^40 before the next multiplication by ten,
        // which therefore fits, however long the text is.
        if (value > most_bytes) {
            return false;
        }
        ++at;
    }
    if (at == 0) {
        return false;
    }
    // The whole rest of the text is the suffix, so "4kB" or "4 k" matches none of the letters and
    // is refused.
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
    // Compared before multiplying: 17179869185G times 2^30 would wrap to 1G.
    if (value == 0 || value > most_bytes / scale) {
        return false;
    }
    bytes = value * scale;
    return true;
}

namespace {

// -j's value in one of GNU parallel's forms: N, +N, -N or N%, with at most
// nine digits, so that no sum or product of it with a count of processors
// can overflow.
struct jobs_form {
    // 0 stands for a plain N or for N%, which resolve_jobs tells apart by share.
    char sign;  // '+', '-' or 0
    long long number;
    bool share;  // N%
};

// Only checks the form and splits it up; whether the number makes sense for a machine is left to
// resolve_jobs. On false, form may be partly filled.
bool read_jobs(const std::string &text, jobs_form &form) {
    form = {0, 0, false};
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        form.sign = text[at];
        ++at;
    }
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Refuses a tenth digit. Leading zeros count towards the nine.
        if (at - digits == 9) {
            return false;
        }
        form.number = form.number * 10 + (text[at] - '0');
        ++at;
    }
    if (at == digits) {
        return false;
    }
    // GNU parallel takes no sign before a share ("+50%").
    if (at < text.size() && text[at] == '%' && form.sign == 0) {
        form.share = true;
        ++at;
    }
    // Anything left over makes the value bad: "+50%" stops at its '%' and "4x" at its 'x'.
    return at == text.size();
}

}  // namespace

// Works out the jobs for one machine. Empty text and "0" both give one job per processor. A result
// outside 1 to most_jobs is refused, not clamped, and count stays untouched: "-4" on 6 processors
// gives 2, but on 4 it gives 0 and fails.
bool resolve_jobs(const std::string &jobs, long long processors, long long &count) {
    // The processor count is clamped at both ends, which keeps the products and sums below in
    // range whatever the caller passes.
    processors = processors < 1 ? 1 : processors > most_jobs ? most_jobs : processors;
    long long value = processors;
    if (!jobs.empty()) {
        jobs_form form{};
        if (!read_jobs(jobs, form)) {
            return false;
        }
        // The added 99 does the rounding up: 15 * 22 + 99 = 429, and 429 / 100 = 4.
        if (form.share) {
            // Rounded up, as GNU parallel does: 22% of 15 processors is 4 jobs.
            value = (processors * form.number + 99) / 100;
        } else if (form.sign == '+') {
            value = processors + form.number;
        } else if (form.sign == '-') {
            value = processors - form.number;
        } else if (form.number != 0) {
            value = form.number;
        }
    }
    if (value < 1 || value > most_jobs) {
        return false;
    }
    count = value;
    return true;
}

namespace {

// One entry of a login list: [@groups/][N/]login, where N may be left
// empty ("//usr/bin/ssh host": the login starts with '/').
bool parse_login_entry(const std::string &text, login_entry &entry,
                       std::string &problem) {
    std::size_t at = 0;
    // Skips a group prefix, but only where a slash ends it: "@web/4/host" goes on at "4/host",
    // while "@web" is kept whole as the login.
    if (text.starts_with("@") && text.find('/') != std::string::npos) {
        at = text.find('/') + 1;
    }
    entry = {0, ""};
    const std::size_t digits = at;
    bool too_many = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        entry.processors = entry.processors * 10 + (text[at] - '0');
        // Stops growing past the limit: a count of 2^62 must not wrap.
        if (entry.processors > most_jobs) {
            // Held one above the limit, the value can take any number of further digits without
            // overflowing; too_many remembers the refusal until it is known whether a slash makes
            // these digits a count.
            entry.processors = most_jobs + 1;
            too_many = true;
        }
        ++at;
    }
    if (at < text.size() && text[at] == '/') {
        // An empty count is allowed and leaves processors at 0, meaning none given. A written 0,
        // as in "0/host", is refused.
        if (at > digits && (entry.processors == 0 || too_many)) {
            problem = "invalid number of processors in login '" + text + "'";
            return false;
        }
        ++at;
    } else {
        // Digits that no '/' follows are a host's name, such as 10.0.0.7.
        entry.processors = 0;
        // Goes back to the first digit, so that the host's name keeps the digits just read.
        at = digits;
    }
    entry.login = text.substr(at);
    if (entry.login.empty()) {
        problem = "invalid login '" + text + "'";
        return false;
    }
    // Tested after groups and count are taken off, so "4/-" is refused as well.
    if (entry.login == "-") {
        // GNU parallel's standard input carries the shards' names.
        problem = "logins cannot come from standard input ('-')";
        return false;
    }
    return true;
}

}  // namespace

// Splits a list at commas and line ends and appends its logins to entries. On a refusal, the
// entries read before the bad one stay in the vector.
bool parse_login_list(const std::string &list, std::vector<login_entry> &entries,
                      std::string &problem) {
    const std::size_t before = entries.size();
    std::string text;
    // Runs one step past the end: that step acts as a closing separator and stores the last login.
    for (std::size_t at = 0; at <= list.size(); ++at) {
        // A comma after a backslash or after another comma belongs to the login: "a,,b" is the
        // single login "a,b", not two with a blank between.
        const bool escaped_comma = at + 1 < list.size() &&
                                   (list[at] == '\\' || list[at] == ',') &&
                                   list[at + 1] == ',';
        if (escaped_comma) {
            text += ',';
            ++at;
            continue;
        }
        if (at < list.size() && list[at] != ',' && list[at] != '\n') {
            text += list[at];
            continue;
        }
        if (!text.empty()) {
            login_entry entry{};
            if (!parse_login_entry(text, entry, problem)) {
                return false;
            }
            entries.push_back(entry);
        }
        text.clear();
    }
    // Compared with the size at the start, since entries may already hold the logins of an earlier
    // list. A list such as "," ends up here.
    if (entries.size() == before) {
        problem = "empty login list";
        return false;
    }
    return true;
}

// Takes each line as one entry, without splitting it at commas. A kept line goes into both
// vectors: entries gets it parsed, for planning, and lines gets its text with any count and groups
// still on it. A file with no logins is accepted and adds nothing.
bool parse_login_file(const std::string &text, const std::string &name,
                      std::vector<login_entry> &entries, std::vector<std::string> &lines,
                      std::string &problem) {
    long line_number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        // Moved on before the skips below, which would otherwise read the same line forever. The
        // line number likewise counts skipped lines, so that a message points at the right place
        // in the file.
        at = end + 1;
        ++line_number;
        // Blanks around a login are an editor's, not the login's (a CR
        // before the line end among them); GNU parallel, which takes them
        // for part of it, gets the line without them.
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        if (line.starts_with("#")) {
            continue;
        }
        login_entry entry{};
        std::string what;
        if (!parse_login_entry(line, entry, what)) {
            problem = name + ":" + std::to_string(line_number) + ": " + what;
            return false;
        }
        entries.push_back(entry);
        lines.push_back(line);
    }
    return true;
}

bool plan_jobs(const std::vector<login_entry> &machines, const std::string &jobs,
               long long cores, job_plan &plan, std::string &problem) {
    // Each machine once, in the order listed, with the first count of
    // processors given for it, as GNU parallel takes "2/:,3/:" and ":,2/:"
    // (two jobs here).
    std::vector<login_entry> distinct;
    // From a login to its index in distinct, where a repeated login looks up its first entry.
    std::unordered_map<std::string, std::size_t> seen;
    for (const login_entry &entry : machines) {
        const auto found = seen.find(entry.login);
        if (found == seen.end()) {
            seen.emplace(entry.login, distinct.size());
            distinct.push_back(entry);
        } else if (distinct[found->second].processors == 0) {
            distinct[found->second].processors = entry.processors;
        }
    }
    // Filled in apart from plan, which is therefore unchanged when a machine is refused.
    job_plan made{};
    made.local_only = true;
    made.local_jobs = 0;
    made.job_slots = 0;
    for (const login_entry &machine : distinct) {
        made.local_only = made.local_only && machine.login == ":";
    }
    // Without logins the run is on this machine alone. The entry is added after the loop above,
    // which leaves local_only true for an empty list.
    if (distinct.empty()) {
        distinct.push_back({0, ":"});
    }
    for (const login_entry &machine : distinct) {
        const bool here = machine.login == ":";
        const bool known = here || machine.processors > 0;
        long long count = 0;
        if (!resolve_jobs(jobs, machine.processors > 0 ? machine.processors : cores,
                          count)) {
            if (known) {
                problem = "invalid number of jobs '" + jobs + "'";
                if (!made.local_only) {
                    problem += here ? " on this machine" : " on " + machine.login;
                }
                return false;
            }
            // GNU parallel counts the host's own processors there.
            count = 1;
        }
        // Stays 0 when this machine is not among the logins.
        if (here) {
            made.local_jobs = count;
        }
        // At most most_jobs a machine, over no more machines than fit in
        // memory: the sum stays far from overflowing.
        made.job_slots += count;
    }
    plan = made;
    return true;
}

// Reads the options in order and stops at the first bad one, which leaves options partly filled.
// Values that depend on this machine, such as folders and login files, are only stored here;
// check_options looks at them afterwards.
bool parse_options(int argc, char **argv, parallel_options &options,
                   std::string &problem) {
    options = {};
    // 0 means that no size was given, which makes block_for and remote_block_for work one out.
    options.block_bytes = 0;
    options.bigmul = "bigmul";
    // Numbered from 256, above any character code, so that a long option cannot be mistaken for a
    // short one such as 'j'.
    enum : int { slf = 256, block, bigmul, tmpdir, bar, resume };
    const option long_options[] = {
        {"jobs", required_argument, nullptr, 'j'},
        {"sshlogin", required_argument, nullptr, 'S'},
        {"slf", required_argument, nullptr, slf},
        {"sshloginfile", required_argument, nullptr, slf},
        {"block", required_argument, nullptr, block},
        {"bigmul", required_argument, nullptr, bigmul},
        {"tmpdir", required_argument, nullptr, tmpdir},
        {"bar", no_argument, nullptr, bar},
        {"resume", no_argument, nullptr, resume},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // '+': options end at the first other word, and argv is left in its
    // order; ':' and opterr: getopt_long says nothing, the messages are ours.
    // optind 0 starts getopt_long afresh, for a parse after an earlier one.
    opterr = 0;
    optind = 0;
    for (;;) {
        // The index of the word about to be read, noted before the call because getopt_long may
        // move optind past it. At the start optind is 0, while the first word is argv[1].
        const int word_at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, argv, "+:j:S:hV", long_options, nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?' || code == ':') {
            // Within a word of short options ("-hx") optind stays on it.
            const std::string word = argv[optind > word_at ? optind - 1 : word_at];
            // A long option is quoted as typed, with any "=value" on it. A short one is named by
            // its letter alone, as its word may hold several.
            const std::string name = word.starts_with("--")
                                         ? word
                                         : std::string("-") + static_cast<char>(optopt);
            problem = code == '?' ? "unknown option '" + name + "'"
                                  : "option '" + name + "' needs a value";
            return false;
        }
        // Options without a value leave optarg null, which a string cannot be built from.
        const std::string value = optarg != nullptr ? optarg : "";
        long long count = 0;
        switch (code) {
            case 'h':
                // Parsing goes on, so a bad option after --help is still refused.
                options.help = true;
                break;
            case 'V':
                options.version = true;
                break;
            case bar:
                options.bar = true;
                break;
            case 'j':
                // How many jobs a form gives grows with the processors: one
                // refused on 1 and on most_jobs processors is refused on
                // every machine. The rest is for check_options to judge.
                if (value.empty() || (!resolve_jobs(value, 1, count) &&
                                      !resolve_jobs(value, most_jobs, count))) {
                    problem = "invalid number of jobs '" + value + "'";
                    return false;
                }
                // Kept as text, because a form such as "-1" or "50%" gives a different count on
                // each machine; plan_jobs resolves it for one machine at a time.
                options.jobs = value;
                break;
            case 'S':
                if (!parse_login_list(value, options.machines, problem)) {
                    return false;
                }
                // Both forms are needed: machines has the parsed entries for plan_jobs, and logins
                // keeps the list as given, from which count_job_slots counts. A repeated -S adds
                // to both.
                options.logins.push_back(value);
                break;
            case slf:
                if (value.empty()) {
                    problem = "empty login file name";
                    return false;
                }
                if (value == "-") {
                    problem = "logins cannot come from standard input ('-')";
                    return false;
                }
                // Only the name is stored; check_options finds and reads the file, and adds its
                // logins to machines after those of every -S.
                options.login_files.push_back(value);
                break;
            case block:
                if (!parse_size(value, options.block_bytes)) {
                    problem = "invalid block size '" + value + "'";
                    return false;
                }
                break;
            case resume:
                options.resume = true;
                break;
            case bigmul:
                if (value.empty()) {
                    problem = "empty program name";
                    return false;
                }
                options.bigmul = value;
                options.bigmul_given = true;
                break;
            // Only --tmpdir gets here, as the other codes have their own case or were dealt with
            // above. A new option needs a case of its own, or its value would be taken for the
            // folder.
            default:
                if (value.empty()) {
                    problem = "empty folder name";
                    return false;
                }
                options.temporary_folder = value;
                break;
        }
    }
    // Parsing ended at the first word that is no option, and this program takes none.
    if (optind < argc) {
        problem = std::string("unexpected argument '") + argv[optind] + "'";
        return false;
    }
    return true;
}

// A size given with --block wins, even below least_block_bytes. Otherwise the file is shared out
// over the job slots, and a negative file_bytes, which gives nothing to divide, falls back to the
// least size.
long long block_for(const parallel_options &options, long long file_bytes) {
    if (options.block_bytes > 0) {
        return options.block_bytes;
    }
    if (file_bytes < 0) {
        return least_block_bytes;
    }
    // Guards the division below against a plan that has not been made yet, whose slots are 0.
    const long long slots = options.plan.job_slots > 0 ? options.plan.job_slots : 1;
    const long long share = file_bytes / (shards_per_slot * slots);
    // A small file over many slots can give a share of 0, which the least size replaces.
    return share > least_block_bytes ? share : least_block_bytes;
}

// Follows the same steps as block_for, but takes the slots from its caller instead of the plan and
// has its own least size and shards per slot.
long long remote_block_for(const parallel_options &options, long long file_bytes,
                           long long slots) {
    if (options.block_bytes > 0) {
        return options.block_bytes;
    }
    if (file_bytes < 0) {
        return least_remote_block_bytes;
    }
    // Slots below 1 count as 1, which keeps the divisor from being zero.
    const long long share = file_bytes / (remote_shards_per_slot * std::max(slots, 1LL));
    return std::max(share, least_remote_block_bytes);
}
