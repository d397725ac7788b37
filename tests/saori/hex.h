// Bytes as lowercase hex digits: how the test plugin shows what it got, and
// how the tests write what they expect it to get.
#pragma once

#include <string>

inline std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
