#include "parallel/residues.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

__extension__ using wide = unsigned __int128;

// R := value mod residue_prime, for value below 2^122: 2^61 is 1 modulo the
// prime, so the bits above 61 fold onto the bits below.
std::uint64_t reduce(wide value) {
    std::uint64_t folded = (static_cast<std::uint64_t>(value) & residue_prime) +
                           static_cast<std::uint64_t>(value >> 61);
    folded = (folded & residue_prime) + (folded >> 61);
    return folded >= residue_prime ? folded - residue_prime : folded;
}

// 10^0 to 10^16, all below the prime.
constexpr auto powers_of_ten = [] {
    std::array<std::uint64_t, 17> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) {
        powers[i] = powers[i - 1] * 10;
    }
    return powers;
}();

// Eight bytes, the first in the lowest, whatever the processor's order.
std::uint64_t eight_bytes(const char *bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Whether all eight bytes of word are '0' to '9': each byte's high nibble
// is 3, and stays 3 with 6 added to it.
bool eight_digits(std::uint64_t word) {
    return ((word & 0xF0F0F0F0F0F0F0F0) |
            (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
           0x3333333333333333;
}

// The value of eight digits, the first in word's lowest byte: pairs of
// digits, then of pairs, then of fours, each lane too narrow to carry into
// the next.
std::uint64_t eight_digit_value(std::uint64_t word) {
    word -= 0x3030303030303030;
    word = (word * 10 + (word >> 8)) & 0x00FF00FF00FF00FF;
    word = (word * 100 + (word >> 16)) & 0x0000FFFF0000FFFF;
    return (word * 10000 + (word >> 32)) & 0xFFFFFFFF;
}

bool is_digit(char byte) { return static_cast<unsigned char>(byte - '0') < 10; }

bool is_separator(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// R := the digits from bytes[at] on, up to the first byte that is not a
// digit or end, mod residue_prime; at is left there. Why sixteen digits a
// step: Horner's rule over chunks, r := r * 10^16 + chunk, takes one
// 128-bit product and fold for sixteen digits, each chunk read eight bytes
// at a time; only the last fifteen digits or fewer go one by one.
std::uint64_t digits_residue(const char *bytes, std::size_t end, std::size_t &at) {
    std::uint64_t residue = 0;
    while (end - at >= 16) {
        const std::uint64_t high = eight_bytes(bytes + at);
        const std::uint64_t low = eight_bytes(bytes + at + 8);
        if (!eight_digits(high) || !eight_digits(low)) {
            break;
        }
        const std::uint64_t chunk =
            eight_digit_value(high) * 100000000 + eight_digit_value(low);
        residue = reduce(static_cast<wide>(residue) * powers_of_ten[16] + chunk);
        at += 16;
    }
    std::uint64_t chunk = 0;
    std::size_t digits = 0;
    while (at < end && is_digit(bytes[at])) {
        chunk = chunk * 10 + static_cast<std::uint64_t>(bytes[at] - '0');
        ++digits;
        ++at;
    }
    return reduce(static_cast<wide>(residue) * powers_of_ten[digits] + chunk);
}

// The residue of the token from bytes[at], at left at its end; no_residue
// when it holds a byte other than a digit.
std::uint64_t token_residue(const char *bytes, std::size_t end, std::size_t &at) {
    const std::uint64_t residue = digits_residue(bytes, end, at);
    if (at == end || is_separator(bytes[at])) {
        return residue;
    }
    while (at < end && !is_separator(bytes[at])) {
        ++at;
    }
    return no_residue;
}

std::size_t skip_separators(const char *bytes, std::size_t end, std::size_t at) {
    while (at < end && is_separator(bytes[at])) {
        ++at;
    }
    return at;
}

}  // namespace

std::uint64_t decimal_residue(const char *digits, std::size_t length) {
    std::size_t at = 0;
    return digits_residue(digits, length, at);
}

std::uint64_t residue_product(std::uint64_t first, std::uint64_t second) {
    return reduce(static_cast<wide>(first) * second);
}

void pair_residues(const std::vector<char> &bytes, std::vector<std::uint64_t> &residues) {
    residues.clear();
    const char *data = bytes.data();
    const std::size_t end = bytes.size();
    std::size_t at = skip_separators(data, end, 0);
    while (at < end) {
        const std::uint64_t first = token_residue(data, end, at);
        at = skip_separators(data, end, at);
        if (at == end) {
            return;
        }
        const std::uint64_t second = token_residue(data, end, at);
        at = skip_separators(data, end, at);
        residues.push_back(first == no_residue || second == no_residue
                               ? no_residue
                               : residue_product(first, second));
    }
}

product_verdict check_products(const char *lines, std::size_t length,
                               const std::vector<std::uint64_t> &residues) {
    product_verdict verdict{0, 0, product_fault::none};
    std::size_t at = 0;
    while (at < length) {
        const std::size_t first = at;
        const std::uint64_t residue = digits_residue(lines, length, at);
        if (at == length) {
            break;  // no line end: no whole line
        }
        const std::size_t digits = at - first;
        const auto line = static_cast<std::size_t>(verdict.good_lines);
        if (lines[at] != '\n' || digits == 0 || line >= residues.size() ||
            residue != residues[line]) {
            verdict.fault = product_fault::wrong;
            return verdict;
        }
        if (digits > 1 && lines[first] == '0') {
            verdict.fault = product_fault::leading_zero;
            return verdict;
        }
        ++at;
        ++verdict.good_lines;
        verdict.good_bytes = at;
    }
    return verdict;
}
