#pragma once
// One of each hardware-owning daemon per frame root. Two head controllers,
// two link daemons or two frame daemons on one frame write the same
// registers against each other; the second one to start refuses to run.
//
// The lock is an flock() on /var/run/<name>.pid under the root, which holds
// the holder's pid for the refusal to name. The kernel drops the lock when
// the holder ends, however it ends, so a file left behind never blocks a
// start. The descriptor is close-on-exec: a child the daemon starts does not
// hold its parent's lock.
namespace zorvix {

// Takes the lock of daemon `name` for the rest of this process's life. Call
// after detaching from the terminal, so that the file names the process that
// runs. A holder may be a predecessor that is ending: the lock is waited for
// up to predecessorWait() (platform/PredecessorWait.h), with one line on
// stderr and in the log naming the holder as the wait starts and one when
// it let go. False when the holder still has it after the wait: one line
// names its pid, and the caller exits with status 1. A lock file that
// cannot be made is logged and the daemon runs unguarded (true): a frame
// must not stay down for a lock file.
bool holdInstanceLock(const char* name);

}  // namespace zorvix
