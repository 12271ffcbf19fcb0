/* Reads a file as Windows' own type command does: shared for reading,
 * writing and deletion, so that a file another program has open for writing
 * can be read. Its bytes go to standard output; a read that fails is
 * reported with its Windows error code and status 1. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: read_shared FILE\n");
        return 64;
    }
    const HANDLE file =
        CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "read_shared: cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char bytes[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, bytes, sizeof bytes, &got, NULL)) {
            fprintf(stderr, "read_shared: cannot read %s: error %lu\n", argv[1], GetLastError());
            return 1;
        }
        if (got == 0) {
            return 0;
        }
        DWORD shown = 0;
        WriteFile(out, bytes, got, &shown, NULL);
    }
}
