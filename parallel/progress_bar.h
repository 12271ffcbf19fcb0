// --bar: one line of progress on standard error while the run goes, when
// standard error is a terminal, redrawn in place by a thread of its own at
// most ten times a second and erased before the run's one message:
//
//   bigmul-parallel: 1,234,567 of 4,652,255 cases (26%), 812,345 cases/s,
//   0:01:31 elapsed, 0:04:12 left
//
// (one line, cut to the terminal's width less one column). The cases are
// those the joiner has appended to out.txt, as the stop protocol records
// them (stop.lines_written), so a run here and one over ssh count alike.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

struct progress_bar {
    std::mutex lock;  // a leaf lock: nothing else is taken under it
    std::condition_variable wake;
    bool over = false;   // erased for good: nothing more is drawn
    bool shown = false;  // the line under the cursor is the bar's
    std::string drawn;   // the text last drawn
    std::int32_t count = 0;
    std::chrono::steady_clock::time_point began{};
    pthread_t thread{};
    bool started = false;
};

// Starts drawing the bar of a run of count cases, from now, when standard
// error is a terminal; else does nothing. A thread that cannot be started
// leaves the run without a bar, and says nothing. Signals must be blocked
// already, as the thread inherits the mask.
void start_bar(progress_bar &bar, std::int32_t count);

// Erases the bar if it is shown, and ends its drawing: once this returns
// nothing of the bar is drawn again. From any thread, any number of times;
// before the run's message, and before the stop message.
void end_bar(progress_bar &bar);

// Waits for the bar's thread, after end_bar.
void join_bar(progress_bar &bar);

// The bar's text for written of count cases after seconds, cut to columns
// bytes (all of it is ASCII).
std::string bar_text(std::int64_t written, std::int32_t count, double seconds,
                     std::size_t columns);

// The width of the terminal on descriptor, from TIOCGWINSZ; 80 when unknown.
std::size_t terminal_columns(int descriptor);
