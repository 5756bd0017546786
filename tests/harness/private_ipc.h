// A private IPC namespace for test and benchmark processes: the shared
// selection area lives at a fixed System V key, and nothing these programs
// do may reach the machine's own segment or another run's.
#ifndef PRIVATE_IPC_H
#define PRIVATE_IPC_H

// Enters a new IPC namespace (as root directly; otherwise inside a new user
// namespace that maps the caller to root).  False, with errno set, when
// neither is allowed.
bool enter_private_ipc_namespace();

#endif
