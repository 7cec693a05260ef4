#pragma once
// `selonota restaurar`: writes the signed form of an NF-e a tool only reformatted (indentation,
// namespace prefixes), when the original signature verifies against it.

namespace selonota {

// Text of `selonota restaurar --help`.
extern const char* const kUsoRestaurar;

// `argv` holds the arguments after "restaurar". Exit status: 0 when the output holds a document whose
// signature verifies (restored, or already valid and copied as read), 1 when no form verifies or a file
// cannot be read or written (nothing written then), 2 for a wrong command line.
int CmdRestaurar(int argc, char** argv);

}  // namespace selonota
