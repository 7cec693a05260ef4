#pragma once
// The exception family of the fiscal library. Messages are the system's own Portuguese texts.
#include <stdexcept>
#include <string>

namespace selonota {

class EFiscalException : public std::runtime_error {
public:
    explicit EFiscalException(const std::string& msg) : std::runtime_error(msg) {}
};

class EFiscalDFeException : public EFiscalException {
public:
    using EFiscalException::EFiscalException;
};

class EFiscalDFeExceptionTimeOut : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};

class EFiscalDFeExceptionNoPrivateKey : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};

class EFiscalNFeException : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};

// Raised by the XML document model; a plain exception, outside the EFiscalException family.
class EFiscalXmlException : public std::runtime_error {
public:
    explicit EFiscalXmlException(const std::string& msg) : std::runtime_error(msg) {}
};

// Raised by the HTTPS transport; a plain exception, outside the EFiscalException family.
class EFiscalWinReqResp : public std::runtime_error {
public:
    explicit EFiscalWinReqResp(const std::string& msg) : std::runtime_error(msg) {}
};

// A text that cannot be converted to a number or a date (the text-to-number and text-to-date routines).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& msg) : std::runtime_error(msg) {}
};

}  // namespace selonota
