/* The floor of bench/compare: the I/O every program must do and nothing more. It reads
   in.txt whole, as any program must, and writes the products it is handed in
   expected.txt to out.txt, one write per line, as bigmul flushes each line. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The whole of the named file, its length in *length, or NULL after reporting why not. */
static char *read_whole_file(const char *name, size_t *length) {
    FILE *file = fopen(name, "rb");
    if (file == NULL) {
        perror(name);
        return NULL;
    }
    size_t capacity = 1 << 20;
    size_t used = 0;
    char *text = malloc(capacity);
    size_t got;
    while (text != NULL && (got = fread(text + used, 1, capacity - used, file)) > 0) {
        used += got;
        if (used == capacity) {
            capacity *= 2;
            char *larger = realloc(text, capacity);
            if (larger == NULL) {
                free(text);
            }
            text = larger;
        }
    }
    fclose(file);
    *length = used;
    return text;
}

/* Writes all of data to fd, resuming after short writes; 0 on success. */
static int write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            return -1;
        }
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

int main(void) {
    size_t cases_length = 0;
    size_t products_length = 0;
    char *cases = read_whole_file("in.txt", &cases_length);
    char *products = read_whole_file("expected.txt", &products_length);
    if (cases == NULL || products == NULL) {
        return 2;
    }
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        perror("out.txt");
        return 2;
    }
    const char *line = products;
    const char *end = products + products_length;
    while (line < end) {
        const char *newline = memchr(line, '\n', (size_t)(end - line));
        const char *line_end = newline == NULL ? end : newline + 1;
        if (write_all(out, line, (size_t)(line_end - line)) != 0) {
            perror("out.txt");
            return 2;
        }
        line = line_end;
    }
    free(cases);
    free(products);
    return close(out) == 0 ? 0 : 2;
}
