// Operand texts into digit arrays, and the text of a token for a message.
#pragma once

#include <cstddef>
#include <cstdint>

// digits[i] := text[i] - '0' for i < length. Returns the index of the first
// byte that is not '0'..'9', or length when every byte is a digit; the cells
// of the digit array are then meaningful only up to that index.
std::int32_t convert_operand(const char *text, std::int32_t length, std::int32_t *digits);

// Writes token as it may stand in a message: its first few bytes, with '"',
// '\' and unprintable bytes escaped, and "..." when it was shortened.
// Always terminates out, which holds out_capacity bytes (at least 64).
void describe_token(const char *token, std::int32_t length, char *out,
                    std::size_t out_capacity);

// Writes a single byte as describe_token would show it ('a', '\x00').
void describe_byte(char byte, char *out, std::size_t out_capacity);
