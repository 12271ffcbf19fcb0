#include "parallel/progress_bar.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "batch/batch.h"
#include "batch/stop.h"
#include "batch/system.h"
#include "parallel/thread.h"

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(100);

// Back to the line's start, and the rest of the line cleared: what a
// shorter line drawn over a longer one, or a ^C the terminal echoed after
// the bar, would otherwise leave.
constexpr char line_start[] = "\r";
constexpr char erase_to_line_end[] = "\033[K";
// The erasure in one write, made without allocating: it comes on every way
// out, one for exhausted memory too.
constexpr char erase_line[] = "\r\033[K";

// 1234567 as "1,234,567".
std::string grouped(long long value) {
    std::string digits = std::to_string(value < 0 ? 0 : value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// Seconds as H:MM:SS, the hours as many as they come to.
std::string clock_text(double seconds) {
    // Past this the figure means nothing, and its conversion would overflow.
    constexpr double most_seconds = 1e12;
    const auto whole = static_cast<long long>(std::clamp(seconds, 0.0, most_seconds));
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    return std::to_string(whole / 3600) + ":" + (minutes < 10 ? "0" : "") +
           std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// The bar is drawn only while the run is the terminal's foreground job: a
// run sent to the background (Ctrl-Z, bg) leaves the user's line alone. A
// terminal that is not the run's controlling one has no foreground job to
// ask about, and is drawn on.
bool in_foreground() {
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

void show(const std::string &text) {
    const bool shown = write_all(STDERR_FILENO, write_product_bytes, text.data(),
                                 static_cast<long long>(text.size()));
    static_cast<void>(shown);
}

// Under the bar's lock.
void redraw(progress_bar &bar) {
    if (!in_foreground()) {
        // The line is the shell's now; it is not erased at the end either.
        bar.shown = false;
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.began)
            .count();
    const std::int32_t written = stop.lines_written.load();
    const std::string text = bar_text(std::max(written, 0), bar.count, seconds,
                                      terminal_columns(STDERR_FILENO) - 1);
    if (bar.shown && text == bar.drawn) {
        return;
    }
    show(line_start + text + erase_to_line_end);
    bar.shown = true;
    bar.drawn = text;
}

void *draw_bar(void *argument) {
    auto &bar = *static_cast<progress_bar *>(argument);
    std::unique_lock<std::mutex> hold(bar.lock);
    // The first drawing after an interval too: a run shorter than that
    // shows no bar at all, rather than a flash of one.
    auto next = bar.began + redraw_interval;
    while (!bar.wake.wait_until(hold, next, [&] { return bar.over; })) {
        try {
            redraw(bar);
        } catch (const std::bad_alloc &) {
            // No memory for the line's text: this drawing is left out, and
            // the run, whose own allocations tell it, goes on without it.
        }
        next = std::chrono::steady_clock::now() + redraw_interval;
    }
    return nullptr;
}

}  // namespace

std::size_t terminal_columns(int descriptor) {
    winsize size{};
    if (ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::string bar_text(std::int64_t written, std::int32_t count, double seconds,
                     std::size_t columns) {
    const std::int64_t percent = count > 0 ? written * 100 / count : 100;
    const double rate = seconds > 0 ? static_cast<double>(written) / seconds : 0;
    std::string left = "-:--:--";
    if (written >= count) {
        left = clock_text(0);
    } else if (written > 0) {
        left = clock_text(static_cast<double>(count - written) / rate);
    }
    std::string text = std::string(program_name) + ": " + grouped(written) + " of " +
                       grouped(count) + " cases (" + std::to_string(percent) + "%), " +
                       grouped(std::llround(std::min(rate, 1e15))) + " cases/s, " +
                       clock_text(seconds) + " elapsed, " + left + " left";
    if (text.size() > columns) {
        text.resize(columns);
    }
    return text;
}

void start_bar(progress_bar &bar, std::int32_t count) {
    if (isatty(STDERR_FILENO) == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(bar.lock);
        if (bar.over) {
            return;  // the run is ending already
        }
        bar.count = count;
        bar.began = std::chrono::steady_clock::now();
    }
    bar.started = start_thread(bar.thread, draw_bar, &bar) == 0;
}

void end_bar(progress_bar &bar) {
    const std::lock_guard<std::mutex> hold(bar.lock);
    if (bar.over) {
        return;
    }
    bar.over = true;
    if (bar.shown && in_foreground()) {
        const bool erased = write_all(STDERR_FILENO, write_product_bytes, erase_line,
                                      sizeof erase_line - 1);
        static_cast<void>(erased);
    }
    bar.shown = false;
    bar.wake.notify_all();
}

void join_bar(progress_bar &bar) {
    if (bar.started) {
        pthread_join(bar.thread, nullptr);
        bar.started = false;
    }
}
