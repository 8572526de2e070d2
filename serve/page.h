#pragma once
// The page `mfixdb serve` gives the browser: its HTML, style sheet and
// script (in page/), built into the program, so that it needs no file and
// nothing from the network.

#include <string_view>

namespace mfixdb::serve {

struct PageFile {
  std::string_view path;         // as requested: "/", "/app.js", "/style.css"
  std::string_view contentType;  // "text/html; charset=utf-8", ...
  std::string_view bytes;
};

// The file served at `path`, or nullptr.
const PageFile* FindPageFile(std::string_view path);

}  // namespace mfixdb::serve
