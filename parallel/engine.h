// GNU parallel as the engine for other machines: its command lines (the
// probe of the hosts, then the run's jobs), its start and stop, and its
// complaint when it fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "parallel/options.h"
#include "parallel/stop_signals.h"

struct engine {
    pid_t pid = -1;    // -1 until started; the leader of a process group of its own
    int names = -1;    // its standard input: the shards, each ended by a mark
    int records = -1;  // its standard output: each job's output, then its joblog record
    std::string sockets;  // the folder of the shared ssh connections; empty: none
    pid_t watcher = -1;   // ends the connections should the run be killed
    bool waited = false;
    int wait_status = 0;  // as waitpid gave it, once waited
    std::mutex reaping;   // the collector and the teardown may both wait for it
};

// What GNU parallel is told whatever the user's own settings of it: its
// configuration files and $PARALLEL are not read (--plain), the command is
// run by /bin/sh, and what it keeps under $HOME stays in folder/home, which
// goes with the run.
// sockets is the folder of the shared ssh connections' sockets; empty: a
// connection a session.
std::vector<std::string> engine_environment(const std::string &folder,
                                            const std::string &sockets);

// Whether path is made only of letters, digits and "/._+-": GNU parallel
// puts some of the paths it is given (its --tmpdir, the files it makes
// there) into the shell commands it runs without quoting them, where a
// blank, a quote, '$', '`', ';' or a backslash would be the shell's, not the
// path's.
bool shell_plain(const std::string &path);

// Whether a folder's path leaves room in a socket's path for ssh's, and
// holds nothing that ssh or a shell would read as more than a name.
bool socket_folder_fits(const std::string &folder);

// GNU parallel's command line: one job per shard, each a record of its
// standard input ended by shard_end and, but for the last, padded to a
// multiple of read_size bytes, kept in order, under jobs (-j's value;
// empty: GNU parallel's default).
// Each job's output (see job_script), then its joblog record, on standard
// output. folder is the run's folder, an absolute path.
std::vector<std::string> engine_command(const parallel_options &options,
                                        const std::string &folder,
                                        const std::string &jobs,
                                        const std::string &shard_end,
                                        long long read_size);

// The shell command of a job: its shard on standard input, and on standard
// output "=start\n", the products, "\n=status N\n", the program's message,
// "\n=end\n".
std::string job_script(const parallel_options &options);

// GNU parallel once on every host (--nonall), each line tagged with the
// host's login: "found CORES" where options.bigmul can be run, "missing"
// where it cannot; its joblog to folder/probe.joblog.
std::vector<std::string> probe_command(const parallel_options &options,
                                       const std::string &folder);

// Writes the logins of --slf's files that check_options read
// (options.file_logins), a line each, to folder/logins, the login file GNU
// parallel is given; nothing where there are none. False with errno set.
bool write_login_file(const parallel_options &options, const std::string &folder);

// Starts words in folder, in a process group of its own, with its
// standard input from input, its standard output to output and its
// standard error to log (each closed here). The child takes neither the
// run's stop signals nor its handlers; SIGINT has its default action until
// GNU parallel sets its own, so that stop_engine ends it at any moment.
// False with errno set.
bool start_engine(const std::vector<std::string> &words, const std::string &folder,
                  int input, int output, int log, const stop_watch &stops,
                  engine &started);

// Makes this process the reaper of whatever its children leave behind, so
// that stop_engine finds it. False with errno set.
bool adopt_orphans();

// Stops GNU parallel and its jobs, here and on every host, and waits for it;
// whatever of its own it leaves, in its process group or beyond, is killed.
void stop_engine(engine &running);

// Waits for GNU parallel to end by itself.
void wait_engine(engine &running);

// Whether GNU parallel, still running, has no job to give a shard to and
// starts none: it has no child process, or it is stopped. While shards
// remain, GNU parallel always holds jobs waiting for them; it holds none
// only once a signal sent to it alone (a SIGHUP, which it takes as "start
// no new jobs" whatever its disposition was) has it wait for nothing.
bool engine_takes_no_shards(engine &running);

// What GNU parallel's standard error (folder/engine.log) says of job number
// (its last line tagged "=N\t"); for -1, GNU parallel's own word on what
// went wrong. Carriage returns count as line ends; tags are taken off; no
// path into folder is named.
std::string engine_complaint(const std::string &folder, std::int64_t number);

// text with every path into the run's folder (which is gone by the time
// a message is read) told as the folder it was made in.
std::string outside_run_folder(const std::string &text, const std::string &folder);

// The line of GNU parallel's own messages in log that says what is wrong:
// the bug id of its bug report, else its first error, else its first
// warning, else its last line; without its "parallel: " prefix.
std::string engine_said(const std::string &log);

// GNU parallel's own error or warning in folder/engine.log (its bug id, its
// first error, else its first warning), as engine_said finds it, else ssh's
// own last line ("ssh: ..."), but never another line: a job's lines there
// bear no tag, and a host's login banner or another job's noise is no word
// on a job. Empty when neither said anything.
std::string engine_own_word(const std::string &folder);

// The last line that any job's tag carries in log: ssh's own word when a
// host failed.
std::string last_tagged_line(const std::string &log);

// "SIGSEGV" for SIGSEGV.
std::string signal_text(int signal_number);

std::string read_whole_file(const std::string &path);

std::string shell_quoted(const std::string &word);
