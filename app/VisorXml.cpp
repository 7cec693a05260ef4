/*
 * Shows XML in one of two ways, chosen once when the widget is constructed. With the browser,
 * Navigate reads the file, HtmlArvoreXml has it parsed into a tree of TNo and drawn as HTML, and
 * the page reaches the web view through a temporary file. Without it, Indentado re-indents the
 * text and TRealceXml colours it inside a plain text edit. The constructor sets either FNavegador
 * or FTexto and leaves the other null, and Navigate picks its path by testing FNavegador. Both
 * paths show the raw text when the parser reports an error.
 */
#include "app/VisorXml.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <unistd.h>
#include <vector>

#ifdef SELONOTA_HAVE_WEBENGINE
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace selonota {

namespace {

// Colours markup the way browsers' XML viewers do: tags, attribute names, values, comments.
class TRealceXml : public QSyntaxHighlighter {
public:
    explicit TRealceXml(QTextDocument* doc) : QSyntaxHighlighter(doc) {
        // These are the colours of the classes t, a, v and k in kCabecalho; change both places
        // together to keep the two views alike.
        FTag.setForeground(QColor(0x88, 0x12, 0x80));
        FAtributo.setForeground(QColor(0x99, 0x45, 0x00));
        FValor.setForeground(QColor(0x1A, 0x1A, 0xA6));
        FComentario.setForeground(QColor(0x23, 0x6E, 0x25));
    }

protected:
    // A later setFormat overwrites an earlier one, so the order of the passes matters. In b="x=1"
    // the attribute pattern also matches x, and the value pass then recolours the whole quoted
    // part. Comments go last, so markup inside a comment takes the comment colour.
    void highlightBlock(const QString& text) override {
        static const QRegularExpression tag(QStringLiteral(R"(</?[\w:.-]+|/?>|<\?[\w:.-]+|\?>)"));
        static const QRegularExpression atributo(QStringLiteral(R"(([\w:.-]+)\s*=)"));
        static const QRegularExpression valor(QStringLiteral(R"("[^"]*"|'[^']*')"));
        Aplicar(text, tag, FTag);
        // Group 1 is the name alone, so the equals sign keeps the default colour.
        Aplicar(text, atributo, FAtributo, 1);
        Aplicar(text, valor, FValor);
        // Comments may span lines: block state 1 means "inside a comment".
        qsizetype inicio = previousBlockState() == 1 ? 0 : text.indexOf(QStringLiteral("<!--"));
        // Cleared before the loop and set again only if a comment stays open at the end of this
        // line. Qt colours the next line again when this state changes, which carries an edit
        // through a long comment.
        setCurrentBlockState(0);
        while (inicio >= 0) {
            const qsizetype fim = text.indexOf(QStringLiteral("-->"), inicio);
            qsizetype tamanho;
            if (fim < 0) {
                setCurrentBlockState(1);
                tamanho = text.size() - inicio;
            } else {
                // The 3 is the length of the closing mark. In a<!--b-->c the comment starts at 1
                // and the mark at 6, giving a length of 8 that ends just before c.
                tamanho = fim - inicio + 3;
            }
            setFormat(static_cast<int>(inicio), static_cast<int>(tamanho), FComentario);
            // After an unclosed comment this search starts at the end of the line, finds nothing
            // and ends the loop.
            inicio = text.indexOf(QStringLiteral("<!--"), inicio + tamanho);
        }
    }

private:
    void Aplicar(const QString& text, const QRegularExpression& re, const QTextCharFormat& f, int grupo = 0) {
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart(grupo)), static_cast<int>(m.capturedLength(grupo)), f);
        }
    }

    QTextCharFormat FTag, FAtributo, FValor, FComentario;
};

// An indented copy for reading (the file itself is not touched); the text as it is when it is not
// well-formed XML.
QString Indentado(const QByteArray& bytes) {
    QXmlStreamReader leitor(bytes);
    QString saida;
    QXmlStreamWriter escritor(&saida);
    escritor.setAutoFormatting(true);
    escritor.setAutoFormattingIndent(2);
    while (!leitor.atEnd()) {
        leitor.readNext();
        // Drops the source's own indentation, because the writer adds its line breaks and spaces
        // itself; keeping both would mix the two layouts.
        if (leitor.isCharacters() && leitor.isWhitespace()) continue;
        if (leitor.isStartDocument()) {
            escritor.writeStartDocument(leitor.documentVersion().toString());
            continue;
        }
        // Names are written as they stand, so prefixes and default namespaces read as in the file.
        switch (leitor.tokenType()) {
            case QXmlStreamReader::StartElement:
                escritor.writeStartElement(leitor.qualifiedName().toString());
                // The reader reports namespace declarations apart from the ordinary attributes, so
                // without this loop the xmlns entries would vanish from the copy.
                for (const auto& ns : leitor.namespaceDeclarations())
                    escritor.writeAttribute(ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                                  : QStringLiteral("xmlns:") + ns.prefix().toString(),
                                            ns.namespaceUri().toString());
                for (const auto& a : leitor.attributes())
                    escritor.writeAttribute(a.qualifiedName().toString(), a.value().toString());
                break;
            case QXmlStreamReader::EndElement:
                escritor.writeEndElement();
                break;
            case QXmlStreamReader::Characters:
                escritor.writeCharacters(leitor.text().toString());
                break;
            case QXmlStreamReader::Comment:
                escritor.writeComment(leitor.text().toString());
                break;
            case QXmlStreamReader::ProcessingInstruction:
                escritor.writeProcessingInstruction(leitor.processingInstructionTarget().toString(),
                                                    leitor.processingInstructionData().toString());
                break;
            default:
                break;
        }
    }
    // An error also ends the loop above, with the output cut off at that point. The partial copy
    // is discarded so that the reader sees the full text, decoded as UTF-8.
    if (leitor.hasError()) return QString::fromUtf8(bytes);
    return saida;
}

// ---------------------------------------------------------------------------------------------
// The tree page.

// Text from the document, safe in element content and in double- or single-quoted attributes.
QString Esc(QStringView s) {
    QString r;
    // The extra eighth is room for some entities, not a limit; the string still grows if more are
    // needed.
    r.reserve(s.size() + s.size() / 8);
    for (QChar c : s) {
        switch (c.unicode()) {
            case '&':
                r += QLatin1String("&amp;");
                break;
            case '<':
                r += QLatin1String("&lt;");
                break;
            case '>':
                r += QLatin1String("&gt;");
                break;
            case '"':
                r += QLatin1String("&quot;");
                break;
            case '\'':
                r += QLatin1String("&#39;");
                break;
            default:
                r += c;
        }
    }
    return r;
}

// One node of the parsed document, owning its children by value. Tipo decides which fields count:
// text and comments use Texto, an instruction uses Nome and Texto, an element uses Nome, Atributos
// and Filhos. LerArvore fills some nodes with positional brace lists, so the order of the fields
// must not change.
struct TNo {
    enum TTipo { kElemento, kTexto, kComentario, kInstrucao } Tipo = kElemento;
    QString Nome;  // element's qualified name, or a processing instruction's target
    std::vector<std::pair<QString, QString>> Atributos;
    QString Texto;
    std::vector<TNo> Filhos;
};

// Deeper documents are not NF-e and would only make the page (and its folding) unusable.
constexpr size_t kProfundidadeMaxima = 200;

// Builds the tree without recursion and returns false on malformed input or too much nesting. In
// either case raiz may already hold part of the tree, so the caller must not draw it.
bool LerArvore(const QByteArray& bytes, QString& declaracao, std::vector<TNo>& raiz) {
    QXmlStreamReader leitor(bytes);
    // The top of the stack is the list that receives the next node: raiz at first, then the Filhos
    // of the innermost open element. The pointers stay valid because only the top list grows; a
    // list that holds an open element gains no sibling until that element closes and its pointer
    // is popped.
    std::vector<std::vector<TNo>*> pilha{&raiz};
    auto adicionar = [&](TNo no) { pilha.back()->push_back(std::move(no)); };
    while (!leitor.atEnd()) {
        leitor.readNext();
        switch (leitor.tokenType()) {
            case QXmlStreamReader::StartDocument:
                declaracao = QStringLiteral("version=\"%1\"").arg(leitor.documentVersion().toString());
                if (!leitor.documentEncoding().isEmpty())
                    declaracao += QStringLiteral(" encoding=\"%1\"").arg(leitor.documentEncoding().toString());
                // A standalone value of "no" reads the same as an absent one here, so neither is
                // shown.
                if (leitor.isStandaloneDocument()) declaracao += QStringLiteral(" standalone=\"yes\"");
                break;
            case QXmlStreamReader::StartElement: {
                // The stack holds raiz plus one entry per open element, so its size equals the
                // depth of the element about to open: level 200 passes and level 201 is refused.
                // This also bounds the recursion in Desenhar.
                if (pilha.size() > kProfundidadeMaxima) return false;
                TNo no;
                no.Nome = leitor.qualifiedName().toString();
                for (const auto& ns : leitor.namespaceDeclarations())
                    no.Atributos.emplace_back(ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                                    : QStringLiteral("xmlns:") + ns.prefix().toString(),
                                              ns.namespaceUri().toString());
                for (const auto& a : leitor.attributes())
                    no.Atributos.emplace_back(a.qualifiedName().toString(), a.value().toString());
                pilha.back()->push_back(std::move(no));
                // The address is taken after the move, from the node now stored in the list; the
                // local one is gone at the end of this case.
                pilha.push_back(&pilha.back()->back().Filhos);
                break;
            }
            case QXmlStreamReader::EndElement:
                // The reader reports an end tag without a matching start as an error, not as this
                // token, so the entry for raiz is never popped.
                pilha.pop_back();
                break;
            case QXmlStreamReader::Characters: {
                if (leitor.isWhitespace()) break;
                auto& irmaos = *pilha.back();
                // The parser may deliver one stretch of text in pieces, for example around a CDATA
                // section. Joining a<![CDATA[b]]> into the single node "ab" lets Desenhar keep the
                // element on one line.
                if (!irmaos.empty() && irmaos.back().Tipo == TNo::kTexto)
                    irmaos.back().Texto += leitor.text();
                else
                    adicionar({TNo::kTexto, {}, {}, leitor.text().toString(), {}});
                break;
            }
            case QXmlStreamReader::Comment:
                adicionar({TNo::kComentario, {}, {}, leitor.text().toString(), {}});
                break;
            case QXmlStreamReader::ProcessingInstruction:
                adicionar({TNo::kInstrucao,
                           leitor.processingInstructionTarget().toString(),
                           {},
                           leitor.processingInstructionData().toString(),
                           {}});
                break;
            default:
                break;  // the document type declaration is not part of the tree
        }
    }
    return !leitor.hasError();
}

// The text goes into the page unescaped, so callers pass markup characters already written as
// entities. Anything taken from the document must go through Esc instead.
QString Marca(const char* texto) { return QStringLiteral("<span class=\"m\">%1</span>").arg(QLatin1String(texto)); }

QString Abertura(const TNo& no, bool vazio) {
    QString r = Marca("&lt;") + QStringLiteral("<span class=\"t\">") + Esc(no.Nome) + QStringLiteral("</span>");
    for (const auto& [nome, valor] : no.Atributos)
        r += QStringLiteral(" <span class=\"a\">") + Esc(nome) + QStringLiteral("</span>") + Marca("=&quot;") +
             QStringLiteral("<span class=\"v\">") + Esc(valor) + QStringLiteral("</span>") + Marca("&quot;");
    return r + Marca(vazio ? "/&gt;" : "&gt;");
}

QString Fechamento(const TNo& no) {
    return Marca("&lt;/") + QStringLiteral("<span class=\"t\">") + Esc(no.Nome) + QStringLiteral("</span>") +
           Marca("&gt;");
}

// Appends one node and, by recursion, everything below it. Elements take three shapes: a single
// empty tag, a single line around plain text, or a foldable block.
void Desenhar(const TNo& no, QString& html) {
    switch (no.Tipo) {
        case TNo::kTexto:
            html += QStringLiteral("<div class=\"x\">") + Esc(no.Texto) + QStringLiteral("</div>");
            return;
        case TNo::kComentario:
            html += QStringLiteral("<div class=\"k\">&lt;!--") + Esc(no.Texto) + QStringLiteral("--&gt;</div>");
            return;
        case TNo::kInstrucao:
            html += QStringLiteral("<div class=\"p\">&lt;?") + Esc(no.Nome) +
                    (no.Texto.isEmpty() ? QString() : u' ' + Esc(no.Texto)) + QStringLiteral("?&gt;</div>");
            return;
        case TNo::kElemento:
            break;
    }
    // An element written as a start and end tag with nothing between them, or with only
    // whitespace, also lands here and is shown in the short form.
    if (no.Filhos.empty()) {
        html += QStringLiteral("<div class=\"e\">") + Abertura(no, true) + QStringLiteral("</div>");
        return;
    }
    // Keeps leaves such as <cUF>35</cUF> on one line with nothing to fold. A comment beside the
    // text makes two children and leads to the block below.
    if (no.Filhos.size() == 1 && no.Filhos.front().Tipo == TNo::kTexto) {
        html += QStringLiteral("<div class=\"e\">") + Abertura(no, false) + QStringLiteral("<span class=\"x\">") +
                Esc(no.Filhos.front().Texto) + QStringLiteral("</span>") + Fechamento(no) + QStringLiteral("</div>");
        return;
    }
    // Blocks start unfolded. The attribute is given a value because a bare one would not be
    // well-formed XML. The closing tag sits inside the block, so folding hides it along with the
    // children.
    html += QStringLiteral("<details open=\"open\"><summary>") + Abertura(no, false) +
            QStringLiteral("</summary><div class=\"c\">");
    for (const TNo& filho : no.Filhos) Desenhar(filho, html);
    html += QStringLiteral("</div><div class=\"f\">") + Fechamento(no) + QStringLiteral("</div></details>");
}

// Leaves body and html open, so whoever uses it must append the closing tags. The class names
// match those written by Marca, Abertura and Desenhar. The margin applies to div.x and not to .x,
// since leaf text uses the same class in an inline span.
const char* const kCabecalho =
    "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"/>"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\"/>"
    "<title>XML</title><style>"
    "body{font:13px 'Courier New',monospace;background:#FFFBF0;color:#000;margin:6px 8px}"
    ".c{margin-left:1.4em;border-left:1px dotted #ccc;padding-left:.4em}"
    ".e,div.x,.k,.p,.f{margin-left:1.1em;white-space:pre-wrap;word-break:break-all}"
    ".c>.e,.c>div.x,.c>.k,.c>.p,.c>details{margin-left:0}"
    "summary{cursor:pointer;white-space:pre-wrap;word-break:break-all}"
    ".m,.t{color:#881280}.a{color:#994500}.v{color:#1A1AA6}.k{color:#236E25}.p{color:#6A6A6A}"
    ".x{color:#000}.aviso{font-family:sans-serif;color:#8B0000;margin-bottom:6px}"
    "pre{white-space:pre-wrap;word-break:break-all;margin:0}"
    "</style></head><body>";

}  // namespace

QString HtmlArvoreXml(const QByteArray& xml) {
    QString html = QLatin1String(kCabecalho);
    QString declaracao;
    std::vector<TNo> raiz;
    if (LerArvore(xml, declaracao, raiz)) {
        if (!declaracao.isEmpty())
            html += QStringLiteral("<div class=\"p\">&lt;?xml ") + Esc(declaracao) + QStringLiteral("?&gt;</div>");
        // There can be several top-level nodes, as comments and instructions may stand before or
        // after the root element.
        for (const TNo& no : raiz) Desenhar(no, html);
    } else {
        html += QStringLiteral(
                    "<div class=\"aviso\">O conteúdo não é um XML bem formado; mostrado como texto.</div><pre>") +
                Esc(QString::fromUtf8(xml)) + QStringLiteral("</pre>");
    }
    return html + QStringLiteral("</body></html>\n");
}

bool TVisorXml::NavegadorDisponivel() {
#ifdef SELONOTA_HAVE_WEBENGINE
    if (qEnvironmentVariable("SELONOTA_VISOR_XML").compare(QStringLiteral("texto"), Qt::CaseInsensitive) == 0)
        return false;
    if (geteuid() == 0) {
        const bool semSandbox =
            qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
            qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox"));
        if (!semSandbox) return false;
    }
    return true;
#else
    return false;
#endif
}

// Child widgets get this widget as parent, which deletes them. In browser mode the constructor
// returns early and Texto() stays null, so callers have to check which view exists.
TVisorXml::TVisorXml(QWidget* parent) : QWidget(parent), FUrl(QStringLiteral("about:blank")) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
#ifdef SELONOTA_HAVE_WEBENGINE
    if (NavegadorDisponivel()) {
        auto* view = new QWebEngineView(this);
        view->setObjectName(QStringLiteral("wbXmlProtocoladoNavegador"));
        // The documents come from outside: no scripts, and a local page reaches no other file or host.
        QWebEngineSettings* s = view->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        FNavegador = view;
        layout->addWidget(view);
        view->setUrl(FUrl);
        return;
    }
#endif
    FTexto = new QPlainTextEdit(this);
    FTexto->setObjectName(QStringLiteral("wbXmlProtocoladoTexto"));
    FTexto->setReadOnly(true);
    FTexto->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    FTexto->setFont(mono);
    // No pointer is kept: the document owns the highlighter, which recolours by itself whenever
    // the text changes.
    new TRealceXml(FTexto->document());
    layout->addWidget(FTexto);
}

// Defined here because the header only declares QTemporaryDir, and deleting it through the
// unique_ptr needs the complete type.
TVisorXml::~TVisorXml() = default;

void TVisorXml::Navigate(const QUrl& url) {
    // Url() therefore returns the address the caller asked for, even when the browser really loads
    // the generated page.
    FUrl = url;
    QByteArray bytes;
    QString falha;
    if (url.isLocalFile()) {
        QFile f(url.toLocalFile());
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
        else
            falha = QStringLiteral("Não foi possível abrir: %1").arg(url.toLocalFile());
    }
#ifdef SELONOTA_HAVE_WEBENGINE
    if (auto* view = qobject_cast<QWebEngineView*>(FNavegador)) {
        if (!url.isLocalFile()) {
            view->load(url);
            return;
        }
        // The page goes through a file of our own: an inline page is limited to 2 MB.
        if (!FPaginas) FPaginas = std::make_unique<QTemporaryDir>();
        const QString pagina = FPaginas->filePath(QStringLiteral("xml.html"));
        QSaveFile saida(pagina);
        const QString html = falha.isEmpty() ? HtmlArvoreXml(bytes)
                                             : QLatin1String(kCabecalho) + QStringLiteral("<div class=\"aviso\">") +
                                                   Esc(falha) + QStringLiteral("</div></body></html>\n");
        // The checks run left to right and stop at the first failure. QSaveFile puts the page in
        // place only on commit, so the view cannot load a half-written one, and a failed attempt
        // leaves the previous page as it was.
        if (!FPaginas->isValid() || !saida.open(QIODevice::WriteOnly) || saida.write(html.toUtf8()) < 0 ||
            !saida.commit()) {
            view->setHtml(QLatin1String(kCabecalho) + QStringLiteral("<div class=\"aviso\">") +
                          Esc(QStringLiteral("Não foi possível preparar a visualização do XML.")) +
                          QStringLiteral("</div></body></html>"));
            return;
        }
        // The same URL again must show the new file, so load always reloads.
        view->load(QUrl::fromLocalFile(pagina));
        return;
    }
#endif
    // A URL that is not a local file leaves falha empty, so "about:blank" clears the pane; a file
    // that could not be opened shows its message here.
    FTexto->setPlainText(falha.isEmpty() && url.isLocalFile() ? Indentado(bytes) : falha);
}

}  // namespace selonota
