#pragma once
// Descriptors kept from the programs this process starts: every one is close-on-exec. And the
// number of descriptors this process may hold at once.

#include <cstdint>

namespace platform {

// A socket that is close-on-exec from its first moment; -1 with errno set on failure.
int open_socket_close_on_exec(int family, int type, int protocol);

// Marks every open descriptor from `first` on close-on-exec, for those that a library opens
// without it. Nothing in this program hands a descriptor to a child on purpose.
void mark_close_on_exec_from(int first);

// Raises the soft limit of open descriptors to the hard one, since every file in flight holds its
// file and a socket. Answers the soft limit in force afterwards. The soft limit it found is kept
// for the programs this process starts.
std::uint64_t raise_descriptor_limit();

// Sets the soft limit back to the one raise_descriptor_limit found, for a program about to be
// started: other programs expect the usual limit (some size tables by it, some select() on their
// descriptors). Nothing but a system call, so it may run in a child between fork and exec.
// Answers false when the limit was never raised or could not be set.
bool restore_descriptor_limit();

}  // namespace platform
