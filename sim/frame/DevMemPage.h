#pragma once
// A rooted "/dev/mem" for simulated runs of the tools that talk to the
// MicroBlaze: a sparse file holding only the mailbox page at its physical
// address, idle (nothing to read, room to write). What a tool sends stays in
// the page's word 0, the last command word written.
#include <cstdint>
#include <string>

namespace zorvix::sim {

inline constexpr uint64_t kMailboxPhysicalAddress = 0x83810000;

// Makes (or extends) "/dev/mem" below `rootDir` and sets the page idle.
// Throws std::runtime_error naming the file when it cannot.
void layOutDevMem(const std::string& rootDir);

}  // namespace zorvix::sim
