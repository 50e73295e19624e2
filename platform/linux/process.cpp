#include "platform/process.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ombrel::platform {

namespace {

// The pointers borrow the strings of `argv`, which must stay alive and unchanged until the spawn
// call returns. The closing null is what ends the list for that call.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Sends every piece, or stops quietly when the program closed its end (it ended, or reads no
// further): its exit status says how it fared.
void send_all(int fd, const ProcessInput& input) {
  for (auto piece : input) {
    while (!piece.empty()) {
      // A socket rather than a pipe: MSG_NOSIGNAL keeps a closed reader from raising SIGPIPE.
      const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      piece = piece.subspan(static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

ProcessOutcome run_and_wait(const std::vector<std::string>& argv, const ProcessInput& input) {
  ProcessOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no program given";
    return outcome;
  }
  if (argv[0].empty() || argv[0].front() != '/') {
    outcome.error = "not an absolute path: " + argv[0];
    return outcome;
  }
  int sockets[2] = {-1, -1};
  if (!input.empty() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.empty()) {
    // Nothing may wait for an answer on a terminal the user does not see.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
  }
  pid_t pid = 0;
  auto args = c_argv(argv);
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (sockets[1] >= 0) ::close(sockets[1]);
  if (failed != 0) {
    if (sockets[0] >= 0) ::close(sockets[0]);
    outcome.kind =
        failed == ENOENT ? ProcessOutcome::Kind::NotFound : ProcessOutcome::Kind::NotStarted;
    outcome.error = std::strerror(failed);
    return outcome;
  }
  if (sockets[0] >= 0) {
    send_all(sockets[0], input);
    ::close(sockets[0]);
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.kind = ProcessOutcome::Kind::Exited;
    outcome.code = WEXITSTATUS(status);
  } else {
    outcome.kind = ProcessOutcome::Kind::Signalled;
    outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected("no program given");
  auto args = c_argv(argv);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is reparented away from us at once.
  if (g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    &error)) {
    return {};
  }
  std::string text = error ? error->message : "the program could not be started";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

}  // namespace ombrel::platform
