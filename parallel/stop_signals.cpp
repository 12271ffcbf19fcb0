#include "parallel/stop_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "batch/stop.h"
#include "batch/system.h"
#include "parallel/thread.h"

namespace {

// The next stop signal taken, or 0 when none is waiting.
int next_stop(const stop_watch &watch) {
    signalfd_siginfo information{};
    while (read(watch.signals, &information, sizeof information) ==
           static_cast<ssize_t>(sizeof information)) {
        const pid_t engine = watch.engine.load();
        if (engine <= 0 || static_cast<pid_t>(information.ssi_pid) != engine) {
            return static_cast<int>(information.ssi_signo);
        }
    }
    return 0;
}

void *watch_stops(void *argument) {
    auto &watch = *static_cast<stop_watch *>(argument);
    for (;;) {
        pollfd watched[2] = {{watch.signals, POLLIN, 0}, {watch.wake, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            continue;
        }
        // A stop that came as the run ended still ends it by the stop: it
        // came before the run was over.
        const int stop_signal = watched[0].revents != 0 ? next_stop(watch) : 0;
        if (stop_signal == 0) {
            if (watched[1].revents != 0) {
                return nullptr;
            }
            continue;
        }
        int none = 0;
        stop.signal.compare_exchange_strong(none, stop_signal);
        // The writer begins no line from here on; the one it is writing
        // may end, unless a second stop signal comes first.
        // A second stop signal ends the run, by itself, as in bigmul.
        int ending = stop_signal;
        bool cut = false;
        const bool came_in_line = stop.in_line.load();
        while (stop.in_line.load() && !cut) {
            pollfd again{watch.signals, POLLIN, 0};
            const int second = poll(&again, 1, 5) > 0 ? next_stop(watch) : 0;
            if (second != 0) {
                ending = second;
                cut = true;
            }
        }
        if (came_in_line && !cut && stop.lines_written.load() == watch.all_lines.load()) {
            // That write put the last product out: nothing is left to stop.
            // A second stop from here ends the run by itself, as in bigmul.
            continue;
        }
        if (watch.teardown != nullptr) {
            watch.teardown(watch.state);
        }
        if (cut) {
            const int products = stop.product_descriptor.load();
            if (products >= 0) {
                cut_product_file(products, stop.bytes_written.load());
                if (stop.lines_written.load() < 0) {
                    // It came while out.txt was being emptied, or cut back to
                    // the lines a resumed run keeps, which the cut has now done.
                    stop.lines_written.store(watch.cut_lines.load());
                }
            }
        }
        end_by_stop_signal(ending);
    }
}

}  // namespace

bool take_stop_signals(stop_watch &watch) {
    sigemptyset(&watch.taken);
    pthread_sigmask(SIG_SETMASK, nullptr, &watch.mask);
    for (const int signal_number : stop_signals) {
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            sigaddset(&watch.taken, signal_number);
        }
    }
    pthread_sigmask(SIG_BLOCK, &watch.taken, nullptr);
    watch.started = false;
    watch.signals = signalfd(-1, &watch.taken, SFD_CLOEXEC | SFD_NONBLOCK);
    return watch.signals >= 0;
}

int start_stop_watch(stop_watch &watch, int wake, void (*teardown)(void *state),
                     void *state) {
    watch.wake = wake;
    watch.teardown = teardown;
    watch.state = state;
    const int failed = start_thread(watch.thread, watch_stops, &watch);
    watch.started = failed == 0;
    return failed;
}

void join_stop_watch(stop_watch &watch) {
    if (watch.started) {
        pthread_join(watch.thread, nullptr);
        watch.started = false;
    }
}

void restore_signals_for_child(const stop_watch &watch) {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    sigprocmask(SIG_SETMASK, &watch.mask, nullptr);
}
