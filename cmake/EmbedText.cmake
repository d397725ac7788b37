# Writes a C++ source that holds a file's bytes as a character array, so
# that the module carries the file inside itself.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=kName -P EmbedText.cmake
# Defines, in namespace script, `const char NAME[]` (the bytes and a NUL)
# and `const std::size_t NAMESize` (the bytes' count).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.new
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace script {\n"
  "extern const char ${NAME}[];\n"
  "extern const std::size_t ${NAME}Size;\n"
  "const char ${NAME}[] = {\n${bytes}'\\0'};\n"
  "const std::size_t ${NAME}Size = ${size};\n"
  "}  // namespace script\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
