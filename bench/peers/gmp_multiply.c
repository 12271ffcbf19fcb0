/* The GMP peer of bench/compare: like bigmul, it reads in.txt in the current folder and
   writes each product of its pairs as one line of out.txt, flushed at once. It trusts its
   input, which bench/compare generates. */
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole of in.txt, NUL-terminated, or NULL after reporting why not. */
static char *read_whole_file(const char *name) {
    FILE *file = fopen(name, "rb");
    if (file == NULL) {
        perror(name);
        return NULL;
    }
    size_t capacity = 1 << 20;
    size_t length = 0;
    char *text = malloc(capacity + 1);
    size_t got;
    while (text != NULL && (got = fread(text + length, 1, capacity - length, file)) > 0) {
        length += got;
        if (length == capacity) {
            capacity *= 2;
            char *larger = realloc(text, capacity + 1);
            if (larger == NULL) {
                free(text);
            }
            text = larger;
        }
    }
    fclose(file);
    if (text != NULL) {
        text[length] = '\0';
    }
    return text;
}

/* The next whitespace-separated token at *cursor, NUL-terminated in place. */
static char *next_token(char **cursor) {
    return strtok_r(NULL, " \t\n\v\f\r", cursor);
}

int main(void) {
    char *text = read_whole_file("in.txt");
    if (text == NULL) {
        return 2;
    }
    char *cursor = NULL;
    char *count_token = strtok_r(text, " \t\n\v\f\r", &cursor);
    long count = count_token == NULL ? 0 : strtol(count_token, NULL, 10);

    FILE *out = fopen("out.txt", "w");
    if (out == NULL) {
        perror("out.txt");
        return 2;
    }
    /* A buffer larger than any product line, so that each fflush is one write. */
    static char out_buffer[1 << 16];
    setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);

    mpz_t first, second, product;
    mpz_inits(first, second, product, NULL);
    for (long c = 0; c < count; ++c) {
        char *first_token = next_token(&cursor);
        char *second_token = next_token(&cursor);
        if (first_token == NULL || second_token == NULL ||
            mpz_set_str(first, first_token, 10) != 0 ||
            mpz_set_str(second, second_token, 10) != 0) {
            fprintf(stderr, "gmp_multiply: case %ld is not a pair of decimal integers\n", c + 1);
            return 1;
        }
        mpz_mul(product, first, second);
        mpz_out_str(out, 10, product);
        fputc('\n', out);
        fflush(out);
    }
    mpz_clears(first, second, product, NULL);
    free(text);
    if (fclose(out) != 0) {
        perror("out.txt");
        return 2;
    }
    return 0;
}
