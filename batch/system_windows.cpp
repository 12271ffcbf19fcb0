// The system calls of a run on Windows, through the C runtime's descriptors.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "batch/stop.h"
#include "batch/system.h"

namespace {

// The status of a process that a console's Ctrl-C ended, as cmd.exe and
// PowerShell know it.
constexpr UINT stopped_by_console_status = 0xC000013A;

// The case loop's thread, which a console event halts before it ends the run.
std::atomic<HANDLE> loop_thread{nullptr};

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
    const int products = stop.product_descriptor.load();
    if (stop.in_line.load() && products >= 0) {
        _chsize_s(products, stop.bytes_written.load());
    }
    end_by_stop_signal(event_stop);
}

// The file's volume and index, which name it whatever path reached it.
bool file_identity(int descriptor, BY_HANDLE_FILE_INFORMATION &information) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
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

// Binary mode: columns count bytes, a carriage return is whitespace like any
// other, and a 0x1A byte is data rather than the end of the file.
int open_case_file(const char *name) {
    return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Binary mode too: the product line ends in CR LF already.
int open_product_file(const char *name, int case_file, product_refusal &refusal) {
    refusal = product_refusal::none;
    const int products = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE);
    if (products < 0) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION product_information{};
    BY_HANDLE_FILE_INFORMATION case_information{};
    if (file_identity(products, product_information) &&
        file_identity(case_file, case_information) &&
        product_information.dwVolumeSerialNumber ==
            case_information.dwVolumeSerialNumber &&
        product_information.nFileIndexHigh == case_information.nFileIndexHigh &&
        product_information.nFileIndexLow == case_information.nFileIndexLow) {
        _close(products);
        refusal = product_refusal::same_file;
        return -1;
    }
    // A stop event waits for the emptying as for a line, so that its message
    // says what the file holds: the old lines, or none.
    stop.in_line.store(true);
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(products));
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        const errno_t truncate_error = _chsize_s(products, 0);
        if (truncate_error != 0) {
            stop.in_line.store(false);
            _close(products);
            errno = truncate_error;
            return -1;
        }
    }
    stop.product_descriptor.store(products);
    leave_line(0, 0);
    return products;
}

long read_case_bytes(int source, char *buffer, long capacity) {
    return _read(source, buffer, static_cast<unsigned int>(capacity));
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
    // One message, though events may come on two threads at once.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    char message[stop_message_capacity];
    const std::size_t used = format_stop_message(event_name(stop_number), message);
    DWORD shown = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(used), &shown,
              nullptr);
    // Not ExitProcess: the loop's thread may hold the C runtime's locks.
    TerminateProcess(GetCurrentProcess(), stopped_by_console_status);
    for (;;) {
        Sleep(INFINITE);
    }
}
