#pragma once

// Reading a program's own small files (the push subscription, the window's
// size, the development distributor's registrations) without ever blocking
// on what someone put in their place.

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/glib/glib_ptr.h"

namespace vorka::glib {

/// What reading a small file found.
struct SmallFile {
  enum class Outcome { Read, Missing, Unusable } outcome = Outcome::Missing;
  std::string text;
  /// Why the file cannot be used, for the log.
  std::string why;
};

/// Whether a symbolic link in the file's place is followed or refused.
enum class Links { Follow, Refuse };

/// Reads `path` if it is a regular file of at most `limit` bytes. Never
/// blocks: a FIFO or a device in its place is refused before it is read.
inline SmallFile readSmallFile(const std::string& path, std::size_t limit, Links links) {
  SmallFile result;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                                   (links == Links::Refuse ? O_NOFOLLOW : 0)));
  if (!fd) {
    if (errno == ENOENT) return result;
    result.outcome = SmallFile::Outcome::Unusable;
    result.why = std::string("cannot be opened: ") + g_strerror(errno);
    return result;
  }
  struct stat info = {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    result.outcome = SmallFile::Outcome::Unusable;
    result.why = "is not a regular file";
    return result;
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    result.outcome = SmallFile::Outcome::Unusable;
    result.why = "is larger than " + std::to_string(limit) + " bytes";
    return result;
  }
  std::string text;
  char buffer[4096];
  // The size is checked again while reading: the file may grow meanwhile.
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.outcome = SmallFile::Outcome::Unusable;
      result.why = std::string("cannot be read: ") + g_strerror(errno);
      return result;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > limit) {
    result.outcome = SmallFile::Outcome::Unusable;
    result.why = "is larger than " + std::to_string(limit) + " bytes";
    return result;
  }
  result.outcome = SmallFile::Outcome::Read;
  result.text = std::move(text);
  return result;
}

}  // namespace vorka::glib

namespace vorka::gtk {
using namespace vorka::glib;
}  // namespace vorka::gtk
