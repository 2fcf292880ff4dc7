// Standard input and output reserved for protocol messages.
#pragma once

#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

namespace harvoke::mcp {

// Moves the protocol to private copies of descriptors 0 and 1 (closed in child processes), then
// points 0 at /dev/null and 1 at standard error: a child process can neither read a client's
// message nor write between two answers.
class ProtocolStdio {
 public:
  ProtocolStdio();
  ~ProtocolStdio();
  ProtocolStdio(const ProtocolStdio&) = delete;
  ProtocolStdio& operator=(const ProtocolStdio&) = delete;

  std::istream& in() { return in_; }
  std::ostream& out() { return out_; }

 private:
  class InputBuffer : public std::streambuf {
   public:
    explicit InputBuffer(int fd);
    int fd() const { return fd_; }

   protected:
    int_type underflow() override;

   private:
    int fd_;
    std::vector<char> buffer_;
  };

  class OutputBuffer : public std::streambuf {
   public:
    explicit OutputBuffer(int fd);
    int fd() const { return fd_; }

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;

   private:
    bool write_pending();
    int fd_;
    std::vector<char> buffer_;
  };

  InputBuffer in_buffer_;
  OutputBuffer out_buffer_;
  std::istream in_;
  std::ostream out_;
};

}  // namespace harvoke::mcp
