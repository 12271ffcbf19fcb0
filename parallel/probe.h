// Every host asked, before out.txt is touched, whether it can run shards:
// reached by GNU parallel over ssh as the jobs will be, with the program
// to run there. A run refused here leaves out.txt as it was, whatever the
// size of in.txt.
#pragma once

#include <string>
#include <vector>

struct host_cores {
    std::string host;  // the login as GNU parallel names it, ":" for this machine
    long long cores;
    bool whole = false;  // it runs bigmul-parallel, which takes every core it has
};

struct probe_verdict {
    bool passed;
    std::string message;            // else the run's one message, a whole line
    std::vector<host_cores> hosts;  // once passed: every host's cores
};

// Judges what GNU parallel's probe_command left in folder (its tagged
// standard output in probe.out, its standard error in probe.log, its joblog
// in probe.joblog) and how it ended (wait_status, as waitpid gave it).
probe_verdict judge_probe(const std::string &folder, const std::string &bigmul,
                          int wait_status);

// One wording, wherever the program is found missing on a host: by the
// probe, or by a job's shell.
std::string missing_program(const std::string &host, const std::string &bigmul);

// The name a message gives a host.
std::string host_name(const std::string &login);
