/*
 * Loads the text that a fiscal reader will parse, either from a file or from a stream. A file
 * passes through a byte-order-mark test, a UTF-16 decoder when the mark calls for one, and
 * line-break joining before it replaces the held text. A stream's bytes replace it untouched.
 * Loading parses nothing, so the document made by the constructor stays as it was.
 */
#include "xml/FiscalXmlReader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

std::string Utf16ParaUtf8(const std::string& bytes, std::size_t ini, bool bigEndian) {
    std::string r;
    auto unidade = [&](std::size_t i) -> unsigned {
        unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Stops before an odd last byte, which cannot form a unit.
    for (std::size_t i = ini; i + 1 < bytes.size(); i += 2) {
        unsigned u = unidade(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            unsigned v = unidade(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of 2
                // skips the low half.
                AppendUtf8(r, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate
        AppendUtf8(r, u);
    }
    return r;
}

// Lines joined with "\n", whatever line breaks the file used; no break after the last line.
std::string JuntarLinhas(const std::string& texto) {
    std::string r;
    r.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char c = texto[i];
        if (c == '\r') {
            if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
            r += '\n';
        } else {
            r += c;
        }
    }
    // Drops a single break: "a\n\n" becomes "a\n".
    if (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

}  // namespace

TFiscalXmlReader::TFiscalXmlReader() : FDocument(std::make_unique<TFiscalXmlDocument>()) {}

TFiscalXmlReader::~TFiscalXmlReader() = default;

void TFiscalXmlReader::CarregarArquivo(const std::string& CaminhoArquivo) {
    std::ifstream f(CaminhoArquivo, std::ios::binary);
    // Thrown before FArquivo is assigned, so the text held earlier survives a failed open. A
    // stream need not set errno, hence EIO as the fallback.
    if (!f) throw EFiscalXmlException(ErroArquivo("abrir", CaminhoArquivo, errno ? errno : EIO));
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string texto;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        texto = bytes.substr(3);
    } else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
        texto = Utf16ParaUtf8(bytes, 2, false);
    } else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) {
        texto = Utf16ParaUtf8(bytes, 2, true);
    } else {
        texto = std::move(bytes);
    }
    FArquivo = JuntarLinhas(texto);
}

void TFiscalXmlReader::CarregarArquivo(std::istream& Stream) {
    FArquivo.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

}  // namespace selonota
