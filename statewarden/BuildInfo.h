#pragma once
// What the platform writes about the build and the frame, read once or until
// known: the build version from /etc/build.prop and the frame type from the
// frame daemon's detection report /tmp/zorvixdetect.txt.
#include <string>

namespace statewarden {

constexpr const char* kBuildPropPath = "/etc/build.prop";
constexpr const char* kFrameDetectPath = "/tmp/zorvixdetect.txt";

// VERSION, followed by "(" PROJECT_SVN ")" when that is present; values are
// the text after the first "=" less one '"' directly after it and a final
// '"'. "read error" when that gives no text.
std::string readBuildVersion();
std::string buildVersionFromText(const std::string& buildProp);

// "Frame Type" of the report's first block; -1 while the report is missing,
// holds no block or no non-negative type.
int detectFrameType();

}  // namespace statewarden
