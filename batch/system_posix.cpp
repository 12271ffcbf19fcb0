#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "batch/stop.h"
#include "batch/system.h"

namespace {

const char *signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a signal";
    }
}

void on_stop_signal(int signal_number) {
    int none = 0;
    const bool first = stop.signal.compare_exchange_strong(none, signal_number);
    if (first && stop.in_line.load()) {
        // The line's write goes on; the case loop stops after it.
        return;
    }
    if (!first) {
        // A second stop signal: the write it interrupts may never end (a
        // product pipe nobody reads), so the start of that line goes.
        const int products = stop.product_descriptor.load();
        if (products >= 0 &&
            ftruncate(products, static_cast<off_t>(stop.bytes_written.load())) == 0 &&
            stop.lines_written.load() < 0) {
            // It came while out.txt was being emptied, which the cut has
            // now done.
            stop.lines_written.store(0);
        }
    }
    end_by_stop_signal(signal_number);
}

}  // namespace

void prepare_process() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            // Takes the lowest free descriptor, which is this one.
            const int opened = open("/dev/null", O_RDWR);
            static_cast<void>(opened);
        }
    }
    report_failed_writes();

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : stop_signals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    action.sa_flags = 0;
    for (const int signal_number : stop_signals) {
        struct sigaction old {};
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal_number, &action, nullptr);
    }
}

void report_failed_writes() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int open_case_file(const char *name) { return open(name, O_RDONLY | O_CLOEXEC); }

// Created on its own first, so that a stop knows a file that held nothing
// before the run. A name that exists but cannot be opened without creating
// (a dangling symbolic link) is opened as a plain O_CREAT open would.
int open_for_writing(const char *name, bool &created) {
    created = false;
    int products = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (products >= 0) {
        created = true;
        return products;
    }
    if (errno != EEXIST) {
        return -1;
    }
    products = open(name, O_WRONLY | O_CLOEXEC);
    if (products < 0 && errno == ENOENT) {
        products = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    return products;
}

bool test_same_file(int first, int second, bool &same) {
    struct stat first_status {};
    struct stat second_status {};
    if (fstat(first, &first_status) != 0 || fstat(second, &second_status) != 0) {
        return false;
    }
    same = first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
    return true;
}

bool test_regular_file(int descriptor, bool &regular) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    regular = S_ISREG(status.st_mode);
    return true;
}

// flock, not fcntl's record locks: those of a process go when it closes any
// descriptor of the file, and are not seen at all by another descriptor of
// the same process.
lock_attempt try_lock_file(int descriptor) {
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        return lock_attempt::taken;
    }
    return errno == EWOULDBLOCK ? lock_attempt::held_by_another
                                : lock_attempt::unavailable;
}

bool empty_file(int descriptor) { return ftruncate(descriptor, 0) == 0; }

void set_stop_product_file(int descriptor) { stop.product_descriptor.store(descriptor); }

long read_case_bytes(void *descriptor, char *buffer, long capacity) {
    const int source = *static_cast<const int *>(descriptor);
    for (;;) {
        const ssize_t got = read(source, buffer, static_cast<std::size_t>(capacity));
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

long write_product_bytes(int sink, const char *bytes, long length) {
    return static_cast<long>(write(sink, bytes, static_cast<std::size_t>(length)));
}

void cut_product_file(int products, std::int64_t whole_bytes) {
    const int cut = ftruncate(products, static_cast<off_t>(whole_bytes));
    static_cast<void>(cut);
}

bool close_file(int descriptor) { return close(descriptor) == 0; }

void end_by_stop_signal(int signal_number) {
    // One message: a later stop signal waits until this one has ended the run.
    sigset_t others;
    sigemptyset(&others);
    for (const int other : stop_signals) {
        sigaddset(&others, other);
    }
    sigprocmask(SIG_BLOCK, &others, nullptr);

    char message[stop_message_capacity];
    const std::size_t used = format_stop_message(signal_name(signal_number), message);
    // One write(2), not write_all, as this may run in a signal handler: the
    // message is far shorter than PIPE_BUF, which a pipe takes whole in one
    // write; no stop signal can interrupt it, all being blocked by now; and a
    // run that is ending has nowhere to report a message it could not give.
    const ssize_t shown = write(STDERR_FILENO, message, used);
    static_cast<void>(shown);

    // Ended by the signal itself, so that a shell sees what it sent (130 for
    // Ctrl-C) and a job runner knows the run was stopped.
    std::signal(signal_number, SIG_DFL);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal_number);
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}
