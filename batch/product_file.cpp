// Opening the product file, the same on every platform: nothing in it is lost
// before it is known to be neither the case file nor another run's, and its
// emptying counts as a line for a stop. Only the pieces are the platform's.
#include <cerrno>

#include "batch/stop.h"
#include "batch/system.h"

namespace {

// Closes a product file the run will not use, keeping the errno of the call
// that failed: a close that fails too has nothing to add.
int give_up(int products) {
    const int failure = errno;
    close_file(products);
    errno = failure;
    return -1;
}

int refuse(int products, product_refusal why, product_refusal &refusal) {
    close_file(products);
    refusal = why;
    return -1;
}

}  // namespace

int open_product_file(const char *name, int case_file, product_refusal &refusal,
                      product_opening opening) {
    refusal = product_refusal::none;
    // Not emptied on opening: the file is compared with the case file, and
    // locked, before anything in it is lost.
    bool created = false;
    const int products = open_for_writing(name, created);
    if (products < 0) {
        return -1;
    }
    // A file the run made holds no product from here on, and a stop says
    // so rather than that it was left as it was.
    if (created && opening != product_opening::keep) {
        stop.lines_written.store(0);
    }
    bool same = false;
    if (!test_same_file(products, case_file, same)) {
        return give_up(products);
    }
    if (same) {
        return refuse(products, product_refusal::same_file, refusal);
    }
    bool regular = false;
    if (!test_regular_file(products, regular)) {
        return give_up(products);
    }
    // Only a regular file is locked: it is the one that is emptied, and a
    // device such as /dev/null is shared by every process of the machine, as
    // a FIFO is by the programs that feed one reader. Where no lock is to be
    // had (some network file systems), the run goes on unlocked.
    if (regular && try_lock_file(products) == lock_attempt::held_by_another) {
        return refuse(products, product_refusal::in_use, refusal);
    }
    if (opening == product_opening::keep) {
        return products;
    }
    // A stop waits for the emptying as for a line, so that its message says
    // what the file holds: the old lines, or none. A second one empties the
    // file itself, by what the stop handler knows of it from here on.
    set_stop_product_file(products);
    // As for a line: the emptying is begun only if no stop came first, so
    // that a stop taken on another thread (bigmul-parallel's watcher), which
    // sets the stop before it looks at in_line, never says "left as it was"
    // of a file this thread goes on to empty. In bigmul the handler ends
    // the process itself when no line is under way, so this never fails.
    if (!enter_line()) {
        set_stop_product_file(-1);
        errno = EINTR;
        return give_up(products);
    }
    if (regular && !empty_file(products)) {
        const int failure = errno;
        stop.in_line.store(false);
        set_stop_product_file(-1);
        errno = failure;
        return give_up(products);
    }
    leave_line(0, 0);
    return products;
}
