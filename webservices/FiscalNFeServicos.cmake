# Compiles the data files below into the fiscal library (fiscal_dfe), where they are read by name
# (LerRecursoEmbutido). The service address table is not copied to the program folder: a file of
# that name placed there replaces the built-in text at run time.
set(_selonota_recursos
  "FiscalNFeServicos=${CMAKE_CURRENT_SOURCE_DIR}/FiscalNFeServicos.ini"
)

set(SELONOTA_RECURSOS_DADOS "")
set(SELONOTA_RECURSOS_TABELA "")
set(_indice 0)
foreach(_rec IN LISTS _selonota_recursos)
  string(FIND "${_rec}" "=" _eq)
  string(SUBSTRING "${_rec}" 0 ${_eq} _nome)
  math(EXPR _inicio "${_eq} + 1")
  string(SUBSTRING "${_rec}" ${_inicio} -1 _arquivo)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_arquivo}")
  file(READ "${_arquivo}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _bytes "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _hex "${_hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _hex "${_hex}")
  string(APPEND SELONOTA_RECURSOS_DADOS "const char kDados${_indice}[] = {\n${_hex}0};\n")
  string(APPEND SELONOTA_RECURSOS_TABELA "    {\"${_nome}\", std::string_view(kDados${_indice}, ${_bytes})},\n")
  math(EXPR _indice "${_indice} + 1")
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/dfe/FiscalDFeRecursos.cpp.in ${CMAKE_BINARY_DIR}/generated/FiscalDFeRecursos.cpp @ONLY)
target_sources(fiscal_dfe PRIVATE ${CMAKE_BINARY_DIR}/generated/FiscalDFeRecursos.cpp)
