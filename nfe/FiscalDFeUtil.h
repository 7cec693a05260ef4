#pragma once
// The access key of an NF-e (44 digits) and the identifiers it is made of: building, check digit,
// random numeric code, validation, extraction, and the table of IBGE state codes.
//
// Key layout, models 55 and 65 (1-based positions):
//   1-2 cUF | 3-6 YYMM | 7-20 CNPJ (or 000 + CPF) | 21-22 model | 23-25 series | 26-34 nNF |
//   35 tpEmis | 36-43 cNF (or 36 authorizer-site digit + 37-43 cNF) | 44 check digit
// None of these routines raises: invalid input gives false, 0 or an empty text.
#include <string>
#include <string_view>

#include "xml/FiscalTypes.h"
#include "xml/FiscalUtilStrings.h"  // OnlyNumber, CNPJValido, CPFValido

namespace selonota {

// IBGE state code <-> abbreviation. 90 and 91 read as "DF"; "DF" gives 53.
// An unknown code gives "XX" (no state has that abbreviation); an unknown abbreviation gives 0.
std::string CodigoUFparaUF(int codigo);
int UFparaCodigoUF(std::string_view uf);
// True for the 29 codes of the table (the 27 states plus 90 and 91).
bool ValidarCodigoUF(int Codigo);

// Builds the 44-digit key. ACodigo: 0 draws a random code, -1 is read as 0 (so also random), -2 or
// lower writes 00000000 (a document read with code 0 keeps it). ASiteAutorizador -1: no site digit.
std::string GerarChaveAcesso(int AUF, TDateTime ADataEmissao, std::string_view ACNPJ, int ASerie, int ANumero,
                             int AtpEmi, int ACodigo, int AModelo = 55, int ASiteAutorizador = -1);

// A random numeric code of ADigitos digits valid for document number AnDF.
int GerarCodigoDFe(int AnDF, int ADigitos = 8);
// False when the code equals the document number or one of the twenty forbidden codes of its length.
bool ValidarCodigoDFe(int AcDF, int AnDF, int ADigitos = 8);

// Modulo-11 check digit of the first 43 digits of `chave`; Digito is always set (0 when there are
// fewer digits). True only when `chave` is exactly 43 decimal digits.
bool GerarDigito(int& Digito, std::string_view chave);
// Modulo-11 check digit over a run of decimal digits (weights 2..9 from the right); -1 when a
// character is not a digit.
int CalcularDigitoModulo11(std::string_view digitos);

bool ValidarChave(std::string_view chave);
// The key of an infNFe Id: the 44 digits when the Id is exactly "NFe" followed by 44 decimal digits
// whose last is the check digit of the others; empty for any other text. Only this may name a file.
std::string ChaveDoIdNFe(std::string_view Id);
// Four digits YYMM with a month from 01 to 12; the year is not checked.
bool ValidarAAMM(std::string_view aamm);

int ExtrairUFChaveAcesso(std::string_view AChave);
std::string ExtrairModeloChaveAcesso(std::string_view AChave);
int ExtrairSerieChaveAcesso(std::string_view AChave);
int ExtrairTipoEmissaoChaveAcesso(std::string_view AChave);
int ExtrairCodigoChaveAcesso(std::string_view AChave);
int ExtrairDigitoChaveAcesso(std::string_view AChave);
// The issuer's CNPJ (14 digits, positions 7-20) or CPF (11 digits, positions 10-20).
std::string ExtrairCNPJCPFChaveAcesso(std::string_view AChave);

}  // namespace selonota
