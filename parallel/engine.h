// GNU parallel as the engine for other machines: its command line, its
// start and stop, and its complaint when it fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "parallel/options.h"
#include "parallel/stop_signals.h"

struct engine {
    pid_t pid;    // -1 until started
    int names;    // its standard input: one shard folder a line
    int records;  // its standard output: the joblog, each job's report before
    bool waited;
    int wait_status;  // as waitpid gave it, once waited
};

// GNU parallel's command line: one job per shard folder read from its
// standard input, kept in order, its joblog on standard output after each
// job's report lines, which are tagged "=N" with the job's number.
std::vector<std::string> engine_command(const parallel_options &options,
                                        const std::string &engine_folder);

// Starts GNU parallel in folder, its standard error to folder/engine.log.
// False with errno set.
bool start_engine(const parallel_options &options, const std::string &folder,
                  const stop_watch &stops, engine &started);

// Stops GNU parallel and its jobs, here and on every host, and waits for it.
void stop_engine(engine &running);

// Waits for GNU parallel to end by itself.
void wait_engine(engine &running);

// The last line that GNU parallel's standard error holds for job number
// (tagged "=N\t"), or its last line of all when none is tagged.
std::string engine_complaint(const std::string &folder, std::int64_t number);

std::string shell_quoted(const std::string &word);
