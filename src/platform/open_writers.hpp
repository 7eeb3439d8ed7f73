#pragma once
// Whether another program still holds a file open for writing: a writer that pauses longer than
// the size check would otherwise hand over a file cut in the middle.

#include <filesystem>

namespace platform {

enum class OpenWriters {
  None,     // nobody has it open for writing
  Some,     // a process has it open for writing
  Unknown,  // cannot be told here: callers go by the file's size alone
};

// Asks the system about the file at `path`. Some files cannot be asked about (see the backend);
// they answer Unknown. Cheap: a few system calls, no waiting.
OpenWriters open_writers(const std::filesystem::path& path);

}  // namespace platform
