// Preloaded into the program as shipped: every write(2) to standard error
// takes nothing and returns 0, as a device that takes nothing does. Done
// at the system call (a seccomp filter set when the shim is loaded), so that
// it reaches the C library's own writes, which a preloaded write() would not.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

namespace {

#if defined(__x86_64__)
constexpr unsigned this_architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_architecture = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr unsigned this_architecture = AUDIT_ARCH_S390X;
#else
#error "the seccomp architecture of this processor is not known here"
#endif

// The low half of a system call's first argument (the descriptor).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned first_argument = offsetof(seccomp_data, args);
#else
constexpr unsigned first_argument = offsetof(seccomp_data, args) + 4;
#endif

__attribute__((constructor)) void take_nothing_on_standard_error() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, first_argument),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 0, 1),
        // An "errno" of 0: the call returns 0.
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                       filter};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

}  // namespace
