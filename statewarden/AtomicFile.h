#pragma once
// Replacing a small settings file in one step: the text goes to
// "<file>.tmp" in the same folder, is flushed, and is renamed over the file,
// so a reader (or a power cut) sees the old file or the new one, never a
// part.
#include <string>

namespace statewarden {

// `framePath` is opened under the path root. False (errno kept) when the
// temporary file cannot be written or renamed; the old file is then intact.
bool replaceFileAtomically(const std::string& framePath, const std::string& text);

}  // namespace statewarden
