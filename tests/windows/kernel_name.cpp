// Prints the column kernel long_multiply takes for operands of 10,000 digits
// on this processor, for the Windows cases to check that bigmul.exe's build
// reaches the widest one the processor has.
#include <cstdio>

#include "arithmetic/kernel_choice.h"
#include "arithmetic/long_multiply.h"

int main() {
    std::puts(column_kernel_name(long_multiply_kernel(long_multiply_max_digits)));
    return 0;
}
