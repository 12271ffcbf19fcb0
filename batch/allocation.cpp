// The array allocation of the shipped program: straight to malloc and free.
// The library's nothrow form runs the throwing form inside a handler for the
// exception it may throw, and that form calls the single-object form, which
// calls malloc; a short case allocates two arrays (the product array and the
// scratch block) and pays those layers on both. Every array form is replaced,
// so that allocation and release always match. The test build that makes
// allocations fail replaces the same forms instead (tests/support).
#include <cstdlib>
#include <new>

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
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
