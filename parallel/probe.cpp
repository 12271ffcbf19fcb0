/*
 * Turns what GNU parallel left behind after asking the hosts into one verdict: either each host
 * with its core count, or a single message that refuses the run. judge_probe first rules out an
 * engine ended by a signal, then one that recorded no host, and only then goes through the hosts
 * one at a time. A host's joblog record is matched by its name with its last line of standard
 * output and its last line of the log. The first host in name order that fails settles the
 * message, and the verdict then carries no hosts.
 */
#include "parallel/probe.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "batch/batch.h"
#include "parallel/engine.h"
#include "parallel/joblog.h"

std::string host_name(const std::string &login) {
    return login == ":" ? "this machine" : login;
}

std::string missing_program(const std::string &host, const std::string &bigmul) {
    return std::string(program_name) + ": " + host_name(host) + ": " + bigmul +
           ": not found (--bigmul names the program to run on every host)\n";
}

namespace {

// "host\ttext" lines, split at line ends and carriage returns: the last
// non-empty text of each host.
std::map<std::string, std::string> last_line_of_each_host(const std::string &text) {
    std::map<std::string, std::string> last;
    std::size_t at = 0;
    while (at < text.size()) {
        // Splitting at either character turns "\r\n" into a line and an empty one, and the empty
        // one has no tab and is dropped below.
        std::size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && tab + 1 < line.size()) {
            // Later lines overwrite earlier ones, so "web1\thello" followed by "web1\tfound 8"
            // leaves "found 8" for web1.
            last[line.substr(0, tab)] = line.substr(tab + 1);
        }
        at = end + 1;
    }
    return last;
}

// ssh's word on a host, with what to do where the host wanted to ask a
// question, which no session of the run may (its ssh runs in BatchMode):
// to confirm a host key that known_hosts lacks, or for a key's passphrase
// or a password.
std::string with_what_to_do(const std::string &said) {
    // The full stop is taken off so that the advice can follow after a colon.
    const std::string told = said.ends_with(".") ? said.substr(0, said.size() - 1) : said;
    if (said.find("Host key verification failed") != std::string::npos) {
        return told +
               ": its host key is not one known_hosts holds, and a run over ssh asks "
               "nothing: add the key to known_hosts (ssh to the host once) and run again";
    }
    // The bracket opens ssh's list of login methods, which a plain "Permission denied" about a
    // file does not have.
    if (said.find("Permission denied (") != std::string::npos) {
        return told +
               ": a run over ssh asks for no passphrase or password: load the key into "
               "an agent (ssh-add) and run again";
    }
    return said;
}

std::string fault(const std::string &where, const std::string &what) {
    return std::string(program_name) + ": " + where + ": " + what + "\n";
}

}  // namespace

probe_verdict judge_probe(const std::string &folder, const std::string &bigmul,
                          int wait_status) {
    const std::string log =
        outside_run_folder(read_whole_file(folder + "/probe.log"), folder);
    // This comes before any use of WEXITSTATUS, which means something only for a process that
    // exited by itself.
    if (WIFSIGNALED(wait_status)) {
        return {false,
                fault("parallel", "was ended by " + signal_text(WTERMSIG(wait_status))),
                {}};
    }
    std::vector<joblog_record> records;
    const std::string joblog = read_whole_file(folder + "/probe.joblog");
    std::size_t at = 0;
    while (at < joblog.size()) {
        std::size_t end = joblog.find('\n', at);
        end = end == std::string::npos ? joblog.size() : end;
        joblog_record record{};
        // A line that does not parse is passed over, so records stays empty when the joblog is
        // missing, empty or without a single readable record.
        if (parse_joblog_record(joblog.substr(at, end - at), record)) {
            records.push_back(record);
        }
        at = end + 1;
    }
    if (records.empty()) {
        // GNU parallel itself refused: a login it cannot read, say.
        std::string what = engine_said(log);
        if (what.empty()) {
            what = "ended with status " + std::to_string(WEXITSTATUS(wait_status)) +
                   " before asking any host";
        }
        return {false, fault("parallel", what), {}};
    }
    // The same host named first whatever order the answers came in.
    std::sort(
        records.begin(), records.end(),
        [](const joblog_record &a, const joblog_record &b) { return a.host < b.host; });
    const std::map<std::string, std::string> answers =
        last_line_of_each_host(read_whole_file(folder + "/probe.out"));
    const std::map<std::string, std::string> complaints = last_line_of_each_host(log);
    probe_verdict verdict{true, "", {}};
    for (const joblog_record &record : records) {
        const auto answer = answers.find(record.host);
        // Both are needed: an exit value of 0 without a "found " line does not pass the host.
        if (record.exit_value == 0 && answer != answers.end() &&
            answer->second.starts_with("found ")) {
            // The 6 skips "found ", and atoll stops at the first character after the digits:
            // "found 16 whole" gives 16 cores and sets whole.
            const long long cores = std::atoll(answer->second.c_str() + 6);
            // Text without a number reads as 0 and is raised to 1, so a host that passes has at
            // least one core.
            verdict.hosts.push_back(
                {record.host, cores > 0 ? cores : 1, answer->second.ends_with(" whole")});
            continue;
        }
        if (record.exit_value == 0 && answer != answers.end() &&
            answer->second == "missing") {
            return {false, missing_program(record.host, bigmul), {}};
        }
        // ssh's own word, else how it ended.
        const auto complaint = complaints.find(record.host);
        std::string what = complaint != complaints.end()
                               ? with_what_to_do(complaint->second)
                               : "cannot be reached: ssh ended with status " +
                                     std::to_string(record.exit_value);
        return {false, fault(host_name(record.host), what), {}};
    }
    return verdict;
}
