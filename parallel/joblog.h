// GNU parallel's joblog (--joblog -), a record a line: Seq, Host,
// Starttime, JobRuntime, Send, Receive, Exitval, Signal, Command, by tabs.
#pragma once

#include <cstdint>
#include <string>

struct joblog_record {
    std::int64_t sequence;  // the job's number, {#}: 1 for the first
    std::string host;       // its login, ":" for this machine
    int exit_value;         // the job's status, -1 when it never ran
    int signal;             // the signal that ended it, or 0
};

// Reads one line of the joblog (without its line end); false for the
// heading or a line that is no record.
bool parse_joblog_record(const std::string &line, joblog_record &record);
