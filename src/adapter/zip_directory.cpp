// The central directory of a zip, read on its own: libarchive takes each
// entry's name from its local header, which a hostile archive can make
// differ from the listing every other tool shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "adapter/internal.h"
#include "util/fs.h"

namespace jev::adapter {

namespace {

constexpr uint64_t kMaxDirectoryBytes = 64ULL << 20;
constexpr size_t kEndRecord = 22;
constexpr size_t kEntryHeader = 46;

// The little-endian number of `n` bytes at `at`.
uint64_t le(std::string_view b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

Result<std::string> readAt(int fd, uint64_t offset, uint64_t length, const std::string& path) {
  std::string buf(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, buf.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read", path, errno));
    if (n == 0) return fail(Error("zip central directory: unexpected end of file"));
    done += static_cast<size_t>(n);
  }
  return buf;
}

struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Where the directory lies, from the end record (the last one in the file)
// or, when a zip64 locator stands before it, from the zip64 end record.
Result<Directory> findDirectory(int fd, uint64_t fileSize, const std::string& path) {
  uint64_t tailSize = std::min<uint64_t>(fileSize, kEndRecord + 0xFFFF + 20);
  auto tail = readAt(fd, fileSize - tailSize, tailSize, path);
  if (!tail) return fail(tail.error());
  size_t at = tail->size() < kEndRecord ? std::string::npos : tail->rfind("PK\x05\x06", tail->size() - kEndRecord);
  if (at == std::string::npos) return fail(Error("zip central directory: no end record"));
  Directory d{le(*tail, at + 16, 4), le(*tail, at + 12, 4)};
  if (at >= 20 && tail->compare(at - 20, 4, "PK\x06\x07") == 0) {
    auto z = readAt(fd, le(*tail, at - 12, 8), 56, path);
    if (!z) return fail(z.error());
    if (z->compare(0, 4, "PK\x06\x06") != 0) return fail(Error("zip central directory: no zip64 end record"));
    d = {le(*z, 48, 8), le(*z, 40, 8)};
  }
  if (d.size > kMaxDirectoryBytes) return fail(Error("zip central directory: larger than 64 MiB"));
  if (d.offset > fileSize || d.size > fileSize - d.offset) {
    return fail(Error("zip central directory: lies outside the file"));
  }
  return d;
}

struct Listed {
  uint64_t offset;
  uint64_t size;
  std::string name;
};

// Fields of an entry's header: its uncompressed size, compressed size and
// local header offset.
constexpr size_t kSize = 24, kCompressed = 20, kOffset = 42;

// The value of `field` for the entry at `at`. When its 32 bits are all set
// the value is in the zip64 extra field, which holds the uncompressed size,
// the compressed size and the offset in this order, each only when marked so.
uint64_t entryValue(std::string_view cd, size_t at, size_t extraAt, size_t extraEnd, size_t field) {
  uint64_t value = le(cd, at + field, 4);
  if (value != 0xFFFFFFFF) return value;
  size_t skip = 0;
  for (size_t before : {kSize, kCompressed}) {
    if (before == field) break;
    if (le(cd, at + before, 4) == 0xFFFFFFFF) skip += 8;
  }
  for (size_t x = extraAt; x + 4 <= extraEnd;) {
    uint64_t id = le(cd, x, 2), size = le(cd, x + 2, 2);
    if (x + 4 + size > extraEnd) break;
    if (id == 0x0001 && skip + 8 <= size) return le(cd, x + 4 + skip, 8);
    x += 4 + size;
  }
  return value;
}

Result<std::vector<Listed>> listEntries(std::string_view cd) {
  std::vector<Listed> out;
  size_t at = 0;
  while (at + kEntryHeader <= cd.size() && cd.substr(at, 4) == "PK\x01\x02") {
    size_t nameLen = le(cd, at + 28, 2), extraLen = le(cd, at + 30, 2), commentLen = le(cd, at + 32, 2);
    size_t end = at + kEntryHeader + nameLen + extraLen + commentLen;
    if (end > cd.size()) return fail(Error("zip central directory: entry runs past its end"));
    size_t extraAt = at + kEntryHeader + nameLen, extraEnd = extraAt + extraLen;
    out.push_back({entryValue(cd, at, extraAt, extraEnd, kOffset), entryValue(cd, at, extraAt, extraEnd, kSize),
                   std::string(cd.substr(at + kEntryHeader, nameLen))});
    if (out.size() > kMaxExtractedEntries) break;  // the extraction refuses more
    at = end;
  }
  return out;
}

}  // namespace

Result<ZipListing> zipCentralListing(const std::string& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::fromErrno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno("stat", path, errno));
  auto dir = findDirectory(fd.get(), static_cast<uint64_t>(st.st_size), path);
  if (!dir) return fail(dir.error());
  auto cd = readAt(fd.get(), dir->offset, dir->size, path);
  if (!cd) return fail(cd.error());
  auto listed = listEntries(*cd);
  if (!listed) return fail(listed.error());
  // libarchive's order: by local header offset, a repeated offset read once.
  std::stable_sort(listed->begin(), listed->end(),
                   [](const Listed& a, const Listed& b) { return a.offset < b.offset; });
  auto last = std::unique(listed->begin(), listed->end(),
                          [](const Listed& a, const Listed& b) { return a.offset == b.offset; });
  ZipListing out;
  for (auto it = listed->begin(); it != last; ++it) {
    out.names.push_back(std::move(it->name));
    out.declaredBytes += std::min(it->size, kMaxExtractedBytes + 1);  // no overflow
  }
  return out;
}

}  // namespace jev::adapter
