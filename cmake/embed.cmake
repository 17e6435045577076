# Writes a C++ source that holds every file below SOURCE_DIR as an
# EmbeddedFile, paths relative to SOURCE_DIR.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P embed.cmake
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ "${SOURCE_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "static const unsigned char f${index}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${rel}\", {reinterpret_cast<const char*>(f${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from ${SOURCE_DIR}; do not edit.
#include \"assets/assets.h\"

namespace jev::assets {
namespace {
${arrays}}  // namespace

const util::EmbeddedFS& tree() {
  static const util::EmbeddedFS fs({
${entries}  });
  return fs;
}
}  // namespace jev::assets
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
