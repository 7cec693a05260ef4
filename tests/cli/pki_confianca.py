#!/usr/bin/env python3
"""Certificates for verificar's signer checks, each with its key in PEM, written to DIR:

  ca            root "AC TESTE CONFIANCA" (2000-2100)
  valido        CNPJ 99999999000191 (CN "...:99999999000191" and otherName 2.16.76.1.3.3), 2020-2099, by ca
  expirado      the same holder, 2020-01-01 to 2021-01-01, by ca
  futuro        the same holder, 2090-01-01 to 2095-01-01, by ca
  autoassinado  the same holder, self-signed (2020-2099)
  pessoa        CPF 12345678909 (otherName 2.16.76.1.3.1: birth date + CPF), 2020-2099, by ca
  sefaz         "SEFAZ TESTE", 2020-2099, by ca (signs protNFe)
  ca-antiga     root "AC TESTE ANTIGA" (2000 to 2021-06-01)
  sob-antiga    CNPJ 99999999000191, 2020-2099, by ca-antiga (valid itself long after its CA expired)

Usage: pki_confianca.py DIR
"""
import datetime
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID


def data(texto):
    return datetime.datetime.fromisoformat(texto).replace(tzinfo=datetime.timezone.utc)


def nome(cn):
    return x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "BR"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "ICP-Brasil"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def outro_nome(oid, texto):
    # OCTET STRING holding the text, as ICP-Brasil asks.
    bruto = texto.encode()
    return x509.OtherName(x509.ObjectIdentifier(oid), bytes([0x04, len(bruto)]) + bruto)


def emitir(pasta, arquivo, cn, inicio, fim, emissor=None, ca=False, nomes=()):
    chave = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    sujeito = nome(cn)
    b = (x509.CertificateBuilder().subject_name(sujeito)
         .issuer_name(emissor[0].subject if emissor else sujeito)
         .public_key(chave.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(data(inicio)).not_valid_after(data(fim))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if nomes:
        b = b.add_extension(x509.SubjectAlternativeName(list(nomes)), critical=False)
    cert = b.sign(emissor[1] if emissor else chave, hashes.SHA256())
    with open(os.path.join(pasta, arquivo + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(pasta, arquivo + ".key"), "wb") as f:
        f.write(chave.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                    serialization.NoEncryption()))
    return cert, chave


def main():
    pasta = sys.argv[1]
    os.makedirs(pasta, exist_ok=True)
    ca = emitir(pasta, "ca", "AC TESTE CONFIANCA", "2000-01-01", "2100-01-01", ca=True)
    cnpj = [outro_nome("2.16.76.1.3.3", "99999999000191")]
    titular = "EMPRESA TESTE:99999999000191"
    emitir(pasta, "valido", titular, "2020-01-01", "2099-01-01", ca, nomes=cnpj)
    emitir(pasta, "expirado", titular, "2020-01-01", "2021-01-01", ca, nomes=cnpj)
    emitir(pasta, "futuro", titular, "2090-01-01", "2095-01-01", ca, nomes=cnpj)
    emitir(pasta, "autoassinado", titular, "2020-01-01", "2099-01-01", nomes=cnpj)
    emitir(pasta, "pessoa", "FULANO DE TAL", "2020-01-01", "2099-01-01", ca,
           nomes=[outro_nome("2.16.76.1.3.1", "01011980" + "12345678909" + "0" * 25)])
    emitir(pasta, "sefaz", "SEFAZ TESTE", "2020-01-01", "2099-01-01", ca)
    antiga = emitir(pasta, "ca-antiga", "AC TESTE ANTIGA", "2000-01-01", "2021-06-01", ca=True)
    emitir(pasta, "sob-antiga", titular, "2020-01-01", "2099-01-01", antiga, nomes=cnpj)


if __name__ == "__main__":
    main()
