/*
 * Reads a whole regular file into memory under a byte ceiling. It opens the file non-blocking and
 * refuses directories and other non-regular files. A file whose stat size already exceeds the
 * limit is refused before any read. It then reads to end of file, growing the buffer up to limit+1
 * bytes, and fails once more than limit bytes arrive. Size failures wrap ErrTooLarge so callers
 * can tell them apart.
 */
#include "util/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "util/fs.h"

namespace jev::util {

const Error ErrTooLarge = Error::sentinel("file too large");

std::string limitText(size_t limit) {
  // Whole units are used only when the limit divides evenly. For example, 1048576 gives "1 MiB",
  // 2048 gives "2 KiB" and 1536 gives "1536 bytes".
  if (limit >= (1 << 20) && limit % (1 << 20) == 0) return fmt::format("{} MiB", limit >> 20);
  if (limit >= (1 << 10) && limit % (1 << 10) == 0) return fmt::format("{} KiB", limit >> 10);
  return fmt::format("{} bytes", limit);
}

namespace {

Error tooLarge(const std::string& path, size_t limit) {
  return Error::wrapping(fmt::format("read {}: file exceeds the {} limit", path, limitText(limit)), {ErrTooLarge});
}

}  // namespace

Result<std::string> readFileAtMost(const std::string& path, size_t limit) {
  // Non-blocking, so that a FIFO planted at the name cannot stall the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(Error::fromErrno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::fromErrno("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + path + ": not a regular file"));
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(tooLarge(path, limit));
  // One byte beyond the limit tells a file that grew since the stat.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    // The buffer doubles but never past limit+1. With a stat size of 10 and a limit of 100, it
    // grows 11, 22, 44, 88, 101.
    if (have == data.size()) data.resize(std::min(data.size() * 2, limit + 1));
    ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("read", path, errno));
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > limit) return fail(tooLarge(path, limit));
  }
  // The buffer shrinks to the bytes actually read, dropping the spare byte.
  data.resize(have);
  return data;
}

}  // namespace jev::util
