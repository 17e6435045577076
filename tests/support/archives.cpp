/*
 * Builds archive fixtures for the tests with libarchive's writer, and hand-made byte streams the
 * writer will not produce. writeArchive and readArchive go entry by entry while the thread's
 * locale is UTF-8. compressed wraps one buffer in a single compressed member; writeCompressed
 * saves that member as it is, and writeZeroBomb repeats it behind hand-built ustar headers.
 * replaceFirst, relistZip and writeZipDeclaring read a finished file whole, patch bytes at fixed
 * offsets and write it back, so they work on a zip that writeArchive has already written.
 */
#include "archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace jev::test {

namespace {

// libarchive converts names from the thread's character set: fixtures are
// written and read with UTF-8 names whatever the process's locale.
class Utf8Locale {
 public:
  Utf8Locale() {
    // The locale is made once per process and kept. If C.UTF-8 is missing, newlocale returns zero
    // and the thread keeps its current locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // uselocale changes only this thread's locale and returns the one in force, which the
    // destructor puts back.
    if (utf8 != locale_t{}) previous_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    if (previous_ != locale_t{}) uselocale(previous_);
  }

 private:
  locale_t previous_{};
};

using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

void check(archive* a, int rc) {
  // ARCHIVE_OK and ARCHIVE_WARN pass; only codes below ARCHIVE_WARN throw, with libarchive's
  // message for `a`.
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

// The write callback for archive_write_open2 appends each block to the std::string given as client
// data. It reports all n bytes as taken.
la_ssize_t appendTo(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// The compression a file name asks for: gzip unless it ends in bzip2's,
// xz's or zstd's suffix.
using AddFilter = int (*)(archive*);
// Only the end of the path counts. "x.tar.xz" and "x.xz" both get xz, while ".tar.gz", ".tgz" and
// ".gz" all fall through to gzip.
AddFilter filterFor(const std::string& path) {
  for (const char* s : {".tar.bz2", ".tbz2"}) {
    if (path.ends_with(s)) return archive_write_add_filter_bzip2;
  }
  for (const char* s : {".xz", ".txz"}) {
    if (path.ends_with(s)) return archive_write_add_filter_xz;
  }
  for (const char* s : {".zst", ".tzst"}) {
    if (path.ends_with(s)) return archive_write_add_filter_zstd;
  }
  return archive_write_add_filter_gzip;
}

// `data` alone, compressed as one member (stream, frame) by `filter`.
std::string compressed(const std::string& data, AddFilter filter) {
  WriterPtr a(archive_write_new(), archive_write_free);
  // The raw format writes the entry's data with no archive header, so the output is just the
  // filter's stream.
  archive_write_set_format_raw(a.get());
  check(a.get(), filter(a.get()));
  // Otherwise the writer pads the last block with zeros up to the block size. Without that
  // padding, members can be concatenated back to back.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  std::string out;
  check(a.get(), archive_write_open2(a.get(), &out, nullptr, appendTo, nullptr, nullptr));
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  // The raw writer still needs a regular-file header before it accepts data.
  archive_entry_set_pathname(e.get(), "raw");
  archive_entry_set_filetype(e.get(), AE_IFREG);
  check(a.get(), archive_write_header(a.get(), e.get()));
  archive_write_data(a.get(), data.data(), data.size());
  // Closing flushes the compressor's trailer into `out`; until then the member is incomplete.
  check(a.get(), archive_write_close(a.get()));
  return out;
}

// A ustar header for a regular file `name` (under 100 bytes) of `size` bytes.
std::string ustarHeader(const std::string& name, uint64_t size) {
  // A ustar header is one 512-byte block, and every field not set below stays NUL.
  std::string h(512, '\0');
  auto put = [&](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  char octal[16];
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  // Eleven octal digits plus a NUL fill the 12-byte size field. For example, 1 MiB (1048576)
  // becomes "00004000000".
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  put(124, octal);
  put(136, "00000000000");
  // Type flag '0' marks a regular file.
  h[156] = '0';
  // The explicit length 8 keeps the NUL between the magic "ustar" and the version "00".
  // Constructing from a plain char pointer would stop at that NUL.
  put(257, std::string("ustar\0"
                       "00",
                       8));
  // The checksum is summed with its own eight-byte field counted as spaces.
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six octal digits and a NUL go into the field, which leaves its eighth byte as the space set
  // above.
  std::snprintf(octal, sizeof octal, "%06o", sum);
  put(148, std::string(octal, 7));
  return h;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check makes a failed open or a short write throw here rather than pass
  // unseen in the destructor.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void putLE32(std::string& bytes, size_t at, uint32_t v) {
  // Zip fields are little-endian, so 0x12345678 is stored as the bytes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t getLE32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

}  // namespace

void writeZeroBomb(const std::string& path, const std::string& name, unsigned mebibytes, unsigned files) {
  // Headers and zeros use the same filter, so one reader decodes all the concatenated members as a
  // single stream.
  AddFilter filter = filterFor(path);
  // A path is a tar when it contains ".tar." or ends in a tar-only suffix. "x.gz" or "x.zst"
  // counts as a single file and gets the zeros alone.
  bool single = !(path.find(".tar.") != std::string::npos || path.ends_with(".tgz") || path.ends_with(".tbz2") ||
                  path.ends_with(".txz") || path.ends_with(".tzst"));
  // One MiB of zeros is compressed once and written many times; each copy decompresses to exactly
  // 1 MiB.
  std::string zeros = compressed(std::string(1 << 20, '\0'), filter);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto put = [&](const std::string& bytes) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); };
  for (unsigned f = 1; f <= files; ++f) {
    // With files = 3 and name "z", the files are z.1, z.2 and z.3; a single file keeps the bare
    // name.
    std::string fileName = files == 1 ? name : name + "." + std::to_string(f);
    // Each header is its own member. Its size, mebibytes shifted left by 20 in 64 bits, equals the
    // zero copies that follow, and a whole number of MiB needs no tar padding.
    if (!single) put(compressed(ustarHeader(fileName, uint64_t{mebibytes} << 20), filter));
    for (unsigned i = 0; i < mebibytes; ++i) put(zeros);
  }
  // tar's end marker is only two 512-byte zero blocks, so one more MiB of zeros covers it.
  if (!single) put(zeros);  // the end-of-archive blocks
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void writeCompressed(const std::string& path, const std::string& data) {
  writeBytes(path, compressed(data, filterFor(path)));
}

void replaceFirst(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t at = bytes.find(from);
  // Nothing is written when `from` is absent or the lengths differ. Equal lengths keep every later
  // offset in the file valid.
  if (at == std::string::npos || from.size() != to.size()) throw std::runtime_error("cannot replace " + from);
  bytes.replace(at, from.size(), to);
  writeBytes(path, bytes);
}

void relistZip(const std::string& path, const std::vector<std::pair<size_t, std::string>>& listing) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The end-of-central-directory record holds the central directory's size at +12 and its offset
  // at +16.
  size_t end = bytes.rfind("PK\5\6");
  if (end == std::string::npos) throw std::runtime_error("no zip end record in " + path);
  uint32_t cdSize = getLE32(bytes, end + 12), cdOffset = getLE32(bytes, end + 16);
  std::vector<std::string> entries;
  // Each central entry is 46 fixed bytes plus its name, extra and comment lengths, which are
  // 16-bit fields at 28, 30 and 32. A 5-byte name with no extra field or comment makes 51 bytes.
  for (size_t at = cdOffset; at < cdOffset + cdSize;) {
    auto len = [&](size_t off) { return static_cast<size_t>(getLE32(bytes, at + off) & 0xffff); };
    size_t size = 46 + len(28) + len(30) + len(32);
    entries.push_back(bytes.substr(at, size));
    at += size;
  }
  std::string cd;
  for (const auto& [index, name] : listing) {
    // at throws std::out_of_range for an index past the original entries.
    const std::string& e = entries.at(index);
    size_t nameLen = getLE32(e, 28) & 0xffff;
    std::string header = e.substr(0, 46);
    header[28] = static_cast<char>(name.size() & 0xff);
    header[29] = static_cast<char>(name.size() >> 8);
    // Only the name and its length change. The extra field and comment after the old name are
    // kept, and the offsets to the local headers still point at the untouched data.
    cd += header + name + e.substr(46 + nameLen);
  }
  std::string tail = bytes.substr(end);
  // Both 16-bit entry counts (this disk's and the total) get the count's low byte and a zero high
  // byte, so they are exact only up to 255 entries.
  tail[8] = tail[10] = static_cast<char>(listing.size());
  tail[9] = tail[11] = 0;
  // The new directory starts at the old cdOffset, so only its size changes.
  putLE32(tail, 12, static_cast<uint32_t>(cd.size()));
  writeBytes(path, bytes.substr(0, cdOffset) + cd + tail);
}

void writeZipDeclaring(const std::string& path, const std::string& name, uint32_t actual, uint32_t declared) {
  writeArchive(path, {file(name, std::string(actual, '\0'))});
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The size stands in the local header, in a data descriptor after the
  // data if there is one, and in the central directory.
  const struct {
    const char* signature;
    size_t offset;
  } places[] = {{"PK\3\4", 22}, {"PK\7\10", 12}, {"PK\1\2", 24}};
  for (const auto& p : places) {
    size_t at = bytes.find(p.signature);
    // Only the first record of each kind is patched, and only when it holds `actual`. A missing
    // descriptor, or a size field the writer left at zero, stays as written.
    if (at != std::string::npos && getLE32(bytes, at + p.offset) == actual) putLE32(bytes, at + p.offset, declared);
  }
  writeBytes(path, bytes);
}

void writeArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
  Utf8Locale utf8;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  // Zip compresses each entry itself, so only tar gets a whole-stream filter.
  if (path.ends_with(".zip")) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    check(a.get(), filterFor(path)(a.get()));
  }
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    using T = ArchiveEntry::Type;
    // Hardlink maps to AE_IFREG; it is marked by the hardlink target set below.
    mode_t type = e.type == T::Dir          ? AE_IFDIR
                  : e.type == T::Symlink    ? AE_IFLNK
                  : e.type == T::Fifo       ? AE_IFIFO
                  : e.type == T::CharDevice ? AE_IFCHR
                                            : AE_IFREG;
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), e.mode);
    if (e.type == T::Symlink) archive_entry_set_symlink(entry.get(), e.data.c_str());
    if (e.type == T::Hardlink) archive_entry_set_hardlink(entry.get(), e.data.c_str());
    if (e.type == T::CharDevice) archive_entry_set_rdev(entry.get(), makedev(1, 3));
    bool hasData = e.type == T::File;
    // Only regular files carry data; every other type declares size 0, so no data follows its
    // header.
    archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN) {
      throw std::runtime_error(archive_error_string(a.get()));
    }
    if (hasData && !e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  // Close writes the end of the archive and flushes the filter. Unlike the header check, a warning
  // here also throws.
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
}

std::vector<ArchiveEntry> readArchive(const std::string& path) {
  Utf8Locale utf8;
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  // Every filter and format is enabled, so the file name's suffix plays no part in reading.
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  std::vector<ArchiveEntry> entries;
  archive_entry* e = nullptr;
  // The loop stops at the end of the archive or at the first warning or error, and returns the
  // entries read so far without throwing.
  while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
    ArchiveEntry out{archive_entry_pathname(e)};
    out.mode = archive_entry_perm(e);
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        out.type = ArchiveEntry::Type::Dir;
        break;
      case AE_IFLNK:
        out.type = ArchiveEntry::Type::Symlink;
        out.data = archive_entry_symlink(e);
        break;
      default:
        out.type = ArchiveEntry::Type::File;
        out.data.resize(static_cast<size_t>(archive_entry_size(e)));
        // The read asks for the declared size in one call; if it returns less, the rest of `data`
        // stays zero.
        if (!out.data.empty()) archive_read_data(a.get(), out.data.data(), out.data.size());
    }
    entries.push_back(std::move(out));
  }
  return entries;
}

}  // namespace jev::test
