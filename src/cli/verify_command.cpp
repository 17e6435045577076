// `jev verify`: a file's SHA-256 against an expected value or a hash file,
// or the lines of a catalog entry that describe the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "adapter/adapter.h"
#include "catalog/tool.h"
#include "cli/actions.h"
#include "util/fs.h"
#include "util/sha256.h"
#include "util/text.h"

namespace jev::cli {

namespace {

// The most of a hash file read: its first field is all that is used.
constexpr size_t kHashFileBytes = 64 << 10;

// The first field of a hash file, read from a regular file only and never
// more than kHashFileBytes of it, so that a device or a pipe named here
// cannot hang the command or fill its memory.
Result<std::string> readHashFile(const std::string& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(Error::fromErrno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(errorf("{} is not a regular file", path));
  std::string text(kHashFileBytes, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read", path, errno));
    if (n == 0) break;
    got += size_t(n);
  }
  text.resize(got);
  std::vector<std::string> words = util::fields(text);
  return words.empty() ? std::string() : std::string(util::trimSpace(words[0]));
}

// The most bin_path candidates listed; an archive with more names a few
// and says how many it left out.
constexpr size_t kMaxCandidates = 20;

// The lines a download's catalog entry takes, ready to paste below an http
// method: its SHA-256, size and format, and for an archive the executables
// it holds as bin_path candidates (the first one set, the others commented).
Status printCatalogLines(const std::string& file) {
  auto digest = util::sha256File(file);
  if (!digest) return fail(errorf("hash file: {}", digest.error()));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(Error::fromErrno("stat", file, errno));
  auto shape = adapter::describeDownload(file);
  if (!shape) return fail(shape.error());
  std::string out = fmt::format("sha256: {}\nsize: {}\n", *digest, st.st_size);
  if (shape->Format.empty()) {
    out += fmt::format("# format: not recognised; one of {}\n", fmt::join(catalog::archiveFormats(), ", "));
  } else {
    out += fmt::format("format: {}\n", shape->Format);
  }
  // A single-file download is the executable itself: it takes no bin_path.
  bool tree = catalog::isArchiveFormat(shape->Format) && !catalog::isSingleFileFormat(shape->Format);
  const std::vector<std::string>& found = shape->Executables;
  if (tree && found.empty()) {
    out += "# bin_path: no file in the archive is executable; give the program's path inside it\n";
  } else if (tree) {
    for (size_t i = 0; i < std::min(found.size(), kMaxCandidates); ++i) {
      out += fmt::format("{}bin_path: {}\n", i == 0 ? "" : "# ", util::terminalSafe(found[i]));
    }
    if (found.size() > kMaxCandidates) out += fmt::format("# and {} more\n", found.size() - kMaxCandidates);
  }
  fmt::print("{}", out);
  return {};
}

}  // namespace

Status verifyAction(Context& ctx) {
  if (ctx.Bool("catalog")) {
    if (ctx.Args().size() != 1) return fail(Error("usage: verify <file> --catalog"));
    return printCatalogLines(ctx.Args()[0]);
  }
  if (ctx.Args().size() < 2) return fail(Error("usage: verify <file> <expected-sha256-or-hash-file>"));
  const std::string& file = ctx.Args()[0];
  std::string expected = ctx.Args()[1];
  struct stat st {};
  if (::stat(expected.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    auto read = readHashFile(expected);
    if (!read) return fail(errorf("read hash file: {}", read.error()));
    expected = *read;
  }
  auto digest = util::sha256File(file);
  if (!digest) return fail(errorf("hash file: {}", digest.error()));
  if (util::asciiLower(*digest) == util::asciiLower(expected)) {
    fmt::print("SHA-256 verification PASSED\nFile:  {}\nHash:  {}\n", file, *digest);
    return {};
  }
  fmt::print("SHA-256 verification FAILED\nFile:      {}\nExpected:  {}\nActual:    {}\n", file, expected, *digest);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace jev::cli
