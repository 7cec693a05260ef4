#pragma once
// Small helpers of the security layer: hex/Base64 text forms, an input stream over bytes held
// elsewhere, and the factories of the crypto and XML-signature back ends.
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "dfe/FiscalTiposBase.h"

namespace selonota {

class TDFeSSL;
class TDFeSSLCryptClass;
class TDFeSSLXmlSignClass;

// Two upper-case hexadecimal digits per byte.
std::string ParaHexa(std::string_view bytes);
// Standard Base64 without line breaks.
std::string ParaBase64(std::string_view bytes);
// Decodes standard Base64, skipping whitespace; stops at the first character outside the alphabet.
std::string DeBase64(std::string_view text);

// A seekable input stream over bytes that stay owned by the caller (no copy).
class TMemoryIStream : public std::istream {
public:
    explicit TMemoryIStream(std::string_view data) : std::istream(nullptr), FBuf(data) { rdbuf(&FBuf); }

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(std::string_view d) {
            char* p = const_cast<char*>(d.data());
            setg(p, p, p + d.size());
        }

    protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
            char* base = eback();
            char* pos = dir == std::ios_base::beg   ? base + off
                        : dir == std::ios_base::cur ? gptr() + off
                                                    : egptr() + off;
            if (pos < base || pos > egptr()) return pos_type(off_type(-1));
            setg(base, pos, egptr());
            return pos_type(pos - base);
        }
        pos_type seekpos(pos_type sp, std::ios_base::openmode m) override {
            return seekoff(off_type(sp), std::ios_base::beg, m);
        }
    };
    Buf FBuf;
};

// Back ends for the facade's settings (the HTTP one is CriarHttpBackend, in DFeSSL.h).
std::unique_ptr<TDFeSSLCryptClass> CriarCryptBackend(TSSLCryptLib lib, TDFeSSL* ssl);
std::unique_ptr<TDFeSSLXmlSignClass> CriarXmlSignBackend(TSSLXmlSignLib lib, TDFeSSL* ssl);

}  // namespace selonota
