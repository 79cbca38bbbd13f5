# cmake -DCOM=lzhsfx.com -DEXE=lzhsfx.exe -DOUT=lzhsfx_image.cpp -P embed.cmake
# Turns the two assembled forms of the extractor into C++ byte arrays.
function(to_array file name out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
         bytes "${bytes}")
  set(${out} "extern const unsigned char ${name}[] = {\n    ${bytes}\n};\nextern const std::size_t ${name}Size = ${size};\n" PARENT_SCOPE)
endfunction()

to_array(${COM} kLzhSfxCom com)
to_array(${EXE} kLzhSfxExe exe)
file(WRITE ${OUT}.tmp "// Generated from stub/lzhsfx.asm by embed.cmake; do not edit.\n#include <cstddef>\n\nnamespace kolbex {\n${com}${exe}}  // namespace kolbex\n")
file(RENAME ${OUT}.tmp ${OUT})
