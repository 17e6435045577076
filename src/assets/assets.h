// The program's built-in file tree, compiled from the embedded/ folder.
#pragma once

#include "util/embed_fs.h"

namespace jev::assets {
// The tree holding the built-in "catalog", "profiles" and "dotfiles" folders.
const util::EmbeddedFS& tree();
}  // namespace jev::assets
