/*
 * Serves the protocol over two stream buffers that call read and write directly on the descriptors
 * taken from 0 and 1. Input is refilled when the stream has used up what the last read brought;
 * output waits until the buffer is full or flushed. An answer therefore leaves only once its
 * writer flushes, and destruction flushes before closing.
 */
#include "mcp/protocol_stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace harvoke::mcp {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// A close-on-exec copy of `fd` for the protocol, with `fd` itself pointed at `replacement`.
int take_descriptor(int fd, int replacement) {
  // Asking for 3 or above keeps the copy off the standard descriptors. If copying fails, the
  // protocol stays on `fd` itself, which is then not redirected.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fd;
  // dup2 leaves close-on-exec off on `fd`, so child processes inherit the replacement although
  // /dev/null was opened with that flag.
  if (replacement >= 0) dup2(replacement, fd);
  return copy;
}

int take_stdin() {
  const int null_device = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int copy = take_descriptor(STDIN_FILENO, null_device);
  if (null_device >= 0) close(null_device);
  return copy;
}

void close_copy(int fd, int original) {
  // Equal numbers mean that no copy was made and the process's own descriptor is in use, which
  // stays open.
  if (fd != original) close(fd);
}

}  // namespace

ProtocolStdio::InputBuffer::InputBuffer(int fd) : fd_(fd), buffer_(kBufferSize) {
  // The empty read area makes the first read call underflow.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

ProtocolStdio::InputBuffer::int_type ProtocolStdio::InputBuffer::underflow() {
  ssize_t count;
  do {
    count = ::read(fd_, buffer_.data(), buffer_.size());
  } while (count < 0 && errno == EINTR);
  // A read error looks the same to the stream as the end of input.
  if (count <= 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
  return traits_type::to_int_type(*gptr());
}

ProtocolStdio::OutputBuffer::OutputBuffer(int fd) : fd_(fd), buffer_(kBufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool ProtocolStdio::OutputBuffer::write_pending() {
  const char* next = pbase();
  // One write may take only part of the text, so the loop goes on from the first byte not yet
  // written.
  while (next < pptr()) {
    const ssize_t written = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

ProtocolStdio::OutputBuffer::int_type ProtocolStdio::OutputBuffer::overflow(int_type ch) {
  // Writing out the full buffer first makes room for `ch`.
  if (!write_pending()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int ProtocolStdio::OutputBuffer::sync() { return write_pending() ? 0 : -1; }

ProtocolStdio::ProtocolStdio()
    : in_buffer_(take_stdin()),
      out_buffer_(take_descriptor(STDOUT_FILENO, STDERR_FILENO)),
      in_(&in_buffer_),
      out_(&out_buffer_) {}

ProtocolStdio::~ProtocolStdio() {
  out_.flush();
  close_copy(in_buffer_.fd(), STDIN_FILENO);
  close_copy(out_buffer_.fd(), STDOUT_FILENO);
}

}  // namespace harvoke::mcp
