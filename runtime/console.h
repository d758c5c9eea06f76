// Console output: one buffered output port over the process's standard output.
//
// Bytes are appended to a buffer of 64 KiB and written out when it fills, when the run ends, and
// before any error message goes to stderr, so that what was printed stays printed and comes first;
// a write of the buffer's size or more goes out at once, after what was buffered before it. A write
// that fails (a closed descriptor, a full device, an I/O error) is never ignored: it raises the
// runtime's write error, naming the system's error text. A closed pipe ends the process by
// SIGPIPE, as for any console program.
#pragma once

#include <string>
#include <string_view>

namespace rt::console {

// Starts the port on file descriptor `fd` (1 for the program's standard output).
void initialize(int fd);
// Appends bytes to the port; may write them out, and raise the write error.
void write(std::string_view bytes);
// Writes out what is buffered. Returns false, with the system's error text in `error`, when the
// write fails; the buffer is dropped then, so a second flush does not repeat the failure.
bool flush(std::string* error);
// Tests: send the port's bytes to `sink` instead of the descriptor (null: back to the descriptor).
// While a sink is set, each write appends to it at once; bytes buffered before stay buffered for
// the descriptor.
void capture(std::string* sink);

}  // namespace rt::console
