// The system calls of a run on Windows, through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "batch/file_identity.h"
#include "batch/stop.h"
#include "batch/system.h"

namespace {

// The status of a process that a console's Ctrl-C ended, as cmd.exe and
// PowerShell know it.
constexpr UINT stopped_by_console_status = 0xC000013A;

// The case loop's thread, which a console event halts before it ends the run.
std::atomic<HANDLE> loop_thread{nullptr};

// The product file's handle, for the cut a console event makes: the C
// runtime's descriptor cannot be used then, since the halted loop may be
// inside _write, which holds that descriptor's lock.
std::atomic<HANDLE> product_handle{INVALID_HANDLE_VALUE};

bool cut_product_handle(std::int64_t whole_bytes) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = whole_bytes;
    const HANDLE products = product_handle.load();
    return products != INVALID_HANDLE_VALUE &&
           SetFileInformationByHandle(products, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Stop events are named after the signals they stand for elsewhere.
constexpr int stop_by_ctrl_c = 2;      // SIGINT
constexpr int stop_by_ctrl_break = 3;  // SIGBREAK
constexpr int stop_by_close = 1;       // SIGHUP

const char *event_name(int event_stop) {
    switch (event_stop) {
        case stop_by_ctrl_c:
            return "Ctrl-C";
        case stop_by_ctrl_break:
            return "Ctrl-Break";
        default:
            return "the console's closing";
    }
}

// Whoever ends the run on a stop: the loop's thread or a console event's.
// One message, though events may come on two threads at once.
std::atomic<bool> ending{false};

[[noreturn]] void show_stop_and_end(int stop_number) {
    char message[stop_message_capacity];
    const std::size_t used = format_stop_message(event_name(stop_number), message);
    // One WriteFile, not write_all, as on POSIX: the message is short enough
    // for a console or a pipe to take whole, the loop's thread may hold the C
    // runtime's locks that _write takes, and a run that is ending has nowhere
    // to report a message it could not give.
    DWORD shown = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(used), &shown,
              nullptr);
    // Not ExitProcess: the loop's thread may hold the C runtime's locks.
    TerminateProcess(GetCurrentProcess(), stopped_by_console_status);
    for (;;) {
        Sleep(INFINITE);
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    int event_stop = 0;
    switch (event) {
        case CTRL_C_EVENT:
            event_stop = stop_by_ctrl_c;
            break;
        case CTRL_BREAK_EVENT:
            event_stop = stop_by_ctrl_break;
            break;
        case CTRL_CLOSE_EVENT:
            event_stop = stop_by_close;
            break;
        default:
            return FALSE;
    }
    int none = 0;
    const bool first = stop.signal.compare_exchange_strong(none, event_stop);
    // See enter_line for why the line in flight is seen. A close event must
    // end the run before Windows does (in seconds).
    if (first && stop.in_line.load() && event_stop != stop_by_close) {
        return TRUE;
    }
    // Ending now: the loop's thread is halted first, so that a write it is
    // in cannot go on past the cut.
    HANDLE loop = loop_thread.load();
    if (loop != nullptr) {
        SuspendThread(loop);
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(loop, &context);
    }
    // The loop's thread may be ending the run already (it saw the stop as
    // it began a line, or the emptying): then it is let go to end it, since
    // halted it never would.
    if (ending.exchange(true)) {
        if (loop != nullptr) {
            ResumeThread(loop);
        }
        for (;;) {
            Sleep(INFINITE);
        }
    }
    if (stop.in_line.load() && cut_product_handle(stop.bytes_written.load()) &&
        stop.lines_written.load() < 0) {
        // It came while out.txt was being emptied, which the cut has now done.
        stop.lines_written.store(0);
    }
    show_stop_and_end(event_stop);
}

// The byte the product file's lock covers: 2^63 - 2, past the end of any
// file a run writes.
constexpr DWORD product_lock_offset_low = 0xFFFFFFFE;
constexpr DWORD product_lock_offset_high = 0x7FFFFFFF;

windows_file_identity identity_of(const BY_HANDLE_FILE_INFORMATION &information) {
    return file_identity_of(information.dwVolumeSerialNumber, information.nFileIndexHigh,
                            information.nFileIndexLow);
}

HANDLE handle_of(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The file's volume and index, which name it whatever path reached it.
bool file_identity(int descriptor, BY_HANDLE_FILE_INFORMATION &information) {
    const HANDLE handle = handle_of(descriptor);
    return handle != INVALID_HANDLE_VALUE &&
           GetFileInformationByHandle(handle, &information) != 0;
}

}  // namespace

void prepare_process() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (_get_osfhandle(descriptor) == -1) {
            const int null_device = _open("NUL", _O_RDWR | _O_BINARY);
            if (null_device >= 0 && null_device != descriptor) {
                _dup2(null_device, descriptor);
                _close(null_device);
            }
        }
    }
    HANDLE thread = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                        &thread, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0) {
        loop_thread.store(thread);
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// A write that fails on Windows reports its errno already.
void report_failed_writes() {}

// Binary mode: columns count bytes, a carriage return is whitespace like any
// other, and a 0x1A byte is data rather than the end of the file.
int open_case_file(const char *name) {
    return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Binary mode too: the product line ends in CR LF already.
// As on POSIX: created on its own first, so that a stop knows a file that
// held nothing before the run.
int open_for_writing(const char *name, bool &created) {
    created = false;
    int products = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (products >= 0) {
        created = true;
        return products;
    }
    if (errno != EEXIST) {
        return -1;
    }
    products = _open(name, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (products < 0 && errno == ENOENT) {
        products = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    }
    return products;
}

// A file whose volume and index cannot be had (a pipe, a device) is no disk
// file, which emptying the other could destroy: it counts as another file,
// not as a failure.
bool test_same_file(int first, int second, bool &same) {
    BY_HANDLE_FILE_INFORMATION first_information{};
    BY_HANDLE_FILE_INFORMATION second_information{};
    same = file_identity(first, first_information) &&
           file_identity(second, second_information) &&
           same_file_identity(identity_of(first_information),
                              identity_of(second_information));
    return true;
}

bool test_regular_file(int descriptor, bool &regular) {
    regular = GetFileType(handle_of(descriptor)) == FILE_TYPE_DISK;
    return true;
}

// Windows locks are mandatory for the bytes they cover, so the lock is on
// one byte far past any product file's end: readers and writers of the lines
// are never stopped, a second run's lock is. It goes with the handle when the
// run ends.
lock_attempt try_lock_file(int descriptor) {
    OVERLAPPED lock_place{};
    lock_place.Offset = product_lock_offset_low;
    lock_place.OffsetHigh = product_lock_offset_high;
    if (LockFileEx(handle_of(descriptor),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &lock_place) != 0) {
        return lock_attempt::taken;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? lock_attempt::held_by_another
                                                  : lock_attempt::unavailable;
}

bool empty_file(int descriptor) {
    const errno_t truncate_error = _chsize_s(descriptor, 0);
    if (truncate_error != 0) {
        errno = truncate_error;
        return false;
    }
    return true;
}

void set_stop_product_file(int descriptor) {
    stop.product_descriptor.store(descriptor);
    product_handle.store(descriptor >= 0 ? handle_of(descriptor) : INVALID_HANDLE_VALUE);
}

long read_case_bytes(void *descriptor, char *buffer, long capacity) {
    return _read(*static_cast<const int *>(descriptor), buffer,
                 static_cast<unsigned int>(capacity));
}

long write_product_bytes(int sink, const char *bytes, long length) {
    const long piece = length < INT_MAX ? length : INT_MAX;
    return _write(sink, bytes, static_cast<unsigned int>(piece));
}

void cut_product_file(int products, std::int64_t whole_bytes) {
    _chsize_s(products, whole_bytes);
}

bool close_file(int descriptor) { return _close(descriptor) == 0; }

void end_by_stop_signal(int stop_number) {
    if (ending.exchange(true)) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    show_stop_and_end(stop_number);
}