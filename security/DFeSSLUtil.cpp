/*
 * Turns raw bytes into uppercase hex or padded base64, and base64 text back into bytes. The three
 * functions do not call one another and keep no state between calls, except the lookup table
 * DeBase64 builds on first use. Decoding reports no error: it returns what came before the first
 * character it cannot use.
 */
#include "security/DFeSSLUtil.h"

#include <array>
#include <memory>

#include "security/DFeSSL.h"

namespace selonota {

std::string ParaHexa(std::string_view bytes) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string r;
    r.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        r += kHex[c >> 4];
        r += kHex[c & 15];
    }
    return r;
}

std::string ParaBase64(std::string_view bytes) {
    static const char* const kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    r.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Adding to i keeps the test right for zero or one byte, where size() - 2 would wrap. The
    // bytes "Man" (0x4D616E) split into 19, 22, 5 and 46 and give "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        r += kB64[(v >> 18) & 63];
        r += kB64[(v >> 12) & 63];
        r += kB64[(v >> 6) & 63];
        r += kB64[v & 63];
    }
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

namespace {
// A base64 character's value: 0-63 a digit, kBranco a blank (skipped), kFim anything else (the end).
constexpr unsigned char kBranco = 64, kFim = 65;
}  // namespace

std::string DeBase64(std::string_view text) {
    static const auto kValor = [] {
        std::array<unsigned char, 256> t{};
        t.fill(kFim);
        const char* const digitos = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(digitos[i])] = i;
        for (char c : {' ', '\r', '\n', '\t'}) t[static_cast<unsigned char>(c)] = kBranco;
        return t;
    }();
    // An upper bound, cut to n at the end: 7 characters reserve 7 / 4 * 3 + 3 = 6 bytes and yield
    // at most 5.
    std::string r(text.size() / 4 * 3 + 3, '\0');
    std::size_t n = 0;
    unsigned acc = 0;
    int bits = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const fim = p + text.size();
    while (p < fim) {
        // Four digits in a row make three bytes at once (a certificate is a long run of them); a blank,
        // the end or a group begun by the character-wise road below goes that road.
        while (bits == 0 && fim - p >= 4) {
            const unsigned a = kValor[p[0]], b = kValor[p[1]], c = kValor[p[2]], d = kValor[p[3]];
            // Digits are below 64, so the OR reaches 64 only when one of the four is a blank or an
            // end mark.
            if ((a | b | c | d) >= 64) break;
            const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
            r[n] = static_cast<char>(v >> 16);
            r[n + 1] = static_cast<char>((v >> 8) & 0xFF);
            r[n + 2] = static_cast<char>(v & 0xFF);
            n += 3;
            p += 4;
        }
        if (p == fim) break;
        const unsigned char v = kValor[*p++];
        if (v == kBranco) continue;
        // '=' is no digit, so padding ends the loop. In "TQ==", T and Q bring 12 bits: the byte
        // 0x4D goes out and the 4 bits left over are dropped.
        if (v == kFim) break;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            r[n++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    r.resize(n);
    return r;
}

}  // namespace selonota
