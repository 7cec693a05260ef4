#!/usr/bin/env python3
"""Man pages and bash completion for selonota, made from the program's own --help texts.

The help texts in cli/ are the one source: selonota(1) comes from `selonota --help`, one page
selonota-COMMAND(1) from each `selonota COMMAND --help`, and the completion's commands, options and
option values from the same texts. Run at build time:

    gerar.py SELONOTA_BINARY OUTPUT_DIR VERSION

writes OUTPUT_DIR/man/*.1.gz and OUTPUT_DIR/completion/selonota.
"""
import gzip
import os
import re
import subprocess
import sys

DATA = "2027"  # the pages carry no build date, so two builds of one version give the same bytes


def ajuda(binario, *args):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    r = subprocess.run([binario, *args, "--help"], capture_output=True, text=True, env=env, check=True)
    return r.stdout


def comandos(texto):
    """(name, description) of each command listed under 'Comandos:'."""
    r = []
    dentro = False
    for linha in texto.splitlines():
        if linha.startswith("Comandos:"):
            dentro = True
            continue
        if dentro:
            if not linha.strip():
                break
            m = re.match(r"^  ([a-z]+)\s{2,}(.*)$", linha)
            if m:
                r.append((m.group(1), m.group(2).strip()))
    return r


def roff(texto):
    """Text shown as it is in a man page: backslashes escaped, no line taken as a request."""
    saida = []
    for linha in texto.rstrip("\n").splitlines():
        linha = linha.replace("\\", "\\e")
        if linha.startswith((".", "'")):
            linha = "\\&" + linha
        saida.append(linha)
    return "\n".join(saida)


def pagina(nome, resumo, versao, corpo, veja):
    return (
        f'.TH {nome.upper()} 1 "{DATA}" "selonota {versao}" "Comandos do usuário"\n'
        ".SH NOME\n"
        f"{nome} \\- {roff(resumo)}\n"
        ".SH DESCRIÇÃO\n"
        ".nf\n"
        f"{roff(corpo)}\n"
        ".fi\n"
        ".SH AMBIENTE\n"
        ".TP\n.B SELONOTA_HOME\npasta do programa (Schemas/NFe, DOCUMENTOS_PROTOCOLO, FiscalNFeServicos.ini)\n"
        ".TP\n.B SELONOTA_CA_BUNDLE\nautoridades certificadoras a mais em que confiar (arquivo PEM)\n"
        ".TP\n.B SELONOTA_SENHA\nsenha do certificado A1 (nunca na linha de comando)\n"
        ".TP\n.B SELONOTA_PIN\nPIN do token A3\n"
        ".SH VEJA TAMBÉM\n"
        + ",\n".join(f".BR {v} (1)" for v in veja)
        + "\n"
    )


def opcoes(texto):
    """The options of the usage paragraph and of the lines that describe one option each."""
    uso = texto.split("\n\n", 1)[0]
    descritas = "\n".join(re.findall(r"^\s+(?:-o, )?(--[a-z][a-z0-9-]*|-o)\b", texto, re.M))
    achadas = re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-o)(?![\w-])", uso + "\n" + descritas)
    return sorted(set(achadas) | {"--help"})


# Words in capitals that stand for something the user gives (a file, a folder), not a value.
MARCADORES = {"ARQUIVO", "PASTA", "ARQUIVO.pfx", "MODULO.so", "CHAVE", "UF", "N"}


def valores(texto):
    """Option values written as --opt A|B|C in the usage."""
    r = {}
    for op, lista in re.findall(r"(--[a-z][a-z0-9-]*)[ =]([^\s\[\]|()]+(?:\|[^\s\[\]|()]+)+)", texto):
        itens = [v for v in lista.split("|") if v not in MARCADORES]
        if len(itens) > 1:
            r.setdefault(op, itens)
    return r


def completar(principal, por_comando):
    nomes = " ".join(c for c, _ in principal)
    casos_valor, casos_opcoes = [], []
    for c, texto in por_comando.items():
        for op, vals in sorted(valores(texto).items()):
            casos_valor.append(f'        "{c} {op}") COMPREPLY=($(compgen -W "{" ".join(vals)}" -- "$cur")); return ;;')
        casos_opcoes.append(f'        {c}) opts="{" ".join(opcoes(texto))}" ;;')
    return f"""# bash completion for selonota; made from the program's --help texts (tools/manpages/gerar.py)
_selonota() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}} cmd=${{COMP_WORDS[1]}} opts=""
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "{nomes} --help --version" -- "$cur"))
        return
    fi
    case "$cmd $prev" in
{chr(10).join(casos_valor)}
    esac
    case "$cmd" in
{chr(10).join(casos_opcoes)}
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}
complete -F _selonota selonota
"""


def gravar(caminho, dados):
    os.makedirs(os.path.dirname(caminho), exist_ok=True)
    temp = caminho + ".tmp"
    with open(temp, "wb") as f:
        f.write(dados)
    os.replace(temp, caminho)


def main():
    binario, saida, versao = sys.argv[1:4]
    texto = ajuda(binario)
    principal = comandos(texto)
    if not principal:
        sys.exit("gerar.py: 'selonota --help' não lista comandos")
    veja = [f"selonota-{c}" for c, _ in principal]
    paginas = {"selonota": pagina("selonota", "anexa o protocolo da SEFAZ a NF-e e NFC-e (nfeProc)", versao, texto, veja)}
    por_comando = {}
    for c, resumo in principal:
        por_comando[c] = ajuda(binario, c)
        paginas[f"selonota-{c}"] = pagina(f"selonota-{c}", resumo, versao, por_comando[c], ["selonota"])
    for nome, conteudo in paginas.items():
        gravar(os.path.join(saida, "man", nome + ".1.gz"), gzip.compress(conteudo.encode("utf-8"), mtime=0))
    gravar(os.path.join(saida, "completion", "selonota"), completar(principal, por_comando).encode("utf-8"))


if __name__ == "__main__":
    main()
