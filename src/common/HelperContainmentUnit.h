#pragma once

namespace tavrel {

// How a helper holds what its vendor code forks.
enum class THelperContainment {
    // A PID namespace of the helper's own: every process in it is killed
    // when the helper ends, in whatever session or process group it went.
    Namespace,
    // The helper's process group, killed whole when the helper ends; a
    // process that leaves the group (setsid, setpgid) escapes it. Where the
    // machine allows no namespace: no privilege, user namespaces off.
    ProcessGroup,
    // Nothing beyond the helper itself (no process could be made to watch
    // it).
    None,
};

// Makes a helper program contained, before it loads any vendor code: what
// that code forks ends when the helper ends, however the helper ends (killed
// at a timeout, stopped, crashed, or with its parent, since a helper ends
// with it). Called once, from main while the process has one thread, with
// main's `argv` and the answering channel still its standard output.
//
// The first four bytes written there are the pid (a pid_t, in this
// machine's byte order) of the process that runs the vendor code: the
// parent reaps that one as its own child. It is this process, or, for a
// namespace, a new process that the parent owns as its child (this one then
// ends: a process that made a PID namespace cannot start threads, so the
// vendor code cannot run in it). The new process runs this program anew
// and comes back here, where this returns.
THelperContainment ContainHelper(char** argv);

} // namespace tavrel
