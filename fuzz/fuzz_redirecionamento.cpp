// Fuzzes the following of redirections: the exchange's own steps run over a stand-in transport
// that answers every request with a fuzzed 3xx status and header lines (the Location among them)
// for a GET, a HEAD or a POST to an https address. Must never crash or hang, and a request is
// repeated only as promised: never a POST, never more than ten times, and only to an address
// that libcurl itself reads as https on the very host and port first asked.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "security/FiscalWinReqResp.h"
#include "xml/FiscalUtilStrings.h"

namespace {

constexpr const char* kHost = "sefaz.exemplo.gov.br";

class TTransporteFalso : public selonota::TFiscalWinReqResp {
public:
    TTransporteFalso(int status, std::vector<std::string> linhas) : FStatus(status), FLinhas(std::move(linhas)) {}

    std::vector<std::string> Abertos;  // the address of each request opened

    bool IsConnectionActive() override { return true; }
    bool InternalOpenRequest() override {
        Abertos.push_back(URLDaRequisicao());
        return true;
    }
    bool ReceiveResponse() override {
        FHeaderResp.Clear();
        for (const std::string& l : FLinhas) FHeaderResp.Add(l);
        return true;
    }
    std::int64_t ReadData(char*, std::size_t) override { return 0; }
    std::int32_t GetLastHttpResultCode() override { return FStatus; }

private:
    int FStatus;
    std::vector<std::string> FLinhas;
};

// What libcurl makes of an address: its scheme, host and port, or false when it refuses it.
bool PartesCurl(const std::string& url, std::string& esquema, std::string& host, std::string& porta) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    const auto parte = [&](CURLUPart p, std::string& saida, unsigned flags) {
        char* v = nullptr;
        if (curl_url_get(u, p, &v, flags) != CURLUE_OK) return false;
        saida = v;
        curl_free(v);
        return true;
    };
    ok = ok && parte(CURLUPART_SCHEME, esquema, 0) && parte(CURLUPART_HOST, host, 0) &&
         parte(CURLUPART_PORT, porta, CURLU_DEFAULT_PORT);
    curl_url_cleanup(u);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const int kStatus[] = {301, 302, 303, 307, 308, 300, 304, 200};
    static const char* const kMetodos[] = {"GET", "HEAD", "POST", "PUT"};
    const int status = kStatus[data[0] % 8];
    const std::string metodo = kMetodos[data[1] % 4];
    // The rest is the answer's header, one line per line break, as the transport hands it over.
    std::vector<std::string> linhas;
    std::string linha;
    for (std::size_t i = 2; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            if (!linha.empty()) linhas.push_back(linha);
            linha.clear();
        } else {
            linha += c;
        }
    }
    if (!linha.empty()) linhas.push_back(linha);

    TTransporteFalso t(status, linhas);
    t.SetURL(std::string("https://") + kHost + "/ws/NFeConsultaProtocolo4.asmx");
    t.SetMethod(metodo);
    t.SetTimeOut(1000);
    std::string resposta;
    try {
        t.Execute(resposta);
    } catch (const std::exception&) {
        // A refused redirection is a correct outcome; what was opened before it is checked below.
    }
    if (t.Abertos.empty() || t.Abertos.size() > 11) std::abort();
    if (t.Abertos.size() > 1 && metodo != "GET" && metodo != "HEAD") std::abort();
    for (std::size_t i = 1; i < t.Abertos.size(); ++i) {
        std::string esquema, host, porta;
        if (!PartesCurl(t.Abertos[i], esquema, host, porta)) continue;  // libcurl would send nothing
        if (esquema != "https" || !selonota::SameTextNoCase(host, kHost) || porta != "443") std::abort();
    }
    return 0;
}
