/*
 * Builds the key under which repeated findings count as one, in a single left-to-right scan that
 * copies text and puts '#' for each number standing free of a name.
 */
#include "fold.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace fxhost::validate {

std::string FindingKind(const std::string& check, const std::string& m, bool robustness) {
    std::string key = check + (robustness ? "\t1\t" : "\t0\t");
    auto isWord = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    auto digit = [&m](size_t i) {
        return i < m.size() && std::isdigit(static_cast<unsigned char>(m[i])) != 0;
    };
    for (size_t i = 0; i < m.size();) {
        // A digit after a letter, digit or underscore belongs to a name and is copied.
        const bool atStart = i == 0 || !isWord(m[i - 1]);
        // A sign counts only where a number could start: "= -4" becomes "= #", while "3-4" becomes
        // "#-#".
        const bool sign = (m[i] == '-' || m[i] == '+') && digit(i + 1) && atStart;
        if (!(digit(i) || sign) || !atStart) {
            key += m[i++];
            continue;
        }
        size_t j = sign ? i + 1 : i;
        if (m[j] == '0' && j + 2 < m.size() && (m[j + 1] == 'x' || m[j + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(m[j + 2])) != 0) {
            j += 2;
            while (j < m.size() && std::isxdigit(static_cast<unsigned char>(m[j])) != 0) ++j;
        } else {
            for (;;) {
                while (digit(j)) ++j;
                if (j < m.size() && m[j] == '.' && digit(j + 1)) {
                    ++j;
                    while (digit(j)) ++j;
                }
                if (j < m.size() && (m[j] == 'e' || m[j] == 'E')) {
                    size_t k = j + 1;
                    if (k < m.size() && (m[k] == '-' || m[k] == '+')) ++k;
                    // Without digits after it the 'e' is ordinary text: "2em" becomes "#em".
                    if (digit(k)) {
                        j = k;
                        while (digit(j)) ++j;
                    }
                }
                // A size, "128x8", is one number of the key.
                if (j + 1 < m.size() && m[j] == 'x' && digit(j + 1)) {
                    // Back to the top of the loop, so each factor may have its own fraction or
                    // exponent and "128x8x4" is still one '#'.
                    ++j;
                    continue;
                }
                break;
            }
        }
        // A call code, "(17)", names the call: it stays in the key.
        const bool whole = std::all_of(m.begin() + static_cast<std::ptrdiff_t>(i),
                                       m.begin() + static_cast<std::ptrdiff_t>(j),
                                       [](char c) { return c >= '0' && c <= '9'; });
        // Only bare decimal digits qualify: "(17)" is kept, "(-1)" and "(0x11)" become "(#)".
        if (whole && i > 0 && m[i - 1] == '(' && j < m.size() && m[j] == ')') {
            key.append(m, i, j - i);
        } else {
            key += '#';
        }
        // At least one digit was consumed, so the scan moves on.
        i = j;
    }
    return key;
}

}  // namespace fxhost::validate
