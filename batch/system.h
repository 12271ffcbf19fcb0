// What a run needs from the operating system, in one place: the standard
// descriptors, the signals a shell can send, the two files, and the raw reads
// and writes of the case loop.
#pragma once

#include <cstdint>
#ifndef _WIN32
#include <csignal>
#endif

// The platform's text-mode line end, which every product line ends in.
#ifdef _WIN32
constexpr char product_line_end[] = "\r\n";
#else
constexpr char product_line_end[] = "\n";
#endif
constexpr std::int32_t product_line_end_bytes = sizeof product_line_end - 1;

#ifndef _WIN32
// What a shell or a job runner sends to stop a run (Ctrl-C's SIGINT, SIGTERM,
// a closed terminal's SIGHUP, SIGQUIT): one list, so that every program of
// the package stops on the same signals and blocks the same ones as it ends.
inline constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif

// Makes the process safe to run whatever the shell left it: descriptors 0 to
// 2 are opened on /dev/null when closed, so that no file of the run can take
// one of them and receive a report meant for standard error; a product file
// that is a gone pipe or past the file size limit fails its write instead of
// killing the run; and the stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// ask the run to stop after the line being written, unless they were ignored
// when the run started (as nohup does), in which case they stay ignored.
void prepare_process();

// prepare_process's part for writes: a write to a pipe whose reader has gone,
// or one past the file size limit, fails with its errno instead of ending
// the process, so that it can be reported. Nothing to do on Windows.
void report_failed_writes();

// The stop signal that came while a line was being written, or 0. A stop
// signal at any other moment ends the run at once: nothing is then half
// written, and a read or an open that waits for input is no reason to hang.
int requested_stop_signal();

// Between these two a product line is being written: a stop signal then
// waits for the line to be whole. A second stop signal does not wait: it
// cuts the product file back to its whole lines and ends the run. leave_line
// records how far the product file has got.
// enter_line is false, and the line must not be begun, when a stop has come
// (where stop events are handled on a thread of their own, one may have come
// just before).
bool enter_line();
void leave_line(std::int32_t whole_lines, std::int64_t whole_bytes);

// Opens the case file for reading; -1 with errno set when it cannot be.
int open_case_file(const char *name);

// Why open_product_file refused a product file it could open.
enum class product_refusal {
    none,
    same_file,  // the case file itself under another name
    in_use      // another run holds its lock
};

// Whether open_product_file empties the product file it opens (a run),
// or keeps what it holds for the caller to judge (a run that goes on from
// the lines of one that stopped: bigmul-parallel --resume).
enum class product_opening { empty, keep };

// Opens the product file, creating it when missing, takes its lock and
// empties it when it is a regular file; a FIFO or a device is written as it
// is, unlocked. The lock is an exclusive advisory one, taken without waiting
// and held until the descriptor is closed, so that a second run in the same
// folder cannot empty the file under the first one's lines. With
// product_opening::keep the file is opened, compared and locked alike but
// not emptied, and the stop protocol is left to the caller. Refuses, with
// -1 and refusal set, a product file that is the case file itself under
// another name (a symbolic or hard link), which emptying would destroy, or
// one that another run holds. Otherwise -1 with errno set when it cannot be
// opened or emptied. Written once, in product_file.cpp, over the pieces
// below, which each platform has in its own way.
int open_product_file(const char *name, int case_file, product_refusal &refusal,
                      product_opening opening = product_opening::empty);

// Opens name for writing, creating it when missing and keeping what it
// holds; created says which. -1 with errno set.
int open_for_writing(const char *name, bool &created);

// Sets same to whether two open files are one, whatever names or links
// reached them; false with errno set when one cannot be examined.
bool test_same_file(int first, int second, bool &same);

// Sets regular to whether an open file is a regular one (a disk file on
// Windows), not a FIFO or a device; false with errno set when it cannot be
// examined.
bool test_regular_file(int descriptor, bool &regular);

// What try_lock_file found.
enum class lock_attempt {
    taken,            // held until the descriptor is closed
    held_by_another,  // another process holds it
    unavailable       // no lock to be had here (a file system without locks)
};

// Takes the exclusive lock of an open file without waiting.
lock_attempt try_lock_file(int descriptor);

// Empties an open file; false with errno set.
bool empty_file(int descriptor);

// Makes descriptor (-1: none) the product file that a second stop cuts back
// to its whole lines, by whatever means the platform's stop handler can use
// at any moment.
void set_stop_product_file(int descriptor);

// Reads what the case file whose descriptor descriptor points to has, up
// to capacity bytes, as one read(2): a pipe's bytes are taken as they
// arrive, a regular file's a whole window at a time. Returns the bytes
// read, 0 at the end of the data, or -1 with errno set.
long read_case_bytes(void *descriptor, char *buffer, long capacity);

// Writes up to length bytes as one write(2); -1 with errno set.
long write_product_bytes(int sink, const char *bytes, long length);

// Cuts the product file back to whole_bytes, dropping the start of a line
// that a failed write left; where it cannot be cut (a device, a pipe),
// there is nothing to cut.
void cut_product_file(int products, std::int64_t whole_bytes);

// Closes a file of the run; false with errno set when the close reports a
// failure (a write that the system had held back).
bool close_file(int descriptor);

// Ends the run by stop_signal, as its default action would, after telling
// on standard error how many products out.txt holds, so that a user knows
// where to resume.
[[noreturn]] void end_by_stop_signal(int stop_signal);
