#pragma once
// XML work done on the text itself: the declaration at the start of a text, cutting the text between
// tags, escaping and unescaping. Nothing is parsed here; the cutting routines are plain substring
// searches, for the program's own texts only (outside XML is read from its parsed tree).
//
// Text is UTF-8 throughout. A routine that "encodes to UTF-8" or "decodes from UTF-8" changes nothing
// in valid UTF-8; text that is not valid UTF-8 (an 8-bit document, e.g. ISO-8859-1 or Windows-1252) is
// converted to UTF-8 there, once, taking each byte as the character of the same code.
#include <initializer_list>
#include <string>
#include <string_view>

namespace selonota {

inline constexpr std::string_view kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// ---- Encoding and declaration ----------------------------------------------------------------------

// The length of the XML declaration the text begins with: "<?xml", then version, encoding and standalone
// as the XML grammar writes them, then "?>", at its very first byte. 0 when it begins otherwise: a
// "<?" further on (inside a comment, a processing instruction) is never a declaration.
std::size_t DeclaracaoInicial(std::string_view axml);
// The encoding that declaration names; empty when there is no declaration or it names none.
std::string CodificacaoDeclarada(std::string_view axml);
// True when the text begins with a declaration that names UTF-8 (any letter case, "UTF8" too) or no
// encoding (which is UTF-8).
bool XmlEhUTF8(std::string_view axml);
// True when the text begins with the UTF-8 byte-order mark EF BB BF.
bool XmlEhUTF8BOM(std::string_view axml);
// A text whose declaration names UTF-8 is returned unchanged; one without a declaration (and without a
// UTF-16 byte-order mark) gets kDeclaracaoUTF8 in front. Any other is converted by DocumentoEmUTF8
// (xml/FiscalXmlEntrada.h), which parses it and raises EFiscalXmlException when it cannot.
std::string ConverteXMLtoUTF8(std::string_view axml);
std::string NativeStringToUTF8(std::string_view s);
std::string UTF8ToNativeString(std::string_view s);
std::string DecodeToString(std::string_view s, bool StrIsUTF8);

// The declaration the text begins with (see DeclaracaoInicial); empty when none.
std::string ObtemDeclaracaoXML(std::string_view axml);
// The text without that declaration; unchanged when it begins otherwise.
std::string RemoverDeclaracaoXML(std::string_view axml);
// ADeclaracao + axml when ADeclaracao is a declaration and axml begins with none.
std::string InserirDeclaracaoXMLSeNecessario(std::string_view axml, std::string_view ADeclaracao = kDeclaracaoUTF8);

// ---- Cutting text ----------------------------------------------------------------------------------

// From the first Inicio: the text up to the first following Fim (without the flag), or Inicio through
// Fim (with it). Empty when Inicio does not occur or no Fim follows it.
std::string RetornarConteudoEntre(std::string_view Frase, std::string_view Inicio, std::string_view Fim,
                                  bool IncluiInicioFim = false);

// The content of the first element named Chave: a start tag "<Chave" followed by a blank or ">"
// ("<chNFe2>" is not "<chNFe"), up to the first "</Chave>" after it. MantemChave keeps the start and
// end tags. PermitePrefixo also finds "<ns2:Chave>" when the bare name is absent. AIgnoreCase compares
// names in any letter case. The text is cut from the input as it is; empty when not found.
std::string SeparaDados(std::string_view AString, std::string_view Chave, bool MantemChave = false,
                        bool PermitePrefixo = true, bool AIgnoreCase = true);
// SeparaDados for each name in turn; the first result that is not blank, trimmed.
std::string SeparaDadosArray(std::initializer_list<std::string_view> AArray, std::string_view AString,
                             bool MantemChave = false, bool PermitePrefixo = true, bool AIgnoreCase = true);

// ---- Escaping --------------------------------------------------------------------------------------

// Decode false: & < > " ' become &amp; &lt; &gt; &quot; &#39;. Decode true: those entities, &#45;,
// &apos; and the named Portuguese letters (&aacute; ... &Ccedil;) become their characters. An entity
// is decoded once: "&amp;lt;" gives "&lt;".
std::string ParseText(std::string_view Texto, bool Decode = true, bool IsUTF8 = true);
// Numeric entities (&#65; &#x42;) and 58 named ones (&nbsp; as a plain space, &amp; &lt; &gt; &quot;,
// &cent; &pound; &yen; &euro; &copy; &reg; and the accented vowels and &ccedil;) become their
// characters; anything else is left as it is.
std::string DecodeHTMLEntities(std::string_view S);
// Undoes the text filter of a written value: the first CDATA wrapper is removed; otherwise &amp; &lt;
// &gt; &quot; &#39; and &#xHH..; (bytes in hexadecimal) are decoded. The result is trimmed.
std::string ReverterFiltroTextoXML(std::string_view aTexto);

// The 1-based position of the last occurrence of SubStr in S; 0 when none.
std::size_t PosLast(std::string_view SubStr, std::string_view S);

}  // namespace selonota
