// Shared by the notifier's library test and benchmark: the real shared object loaded the way the
// router loads it, and the listeners a host may meet at the other end of the pipe.
#pragma once

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connnotify/notify_records.h"
#include "platform/linux/unix_socket.h"
#include "tests/platform_win32/pipe_test_support.h"

namespace notifytest {

inline constexpr const char16_t* kListenerPipe = u"\\\\.\\pipe\\orv@Kestrow";

// One loaded copy of the library. Each copy is loaded from its own file, so it is a copy of its
// own with its own counter, as in a new process.
class LoadedNotifier {
 public:
  explicit LoadedNotifier(const std::string& folder) {
    static std::atomic<int> copies{0};
    path_ = folder + "/liborvConnNotify-" + std::to_string(++copies) + ".so";
    std::error_code copied;
    std::filesystem::copy_file(CONNNOTIFY_LIBRARY, path_, copied);
    if (copied) {
      error_ = copied.message();
      return;
    }
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      error_ = ::dlerror();
      return;
    }
    add_ = reinterpret_cast<PF_AddConnectNotify>(::dlsym(handle_, kAddConnectNotifyName));
    cancel_ = reinterpret_cast<PF_CancelConnectNotify>(::dlsym(handle_, kCancelConnectNotifyName));
    if (!Ok()) error_ = "an export is missing";
  }
  ~LoadedNotifier() {
    if (handle_) ::dlclose(handle_);
  }
  LoadedNotifier(const LoadedNotifier&) = delete;
  LoadedNotifier& operator=(const LoadedNotifier&) = delete;

  bool Ok() const { return add_ && cancel_; }
  const std::string& Error() const { return error_; }
  DWORD Add(NOTIFYINFO* info, NOTIFYADD* add) const { return add_(info, add); }
  DWORD Cancel(NOTIFYINFO* info, NOTIFYCANCEL* cancel) const { return cancel_(info, cancel); }

 private:
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  PF_AddConnectNotify add_ = nullptr;
  PF_CancelConnectNotify cancel_ = nullptr;
};

// Every way the program's end of the pipe can behave towards a caller.
enum class Listener {
  None,               // no program running
  NeverAccepts,       // a server whose listen queue is full
  Busy,               // a server serving another client: the caller waits in the queue
  AcceptsNeverReads,  // connections taken, messages left unread
  ReadsNeverAnswers,  // messages read, no reply
  Answers,            // the program's listener: read, echo, disconnect
};

inline const char* ListenerName(Listener kind) {
  switch (kind) {
    case Listener::None:
      return "NoServer";
    case Listener::NeverAccepts:
      return "NeverAccepts";
    case Listener::Busy:
      return "Busy";
    case Listener::AcceptsNeverReads:
      return "AcceptsNeverReads";
    case Listener::ReadsNeverAnswers:
      return "ReadsNeverAnswers";
    case Listener::Answers:
      return "Answers";
  }
  return "?";
}

// A listener of one kind on kListenerPipe in the current pipe folder, for as long as it lives.
// The stalling kinds keep every connection open, so no caller learns anything from a hang-up.
class ListenerOfKind {
 public:
  ListenerOfKind(Listener kind, const std::string& folder) : kind_(kind) {
    switch (kind) {
      case Listener::None:
        ok_ = true;
        break;
      case Listener::NeverAccepts:
        StartFull(folder);
        break;
      case Listener::Busy:
        StartBusy(folder);
        break;
      case Listener::AcceptsNeverReads:
      case Listener::ReadsNeverAnswers:
        StartStalling(folder);
        break;
      case Listener::Answers:
        echo_ = std::make_unique<pipetest::EchoServer>(kListenerPipe);
        ok_ = echo_->Ok();
        break;
    }
  }
  ~ListenerOfKind() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool Ok() const { return ok_; }

  // Connections taken so far and, for ReadsNeverAnswers, the messages read from them.
  std::size_t Accepted() {
    std::lock_guard guard(lock_);
    return accepted_.size();
  }
  std::vector<std::vector<unsigned char>> Messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  // The real server, never waiting for a client, and its queue filled by idle connections.
  void StartFull(const std::string& folder) {
    server_ = pipetest::MakeServer(kListenerPipe);
    std::string path;
    if (!server_ || win32::PipeSocketPath(kListenerPipe, folder, path) != ERROR_SUCCESS) return;
    for (;;) {
      linuxsys::UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      if (::connect(sock.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ok_ = errno == EAGAIN && queued_.size() >= win32::kPipeQueueLength;
        return;
      }
      queued_.push_back(std::move(sock));
      if (queued_.size() > 1000) return;
    }
  }

  // The real server, connected to an idle client it never lets go.
  void StartBusy(const std::string& folder) {
    server_ = pipetest::MakeServer(kListenerPipe);
    std::string path;
    if (!server_ || win32::PipeSocketPath(kListenerPipe, folder, path) != ERROR_SUCCESS) return;
    linuxsys::UniqueFd holder;
    if (linuxsys::UnixSocketConnect(path, SOCK_SEQPACKET, std::nullopt, holder) != 0) return;
    ConnectNamedPipe(server_.get(), nullptr);
    queued_.push_back(std::move(holder));
    ok_ = true;
  }

  // A bare socket at the pipe's name, as a server of the same user would have it.
  void StartStalling(const std::string& folder) {
    std::string path;
    if (win32::PipeSocketPath(kListenerPipe, folder, path) != ERROR_SUCCESS) return;
    if (linuxsys::UnixSocketListen(path, SOCK_SEQPACKET, 0600, win32::kPipeQueueLength,
                                   listening_) != 0) {
      return;
    }
    ok_ = true;
    thread_ = std::thread([this] { Serve(); });
  }

  void Serve() {
    while (!stop_) {
      pollfd p{listening_.Get(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      linuxsys::UniqueFd client(::accept4(listening_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      std::vector<unsigned char> message;
      if (kind_ == Listener::ReadsNeverAnswers) {
        message.resize(4096);
        ssize_t n = ::recv(client.Get(), message.data(), message.size(), 0);
        message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      }
      std::lock_guard guard(lock_);
      accepted_.push_back(std::move(client));
      if (kind_ == Listener::ReadsNeverAnswers) messages_.push_back(std::move(message));
    }
  }

  const Listener kind_;
  bool ok_ = false;
  std::unique_ptr<pipetest::EchoServer> echo_;
  pipetest::UniqueHandle server_;
  std::vector<linuxsys::UniqueFd> queued_;
  linuxsys::UniqueFd listening_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<linuxsys::UniqueFd> accepted_;
  std::vector<std::vector<unsigned char>> messages_;
};

}  // namespace notifytest
