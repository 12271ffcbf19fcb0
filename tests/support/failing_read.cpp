// Preloaded into the program as shipped: read(2) of in.txt delivers the
// first BIGMUL_READ_FAILS_AFTER bytes of the file and then fails with EIO,
// as a disk with a bad sector does part way through. in.txt is the one in
// the folder the program starts in; the setting is taken out of the
// environment at once, so that the programs it starts (GNU parallel, the
// jobs, which read an in.txt of their own) read as usual.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using read_function = ssize_t (*)(int, void *, size_t);
read_function next_read = nullptr;
bool armed = false;
long long bytes_left = 0;
dev_t case_device = 0;
ino_t case_inode = 0;

__attribute__((constructor)) void arm_read() {
    next_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    const char *setting = std::getenv("BIGMUL_READ_FAILS_AFTER");
    if (setting == nullptr) {
        return;
    }
    bytes_left = std::atoll(setting);
    unsetenv("BIGMUL_READ_FAILS_AFTER");
    struct stat status {};
    if (stat("in.txt", &status) == 0) {
        case_device = status.st_dev;
        case_inode = status.st_ino;
        armed = true;
    }
}

bool is_case_file(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && status.st_dev == case_device &&
           status.st_ino == case_inode;
}

}  // namespace

extern "C" ssize_t read(int descriptor, void *buffer, size_t length) {
    if (!armed || !is_case_file(descriptor)) {
        return next_read(descriptor, buffer, length);
    }
    if (bytes_left <= 0) {
        errno = EIO;
        return -1;
    }
    const size_t allowed = static_cast<size_t>(bytes_left) < length
                               ? static_cast<size_t>(bytes_left)
                               : length;
    const ssize_t got = next_read(descriptor, buffer, allowed);
    if (got > 0) {
        bytes_left -= got;
    }
    return got;
}
