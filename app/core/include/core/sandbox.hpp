// Taking network access away from a helper before it reads a file from
// outside, so that whatever the file makes a library do, it reaches no
// address.
//
//   core::sandbox::refuse_network();  // first thing in the helper's main
//
// Applies to the calling process and to every thread and child it starts
// later; call it before starting threads.
#pragma once

namespace core::sandbox {

enum class NetworkCut {
  Refused,      // socket() and io_uring_setup() now fail with EACCES
  Unavailable,  // the kernel (or a container) allows no filter: nothing changed
};

// A seccomp filter: no new socket of any family, no io_uring (which can
// open sockets too), and no system call through another architecture's
// entry point. Everything else is allowed, so file reading is unchanged.
NetworkCut refuse_network();

}  // namespace core::sandbox
