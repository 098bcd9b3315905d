// Arbitrary message sizes and read sizes through a real pipe: every message must come back
// whole, in order, cut into reads exactly where ERROR_MORE_DATA says.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/linux/unix_socket.h"
#include "tests/platform_win32/pipe_test_support.h"

namespace {

// The pipe name shared by every fuzz input; all inputs reuse the one pipe instance that Pair
// creates under it.
constexpr const char16_t* kName = u"\\\\.\\pipe\\fuzz@Pipes";

// Builds one message-mode server instance and a raw SOCK_SEQPACKET client connected to its socket
// path, then expects the server's wait to find the client already there; any failure aborts the
// whole run.
struct Pair {
  Pair() {
    server = pipetest::MakeServer(kName);
    std::string path;
    win32::PipeSocketPath(kName, folder.Path(), path);
    if (!server || linuxsys::UnixSocketConnect(path, SOCK_SEQPACKET, std::nullopt, client) != 0)
      std::abort();
    // A TRUE result also aborts: the client connected before the wait, so only FALSE with
    // ERROR_PIPE_CONNECTED is the expected outcome.
    if (ConnectNamedPipe(server.get(), nullptr) || GetLastError() != ERROR_PIPE_CONNECTED)
      std::abort();
  }
  pipetest::TempPipeFolder folder;
  pipetest::UniqueHandle server;
  linuxsys::UniqueFd client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The pair is never deleted, so the same connection carries every input; each input must read
  // back all it sent, or the leftovers would be read by the next input.
  static Pair* pair = new Pair;  // one connection for the whole run
  struct Message {
    std::vector<unsigned char> bytes;
    DWORD readSize;
  };
  std::vector<Message> messages;
  // Every 3 input bytes make one message, up to 16 messages; 1 or 2 trailing bytes are ignored.
  // For bytes 0x10 0x27 0x05, the length is 0x2710 = 10000 % 3000 = 1000 and the read size is 6.
  for (std::size_t i = 0; i + 3 <= size && messages.size() < 16; i += 3) {
    std::size_t length = (data[i] | (data[i + 1] << 8)) % 3000;
    // The read size ranges from 1 to 255, except that a byte of 255 maps to 4096, which is the
    // whole buffer.
    Message m{std::vector<unsigned char>(length), data[i + 2] == 255 ? 4096u : data[i + 2] + 1u};
    // The bytes depend on both the position and i, so a chunk appended in the wrong place or from
    // another message fails the comparison.
    for (std::size_t k = 0; k < length; ++k) m.bytes[k] = static_cast<unsigned char>(k * 31 + i);
    messages.push_back(std::move(m));
  }
  for (const auto& m : messages) {
    if (::send(pair->client.Get(), m.bytes.data(), m.bytes.size(), 0) !=
        static_cast<ssize_t>(m.bytes.size()))
      std::abort();
  }
  std::vector<unsigned char> buffer(4096);
  for (const auto& m : messages) {
    std::vector<unsigned char> got;
    for (;;) {
      DWORD read = 0;
      BOOL ok = ReadFile(pair->server.get(), buffer.data(), m.readSize, &read, nullptr);
      if (read > m.readSize) std::abort();
      got.insert(got.end(), buffer.begin(), buffer.begin() + read);
      if (ok) break;
      // A partial read must fill exactly the size asked for. For example, a 1000-byte message read
      // 6 bytes at a time gives 166 reads that end in ERROR_MORE_DATA and then one successful read
      // of 4 bytes.
      if (GetLastError() != ERROR_MORE_DATA || read != m.readSize) std::abort();
    }
    if (got != m.bytes) std::abort();
  }
  return 0;
}
