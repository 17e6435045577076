// Read-only file trees compiled into the program.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/fs.h"

namespace jev::util {

struct EmbeddedFile {
  std::string_view path;  // '/'-separated, relative, e.g. "catalog/nmap.yaml"
  std::string_view data;
};

class EmbeddedFS {
 public:
  explicit EmbeddedFS(const std::vector<EmbeddedFile>& files);

  // The content of file `name`; "open <name>: file does not exist" (which
  // `isNotExist` recognises) when there is none, "read <name>: is a
  // directory" for a directory.
  Result<std::string_view> readFile(std::string_view name) const;

  bool isDir(std::string_view name) const;

  struct DirEntry {
    std::string name;
    bool isDir;
  };
  // The entries of directory `name`, sorted by name ("open <name>: file does
  // not exist" when there is no such directory).
  Result<std::vector<DirEntry>> readDir(std::string_view name) const;

  // Walks the tree from `root` ("." for the top) like `walkDir`; a missing
  // root is reported as "open <root>: file does not exist".
  void walk(const std::string& root, const WalkFn& fn) const;

 private:
  bool walkFrom(const std::string& path, bool isDir, const WalkFn& fn) const;

  std::map<std::string, std::string_view, std::less<>> files_;
  // Directory path ("." for the top) -> its entries, sorted by name.
  std::map<std::string, std::vector<DirEntry>, std::less<>> dirs_;
};

}  // namespace jev::util
