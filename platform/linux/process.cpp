/*
 * Starts other programs from a list of words whose first one is the program, looked up on PATH and
 * run without a shell, so no word is expanded or split. One entry point blocks until the child
 * ends and reports how it ended; the other returns once the child has started and learns nothing
 * of its end. Both refuse an empty list before touching its first word.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>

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

}  // namespace

ProcessOutcome run_and_wait(const std::vector<std::string>& argv) {
  ProcessOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no program given";
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing may wait for an answer on a terminal the user does not see.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto args = c_argv(argv);
  // The error comes back as the return value, not in errno, so it is kept for the checks below.
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    outcome.kind =
        failed == ENOENT ? ProcessOutcome::Kind::NotFound : ProcessOutcome::Kind::NotStarted;
    outcome.error = std::strerror(failed);
    return outcome;
  }
  int status = 0;
  pid_t waited = 0;
  // A signal handled by this process can interrupt the wait; without the retry the child would be
  // left unreaped.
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
