#pragma once

namespace tavrel {

// Makes a helper program contained, before it loads any vendor code: what
// that code forks ends when the helper ends, however the helper ends (killed
// at a timeout, stopped, crashed, or with its parent, since a helper ends
// with it). Called once, from main while the process has one thread, with
// main's `argv` and the answering channel still its standard output.
//
// Where the machine allows, the vendor code runs in a PID namespace of its
// own, whose every process the kernel kills when it ends, in whatever
// session or process group it went; otherwise (no privilege and user
// namespaces off) in the helper's process group, killed whole when the
// helper ends, which a process that calls setsid or setpgid escapes.
//
// The first four bytes written to the answering channel are the pid (a
// pid_t, in this machine's byte order) of the process that runs the vendor
// code: the parent reaps that one as its own child. It is this process, or,
// for a namespace, a new process that the parent owns as its child (this
// one then ends: a process that made a PID namespace cannot start threads,
// so the vendor code cannot run in it). The new process runs this program
// anew and comes back here, where this returns.
void ContainHelper(char** argv);

} // namespace tavrel
