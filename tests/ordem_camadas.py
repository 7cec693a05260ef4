#!/usr/bin/env python3
"""The layers include only themselves and what lies below them.

Order, lowest first: xml < dfe < security < nfe < webservices < componente < app < cli. Every
`#include "folder/..."` in those folders is checked; one that reaches a higher layer fails the check,
named by file and line. Usage: ordem_camadas.py SOURCE_DIR
"""
import os
import re
import sys

CAMADAS = ["xml", "dfe", "security", "nfe", "webservices", "componente", "app", "cli"]
NIVEL = {nome: i for i, nome in enumerate(CAMADAS)}
EXTENSOES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def verificar(raiz):
    erros = []
    vistos = 0
    for camada in CAMADAS:
        pasta = os.path.join(raiz, camada)
        if not os.path.isdir(pasta):
            erros.append(f"{camada}/: pasta não encontrada")
            continue
        for dirpath, _, arquivos in os.walk(pasta):
            for nome in sorted(arquivos):
                if not nome.endswith(EXTENSOES):
                    continue
                caminho = os.path.join(dirpath, nome)
                relativo = os.path.relpath(caminho, raiz)
                with open(caminho, encoding="utf-8", errors="replace") as f:
                    for numero, linha in enumerate(f, 1):
                        m = INCLUDE.match(linha)
                        if not m:
                            continue
                        vistos += 1
                        alvo = m.group(1)
                        if alvo in NIVEL and NIVEL[alvo] > NIVEL[camada]:
                            erros.append(f"{relativo}:{numero}: {camada}/ inclui {alvo}/, que está acima: {linha.strip()}")
    return erros, vistos


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    erros, vistos = verificar(sys.argv[1])
    for e in erros:
        print(e, file=sys.stderr)
    if erros:
        print(f"{len(erros)} include(s) contra a ordem " + " < ".join(CAMADAS), file=sys.stderr)
        return 1
    if vistos == 0:
        print("nenhum include encontrado: pasta de fontes errada?", file=sys.stderr)
        return 1
    print(f"ordem das camadas: {vistos} includes conferidos")
    return 0


if __name__ == "__main__":
    sys.exit(main())
