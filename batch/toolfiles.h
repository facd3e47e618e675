// The batch tool's own files: its script, rates tables, pictures and records. A failure's reason
// is the system's ("No such file or directory"), for the caller to name the file.
#pragma once

#include "result.h"

#include <cstddef>
#include <string>

namespace batch {

// Reads all of fd into text, but no more than limit bytes: a larger input (or an endless one, such
// as /dev/zero) is refused with "larger than N MiB".
TResult ReadAll(int fd, size_t limit, std::string& text);
// The same for a file by name.
TResult ReadFile(const std::string& path, size_t limit, std::string& text);

// Writes all of data to path, creating it or, with append, adding to its end; closes it before it
// returns, so that what was written survives whatever happens to this process afterwards.
TResult WriteFile(const std::string& path, const void* data, size_t size, bool append);
TResult WriteFile(const std::string& path, const std::string& text, bool append);

// Writes all of data to fd.
TResult WriteAll(int fd, const void* data, size_t size);

} // namespace batch
