// Array allocation for the test build of bigmul: the nothrow form fails on
// its Nth call when BIGMUL_FAIL_ALLOCATION=N is set, so that the tests can
// watch a run meet exhausted memory. Every array form is replaced, and all of
// them use malloc and free, so that allocation and release always match.
#include <cstdlib>
#include <new>

namespace {

long calls_until_failure() {
    const char *setting = std::getenv("BIGMUL_FAIL_ALLOCATION");
    return setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
}

long remaining = calls_until_failure();

}  // namespace

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    if (remaining > 0 && --remaining == 0) {
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

void *operator new[](std::size_t size) {
    void *block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete[](void *block) noexcept { std::free(block); }

void operator delete[](void *block, std::size_t) noexcept { std::free(block); }

void operator delete[](void *block, const std::nothrow_t &) noexcept { std::free(block); }
