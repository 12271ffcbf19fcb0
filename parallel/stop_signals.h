// Stop signals in a run with threads and children: the ones not ignored at
// the start are blocked in every thread and taken by one watcher thread,
// which lets a line being written end (a second signal does not wait: it
// cuts out.txt back to whole lines), has the run torn down, and ends the
// run by the signal with bigmul's message about what out.txt holds.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

struct stop_watch {
    sigset_t taken;  // the stop signals not ignored at the start
    sigset_t mask;   // the signal mask the run was started with
    int signals;     // a signalfd of taken
    int wake;        // readable once the run ends otherwise
    pthread_t thread;
    bool started;
    void (*teardown)(void *state);  // what a stop does before the run ends
    void *state;
    // GNU parallel, once started: it sends its process group a SIGINT of
    // its own as it stops, which is no stop of the run's.
    std::atomic<pid_t> engine{-1};
    // The lines of out.txt once every product is in it; -1 until the case
    // count is known. A stop that came while the write that ends with them
    // went on lets the run end as it would have, as bigmul's last line does:
    // the watcher then leaves the run to end by itself.
    std::atomic<std::int32_t> all_lines{-1};
    // The lines out.txt holds once a second stop has cut it back to
    // stop.bytes_written before any line of the run was counted: none after
    // its emptying, the kept ones after a resumed run's cut of its last
    // line without a line end.
    std::atomic<std::int32_t> cut_lines{0};
};

// Blocks the stop signals, before any thread starts so that every thread
// has them blocked. False with errno set when the signalfd cannot be had.
bool take_stop_signals(stop_watch &watch);

// Starts the watcher; wake must become readable when the run ends without
// a stop. 0, or the error number of the failure.
int start_stop_watch(stop_watch &watch, int wake, void (*teardown)(void *state),
                     void *state);

// Waits for the watcher to end, once wake has been made readable.
void join_stop_watch(stop_watch &watch);

// In a child after fork: the signal mask and dispositions that the run's
// own shell gave, not the run's.
void restore_signals_for_child(const stop_watch &watch);
