/*
 * Converts raw bytes to hexadecimal and Base64 text, and Base64 back to bytes. The functions share
 * no state and treat their input as bytes of any value, zero included. Empty input gives an empty
 * string.
 */
#include "security/DFeSSLUtil.h"

#include <memory>

#include "security/DFeSSL.h"

namespace selonota {

std::string ParaHexa(std::string_view bytes) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string r;
    r.reserve(bytes.size() * 2);
    // Reading each byte as unsigned keeps values from 0x80 up from becoming negative indexes into
    // kHex.
    for (unsigned char c : bytes) {
        r += kHex[c >> 4];
        r += kHex[c & 15];
    }
    return r;
}

std::string ParaBase64(std::string_view bytes) {
    static const char* const kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    // Four characters per started group of three bytes: 4 bytes need 8.
    r.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        r += kB64[(v >> 18) & 63];
        r += kB64[(v >> 12) & 63];
        r += kB64[(v >> 6) & 63];
        r += kB64[v & 63];
    }
    // One or two bytes may be left over; the missing bits are zero and "=" fills the group. "M"
    // gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned v = p[i] << 16;
        r += kB64[(v >> 18) & 63];
        r += kB64[(v >> 12) & 63];
        r += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        r += kB64[(v >> 18) & 63];
        r += kB64[(v >> 12) & 63];
        r += kB64[(v >> 6) & 63];
        r += '=';
    }
    return r;
}

std::string DeBase64(std::string_view text) {
    auto valor = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string r;
    r.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        int v = valor(c);
        // Padding ends the loop here too, since "=" has no value; malformed text yields the bytes
        // decoded so far, without an error.
        if (v < 0) break;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        // A byte is emitted as soon as 8 bits are waiting. For "TQ==", 19 and 16 make 1232 in 12
        // bits; shifting right by 4 gives 77, "M", and the 4 spare bits are dropped. Old bits
        // running off the top of acc do no harm, as only the lowest ones are used.
        if (bits >= 8) {
            bits -= 8;
            r += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return r;
}

}  // namespace selonota
