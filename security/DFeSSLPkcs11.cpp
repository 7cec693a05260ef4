/*
 * Loads PKCS#11 modules through libp11, logs in to their tokens, pairs certificates with private
 * keys, and turns module return values into failures a user can read. The token operations start
 * at CarregarModulo, which keeps one TModulo per resolved path, and then hold that module's Uso
 * lock while they work on its slots. Entrar comes before the search for private keys. Module
 * return values travel on the OpenSSL error queue, so UltimoCkr has to read them before anything
 * clears it. Most failures leave as EFiscalDFeException; ErroPkcs11 and ErroFalhaToken return the
 * error instead.
 */
#include "security/DFeSSLPkcs11.h"

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <libp11.h>
#include <openssl/err.h>

#include "security/DFeSSLUtil.h"
#include "security/DFeWinCrypt.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The token's fixed-width fields come padded with blanks; only those go.
std::string Rotulo(const char* campo) { return TrimRight(campo ? campo : "", ' '); }

// Empties the error queue before throwing, so a leftover entry is not taken for the cause of a
// later failure. A caller that wants the module's return value must fetch it with UltimoCkr first.
[[noreturn]] void Falha(TCausa causa, const std::string& frase, const std::string& detalhe = {}, long codigo = 0) {
    ERR_clear_error();
    throw EFiscalDFeException(TErroFiscal{causa, codigo, frase, detalhe});
}

// A loaded module and the slots it showed. Kept for the life of the process: keys handed out point
// into these structures, and unloading a module finalises it for every user in the process (a
// second context on the same module would lose its sessions when the first one goes).
struct TModulo {
    std::string Caminho;  // the resolved path the library was loaded from
    PKCS11_CTX* Ctx = nullptr;
    // The array belongs to libp11. SlotsComToken hands out pointers into it, so it must stay in
    // place as long as the module does.
    PKCS11_SLOT* Slots = nullptr;
    unsigned int NSlots = 0;
    std::mutex Uso;  // login and object enumeration, one caller at a time
};

// Guards the map below, from the lookup to the insertion. Work on one module's tokens is under
// TModulo::Uso instead.
std::mutex gModulosLock;
// Allocated on the heap and never deleted, so no destructor runs at process exit while keys may
// still point into a module.
std::map<std::string, TModulo*>& Modulos() {
    static auto* m = new std::map<std::string, TModulo*>();
    return *m;
}

// Returns the cached module for the path or loads it, lists its slots and caches it. The reference
// stays valid for the rest of the process, because entries are never removed.
TModulo& CarregarModulo(const std::string& caminho) {
    struct stat st {};
    if (caminho.empty() || ::stat(caminho.c_str(), &st) != 0)
        Falha(TCausa::ModuloAusente,
              "Módulo PKCS#11 não encontrado: \"" + caminho +
                  "\". Informe o arquivo .so do fabricante do token (ou o do OpenSC, opensc-pkcs11.so).");
    if (!S_ISREG(st.st_mode)) Falha(TCausa::ModuloAusente, "Módulo PKCS#11 \"" + caminho + "\" não é um arquivo.");
    // Symbolic links are resolved so that two names of one library share a single TModulo instead
    // of loading it twice. If resolution fails, the path as given becomes the key, and free
    // accepts the null pointer.
    char* real = ::realpath(caminho.c_str(), nullptr);
    const std::string chave = real ? real : caminho;
    std::free(real);

    // Held through the load as well: two threads asking for the same new path would otherwise both
    // miss in the map and each create a context.
    std::lock_guard<std::mutex> g(gModulosLock);
    auto& mapa = Modulos();
    if (auto it = mapa.find(chave); it != mapa.end()) return *it->second;

    PKCS11_CTX* ctx = PKCS11_CTX_new();
    if (!ctx) Falha(TCausa::Interno, "Sem memória para carregar o módulo PKCS#11.");
    // After a failed load there is nothing to unload, so only the context is freed. Once the load
    // succeeds, as in the slot failure further down, it must be unloaded first and then freed.
    if (PKCS11_CTX_load(ctx, chave.c_str()) != 0) {
        PKCS11_CTX_free(ctx);
        Falha(TCausa::ModuloAusente,
              "\"" + caminho +
                  "\" não é um módulo PKCS#11 que possa ser carregado (biblioteca inválida ou de "
                  "outra arquitetura).");
    }
    auto* m = new TModulo;
    m->Caminho = chave;
    m->Ctx = ctx;
    if (PKCS11_enumerate_slots(ctx, &m->Slots, &m->NSlots) != 0) {
        PKCS11_CTX_unload(ctx);
        PKCS11_CTX_free(ctx);
        delete m;
        Falha(TCausa::Pkcs11, "O módulo PKCS#11 \"" + caminho + "\" não listou as leitoras/tokens.",
              "PKCS11_enumerate_slots");
    }
    // Stored only after the slots were listed, so a failed attempt leaves no entry and the next
    // call tries again from the start.
    mapa[chave] = m;
    return *m;
}

// Leaves out empty readers and tokens not yet initialised. The pointers lead into m.Slots and are
// not the caller's to free; the result may be empty.
std::vector<PKCS11_SLOT*> SlotsComToken(TModulo& m) {
    std::vector<PKCS11_SLOT*> r;
    for (unsigned int i = 0; i < m.NSlots; ++i)
        if (m.Slots[i].token && m.Slots[i].token->initialized) r.push_back(&m.Slots[i]);
    return r;
}

// The return value of the module's last failed call, when libp11 put it on the error queue (which
// this empties).
unsigned long UltimoCkr() {
    // libp11 files module return values under a library number of its own. Entries come out oldest
    // first, so each match overwrites the previous one and the newest remains; 0 means there was
    // none.
    const int lib = ERR_get_CKR_code();
    unsigned long ultimo = 0, e;
    while ((e = ERR_get_error()) != 0)
        if (ERR_GET_LIB(e) == lib) ultimo = ERR_GET_REASON(e);
    return ultimo;
}

// Fresh token flags straight from the module (libp11 keeps those read at enumeration): the same
// loaded library, reached by its name without loading it again.
bool InfoToken(const TModulo& m, PKCS11_SLOT* slot, CK_TOKEN_INFO& info) {
    // RTLD_NOLOAD succeeds only if the library is already in the process, which is why Caminho
    // keeps the exact path used for loading. The dlclose below drops just the reference taken
    // here.
    void* h = ::dlopen(m.Caminho.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    bool ok = false;
    auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(h, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    // The call works on a module libp11 has already initialised. The contents of info count only
    // when this returns true.
    if (getList && getList(&f) == CKR_OK && f && f->C_GetTokenInfo)
        ok = f->C_GetTokenInfo(PKCS11_get_slotid_from_slot(slot), &info) == CKR_OK;
    ::dlclose(h);
    return ok;
}

std::string NomeToken(PKCS11_SLOT* slot) { return Rotulo(slot->token->label); }

// Values outside the list give plain "CKR"; the number TextoCkr adds still tells them apart.
const char* NomeCkr(unsigned long ckr) {
    switch (ckr) {
        case CKR_HOST_MEMORY:
            return "CKR_HOST_MEMORY";
        case CKR_GENERAL_ERROR:
            return "CKR_GENERAL_ERROR";
        case CKR_FUNCTION_FAILED:
            return "CKR_FUNCTION_FAILED";
        case CKR_DEVICE_ERROR:
            return "CKR_DEVICE_ERROR";
        case CKR_DEVICE_MEMORY:
            return "CKR_DEVICE_MEMORY";
        case CKR_DEVICE_REMOVED:
            return "CKR_DEVICE_REMOVED";
        case CKR_FUNCTION_NOT_SUPPORTED:
            return "CKR_FUNCTION_NOT_SUPPORTED";
        case CKR_KEY_HANDLE_INVALID:
            return "CKR_KEY_HANDLE_INVALID";
        case CKR_MECHANISM_INVALID:
            return "CKR_MECHANISM_INVALID";
        case CKR_PIN_INCORRECT:
            return "CKR_PIN_INCORRECT";
        case CKR_PIN_INVALID:
            return "CKR_PIN_INVALID";
        case CKR_PIN_LEN_RANGE:
            return "CKR_PIN_LEN_RANGE";
        case CKR_PIN_EXPIRED:
            return "CKR_PIN_EXPIRED";
        case CKR_PIN_LOCKED:
            return "CKR_PIN_LOCKED";
        case CKR_SESSION_CLOSED:
            return "CKR_SESSION_CLOSED";
        case CKR_SESSION_HANDLE_INVALID:
            return "CKR_SESSION_HANDLE_INVALID";
        case CKR_TOKEN_NOT_PRESENT:
            return "CKR_TOKEN_NOT_PRESENT";
        case CKR_TOKEN_NOT_RECOGNIZED:
            return "CKR_TOKEN_NOT_RECOGNIZED";
        case CKR_USER_NOT_LOGGED_IN:
            return "CKR_USER_NOT_LOGGED_IN";
        case CKR_USER_PIN_NOT_INITIALIZED:
            return "CKR_USER_PIN_NOT_INITIALIZED";
        case CKR_CRYPTOKI_NOT_INITIALIZED:
            return "CKR_CRYPTOKI_NOT_INITIALIZED";
        default:
            return "CKR";
    }
}

// The module's return value as it is written down: its name and its number.
std::string TextoCkr(unsigned long ckr) {
    // Room enough for a 64-bit value: "0x", 16 digits and the terminator take 19 bytes.
    // CKR_PIN_INCORRECT comes out as "CKR_PIN_INCORRECT (0xA0)".
    char codigo[24];
    std::snprintf(codigo, sizeof codigo, "0x%lX", ckr);
    return std::string(NomeCkr(ckr)) + " (" + codigo + ")";
}

// A return value of the module as the user's failure, naming the token; the value itself goes as the
// technical part.
TErroFiscal ErroToken(unsigned long ckr, const std::string& nome) {
    TErroFiscal e;
    e.Codigo = static_cast<long>(ckr);
    e.Detalhe = TextoCkr(ckr);
    switch (ckr) {
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
            e.Causa = TCausa::TokenRemovido;
            e.Frase = "O token \"" + nome +
                      "\" foi removido ou desconectado durante o uso: conecte-o de novo e repita a operação.";
            break;
        // All three share one cause, which Entrar tests to decide whether to add the warning about
        // remaining attempts.
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            e.Causa = TCausa::PinIncorreto;
            e.Frase = "PIN do token \"" + nome + "\" incorreto. Confira o PIN e tente de novo.";
            break;
        case CKR_PIN_LOCKED:
            e.Causa = TCausa::PinBloqueado;
            e.Frase =
                "O PIN do token \"" + nome + "\" está bloqueado: desbloqueie-o com o PUK no programa do fabricante.";
            break;
        case CKR_PIN_EXPIRED:
            e.Causa = TCausa::PinExpirado;
            e.Frase =
                "O PIN do token \"" + nome + "\" expirou: troque-o no programa do fabricante e repita a operação.";
            break;
        case CKR_USER_NOT_LOGGED_IN:
            e.Causa = TCausa::Pkcs11;
            e.Frase = "O token \"" + nome + "\" encerrou o acesso (PIN): repita a operação.";
            break;
        case CKR_TOKEN_NOT_RECOGNIZED:
            e.Causa = TCausa::SemToken;
            e.Frase = "O token \"" + nome +
                      "\" não foi reconhecido pelo módulo PKCS#11: confira se o módulo é o do "
                      "fabricante do token.";
            break;
        // Frase stays empty here, and callers rely on that: Entrar and AbrirCertificadoPkcs11 test
        // for it and put in a sentence that fits what they were doing.
        default:
            e.Causa = TCausa::Pkcs11;
            break;
    }
    return e;
}

// Logs in as the normal user, or throws. The cases that need no login, a PIN known to be locked
// and an empty PIN are settled before the token is sent anything, so none of them uses up an
// attempt.
void Entrar(TModulo& m, PKCS11_SLOT* slot, const std::string& pin) {
    PKCS11_TOKEN* token = slot->token;
    const std::string nome = NomeToken(slot);
    int logado = 0;
    // The 0 here and in PKCS11_login selects the user rather than the security officer. Returning
    // early lets a second certificate be opened on a token that is already logged in.
    if (PKCS11_is_logged_in(slot, 0, &logado) == 0 && logado) return;
    if (!token->loginRequired) return;
    if (token->userPinLocked) Falha(TCausa::PinBloqueado, ErroToken(CKR_PIN_LOCKED, nome).Frase, "CKF_USER_PIN_LOCKED");
    if (pin.empty())
        Falha(TCausa::PinAusente,
              "PIN do token \"" + nome + "\" não informado: defina a variável SELONOTA_PIN ou digite-o quando pedido.");
    // Old entries go first, so that UltimoCkr below can only find what this login left.
    ERR_clear_error();
    if (PKCS11_login(slot, 0, pin.c_str()) == 0) {
        ERR_clear_error();
        return;
    }
    const unsigned long ckr = UltimoCkr();
    CK_TOKEN_INFO info{};
    const bool temInfo = InfoToken(m, slot, info);
    // The fresh lock flag outranks the return value: if the module answers CKR_PIN_INCORRECT to
    // the attempt that locked the PIN, the user is told it is locked, not to try again.
    TErroFiscal erro = ErroToken(temInfo && (info.flags & CKF_USER_PIN_LOCKED) ? CKR_PIN_LOCKED : ckr, nome);
    if (erro.Causa == TCausa::PinIncorreto) {
        // The last-try flag is tested first because a token may set both flags, and it is the
        // stronger warning.
        if (temInfo && (info.flags & CKF_USER_PIN_FINAL_TRY))
            erro.Frase += " Resta só uma tentativa antes de o token bloquear o PIN.";
        else if (temInfo && (info.flags & CKF_USER_PIN_COUNT_LOW))
            erro.Frase += " O token avisa que restam poucas tentativas antes de bloquear o PIN.";
    }
    // Reached for return values with no sentence in ErroToken, including 0 when the queue held
    // none.
    if (erro.Frase.empty())
        erro.Frase = "O token \"" + nome +
                     "\" recusou o PIN: repita a operação; se persistir, "
                     "confira o token no programa do fabricante.";
    ERR_clear_error();
    throw EFiscalDFeException(std::move(erro));
}

std::string IdHexa(const unsigned char* id, std::size_t n) {
    return ParaHexa(std::string_view(reinterpret_cast<const char*>(id), n));
}

// Two empty ids count as equal, and the length test keeps memcmp away from pointers that may be
// null.
bool MesmoId(const PKCS11_CERT& c, const PKCS11_KEY& k) {
    return c.id_len == k.id_len && (c.id_len == 0 || std::memcmp(c.id, k.id, c.id_len) == 0);
}

// Takes copies because it lowers them in place. Only A to Z change, whatever the locale, which is
// enough for hex digits.
bool IguaisSemCaixa(std::string a, std::string b) {
    for (auto* s : {&a, &b})
        for (char& ch : *s)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return a == b;
}

// The certificate and its private key on a logged-in token, matched by CKA_ID; `chave` narrows it.
bool ProcurarPar(PKCS11_SLOT* slot, const std::string& chave, PKCS11_CERT*& cert, PKCS11_KEY*& key) {
    // libp11 owns both arrays, so they are not freed here and the returned cert and key point into
    // them. On false, the output arguments are left untouched.
    PKCS11_CERT* certs = nullptr;
    unsigned int nc = 0;
    PKCS11_KEY* keys = nullptr;
    unsigned int nk = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &nc) != 0) return false;
    if (PKCS11_enumerate_keys(slot->token, &keys, &nk) != 0) return false;
    for (unsigned int i = 0; i < nc; ++i) {
        if (!certs[i].x509) continue;
        for (unsigned int j = 0; j < nk; ++j) {
            if (!keys[j].isPrivate || !MesmoId(certs[i], keys[j])) continue;
            // The id matches in either case, so "01af" finds the bytes 01 AF, while labels must
            // match exactly once trailing blanks are gone. With several matches, the first
            // certificate in the token's order wins.
            if (!chave.empty() && !IguaisSemCaixa(chave, IdHexa(certs[i].id, certs[i].id_len)) &&
                chave != Rotulo(certs[i].label) && chave != Rotulo(keys[j].label))
                continue;
            cert = &certs[i];
            key = &keys[j];
            return true;
        }
    }
    return false;
}

}  // namespace

TCertificadoHandle AbrirCertificadoPkcs11(const TOpcoesPkcs11& opcoes, const std::string& pin) {
    TModulo& m = CarregarModulo(opcoes.Modulo);
    // Held to the end, because login state and the object arrays belong to the slot and are shared
    // by every caller of this module.
    std::lock_guard<std::mutex> g(m.Uso);

    std::vector<PKCS11_SLOT*> slots = SlotsComToken(m);
    if (slots.empty())
        Falha(TCausa::SemToken, "Nenhum token encontrado pelo módulo PKCS#11 \"" + opcoes.Modulo +
                                    "\": confira se o token ou cartão está conectado.");
    // Labels need not be unique, so all tokens with this name are kept, in slot order. If none has
    // it, the message lists the names that were seen.
    if (!opcoes.Token.empty()) {
        std::vector<PKCS11_SLOT*> comNome;
        for (PKCS11_SLOT* s : slots)
            if (NomeToken(s) == opcoes.Token) comNome.push_back(s);
        if (comNome.empty()) {
            std::string vistos;
            for (PKCS11_SLOT* s : slots) vistos += (vistos.empty() ? "\"" : ", \"") + NomeToken(s) + "\"";
            Falha(TCausa::SemToken, "Token \"" + opcoes.Token +
                                        "\" não encontrado pelo módulo PKCS#11 (tokens conectados: " + vistos + ").");
        }
        slots = comNome;
    }

    for (PKCS11_SLOT* slot : slots) {
        // Only a token that shows a certificate is asked for the PIN: a wrong PIN spent on a token
        // with nothing to offer would bring it closer to locking for no gain.
        PKCS11_CERT* certs = nullptr;
        unsigned int nc = 0;
        if (opcoes.Token.empty() && (PKCS11_enumerate_certs(slot->token, &certs, &nc) != 0 || nc == 0)) continue;
        // A refused login throws out of the loop, so the same PIN is not then tried on the
        // remaining tokens.
        Entrar(m, slot, pin);
        PKCS11_CERT* cert = nullptr;
        PKCS11_KEY* key = nullptr;
        if (!ProcurarPar(slot, opcoes.Chave, cert, key)) {
            // With a token named by the caller the search stops here; otherwise the next token
            // gets its turn.
            if (!opcoes.Token.empty())
                Falha(TCausa::CertificadoSemChave,
                      "Nenhum certificado com chave privada no token \"" + NomeToken(slot) + "\"" +
                          (opcoes.Chave.empty() ? "" : " com o id ou rótulo \"" + opcoes.Chave + "\"") + ".");
            continue;
        }
        EVP_PKEY* pkey = PKCS11_get_private_key(key);
        if (!pkey) {
            // The return value is read before the queue is cleared two lines down; the other order
            // would lose the cause.
            TErroFiscal erro = ErroToken(UltimoCkr(), NomeToken(slot));
            if (erro.Frase.empty()) erro.Frase = "O token \"" + NomeToken(slot) + "\" não entregou a chave privada.";
            ERR_clear_error();
            throw EFiscalDFeException(std::move(erro));
        }
        // Our own reference: whether libp11 handed a new one or its cached one, it stays valid.
        EVP_PKEY_up_ref(pkey);
        // The X509 belongs to libp11's certificate array. The extra reference is the one the
        // handle gives up, so the array's own stays good.
        X509_up_ref(cert->x509);
        TCertificadoHandle h;
        h.certificado = std::shared_ptr<X509>(cert->x509, X509Deleter());
        h.chavePrivada = std::shared_ptr<EVP_PKEY>(pkey, EvpPkeyDeleter());
        // An empty stack, not a null pointer: no chain is read from the token.
        h.cadeia = std::shared_ptr<STACK_OF(X509)>(sk_X509_new_null(), X509StackDeleter());
        h.chaveEmToken = true;
        ERR_clear_error();
        return h;
    }
    Falha(TCausa::CertificadoSemChave,
          "Nenhum certificado com chave privada encontrado nos tokens do módulo PKCS#11 \"" + opcoes.Modulo + "\"" +
              (opcoes.Chave.empty() ? "" : " com o id ou rótulo \"" + opcoes.Chave + "\"") + ".");
}

void CarregarModuloPkcs11(const std::string& modulo) { CarregarModulo(modulo); }

std::vector<TTokenPkcs11> ListarTokensPkcs11(const std::string& modulo, const std::string& pin) {
    TModulo& m = CarregarModulo(modulo);
    std::lock_guard<std::mutex> g(m.Uso);
    std::vector<TTokenPkcs11> r;
    for (PKCS11_SLOT* slot : SlotsComToken(m)) {
        TTokenPkcs11 t;
        t.Rotulo = NomeToken(slot);
        t.Fabricante = Rotulo(slot->token->manufacturer);
        t.Modelo = Rotulo(slot->token->model);
        t.Serie = Rotulo(slot->token->serialnr);
        t.PinBloqueado = slot->token->userPinLocked;
        PKCS11_CERT* certs = nullptr;
        unsigned int nc = 0;
        // A token whose certificates cannot be read is still listed, just without any.
        if (PKCS11_enumerate_certs(slot->token, &certs, &nc) != 0) nc = 0;
        PKCS11_KEY* keys = nullptr;
        unsigned int nk = 0;
        // Without certificates there is nothing to match a key to, so the PIN is not sent to that
        // token.
        const bool olharChaves = !pin.empty() && nc > 0;
        if (olharChaves) {
            Entrar(m, slot, pin);
            if (PKCS11_enumerate_keys(slot->token, &keys, &nk) != 0) nk = 0;
        }
        for (unsigned int i = 0; i < nc; ++i) {
            if (!certs[i].x509) continue;
            TCertificadoNoToken c;
            c.Id = IdHexa(certs[i].id, certs[i].id_len);
            c.Rotulo = Rotulo(certs[i].label);
            PreencherDadosCertificado(certs[i].x509, c.Dados);
            if (olharChaves) {
                c.TemChave = 0;
                for (unsigned int j = 0; j < nk; ++j)
                    if (keys[j].isPrivate && MesmoId(certs[i], keys[j])) c.TemChave = 1;
            }
            t.Certificados.push_back(std::move(c));
        }
        r.push_back(std::move(t));
    }
    // Enumeration failures tolerated above may have left entries, which a later UltimoCkr would
    // report as its own.
    ERR_clear_error();
    return r;
}

TErroFiscal ErroPkcs11(unsigned long ckr, const std::string& token) { return ErroToken(ckr, token); }

TErroFiscal ErroFalhaToken() {
    const unsigned long ckr = UltimoCkr();
    // No entry from the module: Frase stays empty and the code is 0, leaving only the technical
    // part.
    if (ckr == 0) return TErroFiscal{TCausa::Pkcs11, 0, {}, "o token não informou o motivo"};
    return ErroToken(ckr, "A3");
}

std::vector<std::string> ModulosPkcs11Conhecidos() {
    static const char* const kCaminhos[] = {
        "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",
        "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so",
        "/usr/lib/opensc-pkcs11.so",
        "/usr/lib/libeToken.so",           // SafeNet eToken
        "/usr/lib/libaetpkss.so",          // SafeNet Authentication Client
        "/usr/lib/libwdpkcs_SafeSign.so",  // SafeSign / GD Burti
        "/usr/lib/watchdata/lib/libwdpkcs.so",
        "/usr/lib/x86_64-linux-gnu/libp11-kit.so.0",
        "/usr/lib/softhsm/libsofthsm2.so",
    };
    // Paths that do not exist are returned too, after the others, and each group keeps the table's
    // order. If only libsofthsm2.so is installed, it comes first and the other eight follow.
    std::vector<std::string> existentes, outros;
    for (const char* c : kCaminhos) {
        struct stat st {};
        (::stat(c, &st) == 0 && S_ISREG(st.st_mode) ? existentes : outros).push_back(c);
    }
    existentes.insert(existentes.end(), outros.begin(), outros.end());
    return existentes;
}

}  // namespace selonota
