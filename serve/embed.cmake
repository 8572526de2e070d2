# Writes OUT, a C++ file that holds the page's files (FILES, in DIR) as
# byte arrays and the table FindPageFile() looks them up in. Run at build
# time: cmake -DDIR=... -DFILES="index.html;app.js;style.css" -DOUT=... -P embed.cmake
set(arrays "")
set(table "")
set(n 0)
foreach(name ${FILES})
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes, so that the file stays readable to tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${n}[] = {\n${bytes}0};\n")
  if(name STREQUAL "index.html")
    set(path "/")
  else()
    set(path "/${name}")
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND table "    {\"${path}\", \"${type}\", {reinterpret_cast<const char*>(kFile${n}), ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Made by embed.cmake from the files in page/; not to be edited.
#include \"page.h\"

#include <array>

namespace mfixdb::serve {

namespace {

${arrays}
}  // namespace

const PageFile* FindPageFile(std::string_view path) {
  static const PageFile kFiles[] = {
${table}  };
  for (const PageFile& f : kFiles)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace mfixdb::serve
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
