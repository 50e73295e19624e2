// One instance per user: an flock on a file in the user's runtime folder (the kernel drops it
// when its holder dies, so a crash leaves nothing that blocks later starts) and a Unix socket
// beside it that takes handoffs from peers of the same user only.
//
// A handoff on the socket: the message number (1542) and the payload length, each 4 bytes in
// host order, then the payload; the first instance answers one byte once it has handled it.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/instance_guard.h"

namespace ombrel::platform {

namespace {

constexpr std::uint32_t kMaxPayload = 1 << 20;
constexpr guint kPeerTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 10000;
// Peers being read at once. A newcomer beyond them takes the place of the one that has done
// least (nothing sent before half a header, oldest first), so peers that connect and idle
// cannot keep a real second start out.
constexpr std::size_t kMaxPendingPeers = 16;
// Read per wake-up, so a large payload cannot hold the main loop either.
constexpr std::size_t kReadChunk = 64 * 1024;

// Waits for `fd` to be ready for `events` until `deadline`; false on time-out or error.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events);
  }
}

bool read_exact(int fd, void* out, std::size_t size,
                std::chrono::steady_clock::time_point deadline) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    if (!wait_fd(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, bytes, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exact(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// A folder only this user can use: $XDG_RUNTIME_DIR/<id>, else /tmp/<id>-<uid>.
std::optional<std::filesystem::path> private_folder(std::string_view identifier) {
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    folder = std::filesystem::path(runtime) / std::string(identifier);
  } else {
    folder = "/tmp/" + std::string(identifier) + "-" + std::to_string(::getuid());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return folder;
}

class UnixInstanceGuard : public InstanceGuard {
 public:
  explicit UnixInstanceGuard(std::string identifier) : identifier_(std::move(identifier)) {}
  ~UnixInstanceGuard() override {
    release();
    if (peer_ >= 0) ::close(peer_);
  }

  Role acquire(Receiver receiver) override {
    auto folder = private_folder(identifier_);
    if (!folder) return Role::Unguarded;
    socket_path_ = (*folder / "instance.sock").string();
    const std::string lock_path = (*folder / "instance.lock").string();
    if (socket_path_.size() >= sizeof(sockaddr_un{}.sun_path)) return Role::Unguarded;

    lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) return Role::Unguarded;
    if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
      receiver_ = std::move(receiver);
      // Should listening fail, later starts find no socket and run on without the guard.
      listen_socket();
      return Role::First;
    }
    ::close(lock_);
    lock_ = -1;
    // The holder may be between taking the lock and listening: give it a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < deadline) {
      if (connect_socket()) return Role::Second;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Role::Unguarded;
  }

  std::expected<void, std::string> hand_over(std::string_view payload) override {
    if (peer_ < 0) return std::unexpected("no first instance to hand over to");
    if (payload.size() > kMaxPayload) return std::unexpected("the handoff is too large");
    const std::uint32_t header[2] = {kHandoffMessageId, static_cast<std::uint32_t>(payload.size())};
    if (!write_exact(peer_, header, sizeof header) ||
        !write_exact(peer_, payload.data(), payload.size())) {
      return std::unexpected(std::string("handoff: ") + std::strerror(errno));
    }
    char answer = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    if (!read_exact(peer_, &answer, 1, deadline)) {
      return std::unexpected("the first instance did not answer the handoff");
    }
    return {};
  }

  void release() override {
    if (source_) g_source_remove(source_);
    source_ = 0;
    if (listener_ >= 0) {
      ::close(listener_);
      // Ours to remove only while the lock is still held.
      ::unlink(socket_path_.c_str());
    }
    listener_ = -1;
    peers_.clear();
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
  }

 private:
  sockaddr_un address() const {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    return a;
  }

  bool listen_socket() {
    ::unlink(socket_path_.c_str());  // a crashed holder's
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return false;
    const sockaddr_un a = address();
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
      return false;
    }
    source_ = g_unix_fd_add(listener_, G_IO_IN, on_accept, this);
    return true;
  }

  bool connect_socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un a = address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || !same_user(fd)) {
      ::close(fd);
      return false;
    }
    peer_ = fd;
    return true;
  }

  // A connected peer, read without blocking: the main loop wakes for its bytes, and a peer
  // that is not done within kPeerTimeoutMs is dropped unanswered.
  struct Peer {
    UnixInstanceGuard* guard = nullptr;
    int fd = -1;
    std::uint32_t header[2] = {};
    std::size_t header_got = 0;
    std::string payload;
    std::size_t payload_got = 0;
    std::uint64_t arrival = 0;
    guint watch = 0;
    guint timer = 0;
    // 0: nothing sent yet, 1: part of the header, 2: the whole header; bytes still waiting in
    // the socket count as sent.
    int stage() const {
      int waiting = 0;
      if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
      const std::size_t sent = header_got + static_cast<std::size_t>(waiting);
      return sent >= sizeof header ? 2 : sent > 0 ? 1 : 0;
    }
    ~Peer() {
      if (watch) g_source_remove(watch);
      if (timer) g_source_remove(timer);
      if (fd >= 0) ::close(fd);
    }
  };

  static gboolean on_accept(gint, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<UnixInstanceGuard*>(self_ptr);
    const int fd = ::accept4(self->listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return G_SOURCE_CONTINUE;
    if (!same_user(fd)) {
      ::close(fd);
      return G_SOURCE_CONTINUE;
    }
    if (self->peers_.size() >= kMaxPendingPeers) self->drop_idlest();
    auto peer = std::make_unique<Peer>();
    peer->guard = self;
    peer->fd = fd;
    peer->arrival = ++self->arrivals_;
    peer->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                on_peer_readable, peer.get());
    peer->timer = g_timeout_add(kPeerTimeoutMs, on_peer_late, peer.get());
    self->peers_.emplace(peer.get(), std::move(peer));
    return G_SOURCE_CONTINUE;
  }

  // Closes, unanswered, the peer that has sent least, the oldest of those.
  void drop_idlest() {
    Peer* idlest = nullptr;
    int idlest_stage = 0;
    for (const auto& [ptr, peer] : peers_) {
      const int stage = peer->stage();
      if (!idlest || stage < idlest_stage ||
          (stage == idlest_stage && peer->arrival < idlest->arrival)) {
        idlest = ptr;
        idlest_stage = stage;
      }
    }
    if (idlest) peers_.erase(idlest);
  }

  static gboolean on_peer_late(gpointer peer_ptr) {
    auto* peer = static_cast<Peer*>(peer_ptr);
    peer->timer = 0;  // this source ends with the return
    peer->guard->peers_.erase(peer);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_peer_readable(gint, GIOCondition, gpointer peer_ptr) {
    auto* peer = static_cast<Peer*>(peer_ptr);
    UnixInstanceGuard* self = peer->guard;
    switch (read_some(*peer)) {
      case Progress::More:
        return G_SOURCE_CONTINUE;
      case Progress::Failed:
        peer->watch = 0;
        self->peers_.erase(peer);
        return G_SOURCE_REMOVE;
      case Progress::Done:
        break;
    }
    // Out of the table before the receiver runs: it may release the guard.
    peer->watch = 0;
    auto node = self->peers_.extract(peer);
    if (self->receiver_) self->receiver_(peer->payload);
    const char done = 1;
    write_exact(peer->fd, &done, 1);
    return G_SOURCE_REMOVE;
  }

  enum class Progress { More, Done, Failed };

  // Takes what the peer has sent so far.
  static Progress read_some(Peer& peer) {
    char* into = nullptr;
    std::size_t want = 0;
    if (peer.header_got < sizeof peer.header) {
      into = reinterpret_cast<char*>(peer.header) + peer.header_got;
      want = sizeof peer.header - peer.header_got;
    } else {
      into = peer.payload.data() + peer.payload_got;
      want = std::min(peer.payload.size() - peer.payload_got, kReadChunk);
    }
    const ssize_t n = ::recv(peer.fd, into, want, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Progress::More;
    }
    if (n <= 0) return Progress::Failed;
    if (peer.header_got < sizeof peer.header) {
      peer.header_got += static_cast<std::size_t>(n);
      if (peer.header_got < sizeof peer.header) return Progress::More;
      if (peer.header[0] != kHandoffMessageId || peer.header[1] > kMaxPayload) {
        return Progress::Failed;
      }
      peer.payload.assign(peer.header[1], '\0');
    } else {
      peer.payload_got += static_cast<std::size_t>(n);
    }
    return peer.payload_got == peer.payload.size() ? Progress::Done : Progress::More;
  }

  std::string identifier_;
  std::string socket_path_;
  Receiver receiver_;
  int lock_ = -1;
  int listener_ = -1;
  int peer_ = -1;
  guint source_ = 0;
  std::uint64_t arrivals_ = 0;
  std::map<Peer*, std::unique_ptr<Peer>> peers_;
};

}  // namespace

std::unique_ptr<InstanceGuard> make_instance_guard(std::string_view identifier) {
  return std::make_unique<UnixInstanceGuard>(std::string(identifier));
}

}  // namespace ombrel::platform
