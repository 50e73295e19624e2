// The Linux instance guard with real processes, and the desktop-entry scheme registrar,
// each in private XDG folders.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/instance_guard.h"
#include "platform/scheme_registrar.h"
#include "services/deep_link/deep_link.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;
using Role = InstanceGuard::Role;

struct PrivateFolders : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/ombrel-linux-XXXXXX";
    dir = ::mkdtemp(name);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs `body` in a child process; its exit status.
  template <class F>
  pid_t spawn(F body) {
    // The parent gets the pid at once, and status_of turns it into an exit code later. The child
    // leaves through _exit, so it never returns into the test body and runs no exit handlers or
    // destructors for the objects fork copied, such as the parent's guard.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
  }
  // Turns the main loop until `done` or five seconds pass.
  template <class F>
  void pump(F done) {
    // The steady clock keeps the limit at five seconds even if the wall clock is set meanwhile.
    // Nothing tells the caller whether `done` held or time ran out, so each test checks its
    // condition again afterwards.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      ::usleep(1000);
    }
  }
  // Blocks until the child ends and reaps it, so it works once per pid. A child killed by a signal
  // gives -1, which no exit code (0 to 255) can be mistaken for.
  static int status_of(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(PrivateFolders, ASecondProcessHandsItsPayloadToTheFirst) {
  auto first = make_instance_guard("test.ombrel");
  std::vector<std::string> got;
  ASSERT_EQ(first->acquire([&](std::string_view p) { got.emplace_back(p); }), Role::First);
  // The explicit length keeps the final NUL: 36 visible characters plus one make 37 bytes. A
  // handoff that treated the payload as a C string would deliver 36 and fail the comparison below.
  const std::string payload("/home/a|/opt/ombrel|ombrel://chat/42\0", 37);
  const pid_t child = spawn([&] {
    auto second = make_instance_guard("test.ombrel");
    // The exit codes tell the failures apart in the parent: 10 for the wrong role, 11 for a
    // handoff that did not succeed.
    if (second->acquire({}) != Role::Second) return 10;
    return second->hand_over(payload) ? 0 : 11;
  });
  // The loop has to turn before status_of is called. That call blocks this process, and the first
  // guard receives the payload only while its main loop runs.
  pump([&] { return !got.empty(); });
  EXPECT_EQ(status_of(child), 0);
  EXPECT_EQ(got, std::vector<std::string>{payload});

  // Only this user's folder, and nobody else may enter it.
  EXPECT_EQ(fs::status(dir / "test.ombrel").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PrivateFolders, ForeignBytesOnTheSocketAreDroppedAndServingGoesOn) {
  auto first = make_instance_guard("test.ombrel");
  std::vector<std::string> got;
  ASSERT_EQ(first->acquire([&](std::string_view p) { got.emplace_back(p); }), Role::First);
  const pid_t rogue = spawn([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (dir / "test.ombrel" / "instance.sock").string();
    // The extra byte copies the terminating NUL. With the fixture's short folder name the path is
    // 50 characters, well within the 108 bytes Linux gives sun_path.
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 10;
    const std::uint32_t header[2] = {1543, 4};  // not our message
    ::send(fd, header, sizeof header, 0);
    ::send(fd, "abcd", 4, 0);
    char answer = 0;
    return ::recv(fd, &answer, 1, 0) == 0 ? 0 : 11;  // closed unanswered
  });
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop keeps turning and can
  // serve the connection the child is waiting on. A blocking wait here would stall both sides.
  // Success also reaps the child, so its pid must not be waited for again.
  pump([&] { return ::waitpid(rogue, nullptr, WNOHANG) != 0; });
  EXPECT_TRUE(got.empty());
  // A proper handoff through the same guard shows that the bad message cost only its own
  // connection. hand_over runs only if the role is Second.
  const pid_t child = spawn([] {
    auto second = make_instance_guard("test.ombrel");
    return second->acquire({}) == Role::Second && second->hand_over("x|y") ? 0 : 1;
  });
  pump([&] { return !got.empty(); });
  EXPECT_EQ(status_of(child), 0);
  EXPECT_EQ(got, std::vector<std::string>{"x|y"});
}

// Peers of this user that connect and send nothing, or half a header, hold no main loop: a
// real handoff gets through while they hang on, and they are dropped unanswered later.
TEST_F(PrivateFolders, SilentPeersDoNotHoldUpAHandoff) {
  auto first = make_instance_guard("test.ombrel");
  std::vector<std::string> got;
  ASSERT_EQ(first->acquire([&](std::string_view p) { got.emplace_back(p); }), Role::First);
  const std::string path = (dir / "test.ombrel" / "instance.sock").string();
  std::vector<int> silent;
  // Even turns send nothing and odd ones send two bytes, so four peers of each kind are connected
  // before the real handoff starts.
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (i % 2) ::send(fd, "\x06\x06", 2, 0);  // a header cut short
    silent.push_back(fd);
  }
  // One turn that does not block lets the guard handle connections already pending, so the silent
  // peers come ahead of the real one.
  g_main_context_iteration(nullptr, FALSE);
  const pid_t child = spawn([] {
    auto second = make_instance_guard("test.ombrel");
    return second->acquire({}) == Role::Second && second->hand_over("/w|a") ? 0 : 1;
  });
  pump([&] { return !got.empty(); });
  EXPECT_EQ(got, std::vector<std::string>{"/w|a"});
  // Waiting for the child matters for the checks below too. It inherited a copy of every
  // descriptor open at the fork, and a peer sees end of file only when all copies of the other end
  // are closed.
  EXPECT_EQ(status_of(child), 0);

  std::size_t dropped = 0;
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes poll a mere test, and pump supplies the waiting. The descriptor becomes
    // readable when the guard closes its end, and each peer has its own five seconds for that.
    pump([&] { return ::poll(&p, 1, 0) == 1; });
    char answer = 0;
    // A result of 0 is end of file, meaning dropped without an answer; a received byte would not
    // count. MSG_DONTWAIT keeps the test from hanging if the peer was not dropped in time.
    if (::recv(fd, &answer, 1, MSG_DONTWAIT) == 0) ++dropped;
    ::close(fd);
  }
  EXPECT_EQ(dropped, silent.size());
}

// A local process keeps the whole table of peers busy and connects again each time one is
// dropped; it sends nothing, half a header, or a header and then stalls. The oldest idle peer
// makes way: a real second start is served and squatting cannot shut the door.
TEST_F(PrivateFolders, SquattingPeersGiveWayToARealHandoff) {
  const std::uint32_t stalled[2] = {1542, 64};
  const struct {
    const char* name;
    // A std::string and not a C string, because the 8-byte header contains zero bytes. The third
    // case passes its length explicitly so that they are kept.
    std::string sent;
  } cases[] = {
      {"nothing", ""},
      {"half a header", "\x06\x06"},
      {"a header, then nothing", std::string(reinterpret_cast<const char*>(stalled), 8)},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every round gets its own id, from test.ombrel.1 to test.ombrel.3, and with it a separate
    // folder and socket, so no round meets what an earlier one left.
    const std::string id = "test.ombrel." + std::to_string(++round);
    auto first = make_instance_guard(id);
    std::vector<std::string> got;
    ASSERT_EQ(first->acquire([&](std::string_view p) { got.emplace_back(p); }), Role::First);
    const std::string path = (dir / id / "instance.sock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = spawn([&] {
      auto open_one = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(10);
        // The guard may already have closed this connection to make room. Without MSG_NOSIGNAL the
        // send would then raise SIGPIPE and end the squatter.
        if (!c.sent.empty()) ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
        return fd;
      };
      std::vector<pollfd> held;
      for (int i = 0; i < 16; ++i) held.push_back({open_one(), POLLIN, 0});
      // The byte goes out only after all 16 connections are made, so the real handoff starts
      // against a full set of squatters.
      if (::write(ready[1], "r", 1) != 1) ::_exit(11);
      for (;;) {
        ::poll(held.data(), held.size(), -1);
        // End of file or an error means the guard dropped this peer, and its slot is refilled at
        // once with a new connection. The pressure therefore lasts until the parent kills the
        // process.
        for (auto& p : held) {
          char byte = 0;
          if (p.revents && ::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
            ::close(p.fd);
            p.fd = open_one();
          }
          p.revents = 0;
        }
      }
      // Never reached, but it gives the lambda the int result that spawn passes to _exit.
      return 0;
    });
    pollfd wait_ready{ready[0], POLLIN, 0};
    // The parent turns its loop here and does not block in read, because the squatter's connect
    // calls can wait on a full backlog until the guard accepts.
    pump([&] { return ::poll(&wait_ready, 1, 0) == 1; });
    // pump may have run out of time, so readiness is tested again. The byte was not read, so the
    // pipe still reports it.
    ASSERT_EQ(::poll(&wait_ready, 1, 0), 1);
    const pid_t child = spawn([&] {
      auto second = make_instance_guard(id);
      if (second->acquire({}) != Role::Second) return 10;
      return second->hand_over("/w|/opt/ombrel|ombrel://chat/1") ? 0 : 11;
    });
    pump([&] { return !got.empty(); });
    EXPECT_EQ(got, std::vector<std::string>{"/w|/opt/ombrel|ombrel://chat/1"});
    EXPECT_EQ(status_of(child), 0);
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST_F(PrivateFolders, AKilledHolderLeavesNothingThatBlocksTheNextStart) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = spawn([&] {
    auto guard = make_instance_guard("test.ombrel");
    if (guard->acquire({}) != Role::First) return 10;
    if (::write(ready[1], "r", 1) != 1) return 11;  // the parent's read then fails the test
    ::pause();
    return 0;
  });
  char c = 0;
  // Reading the byte proves the child holds the guard before it is killed. SIGKILL runs no
  // destructors, so nothing gets released on the way out.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir / "test.ombrel" / "instance.sock"));  // stale, and harmless
  // The socket file is still there, so the role cannot be decided by its presence alone.
  auto next = make_instance_guard("test.ombrel");
  EXPECT_EQ(next->acquire({}), Role::First);

  // Released: the one after it is a first instance too.
  next->release();
  // `next` is still in scope, so it is the explicit release and not its destructor that makes
  // room.
  EXPECT_EQ(make_instance_guard("test.ombrel")->acquire({}), Role::First);
}

TEST_F(PrivateFolders, AFolderOthersCanEnterIsNotUsed) {
  fs::create_directories(dir / "test.ombrel");
  // This sets mode 0707 exactly; unlike the mode given at creation, it is not reduced by the
  // umask.
  fs::permissions(dir / "test.ombrel", fs::perms::owner_all | fs::perms::others_all);
  EXPECT_EQ(make_instance_guard("test.ombrel")->acquire({}), Role::Unguarded);
}

// The token a start hands over, and what GDK (which reads DESKTOP_STARTUP_ID alone) and the
// programs we start see of it.
TEST(ActivationToken, TakenBeforeTheDisplayAndNotPassedOn) {
  struct Case {
    // Null means the variable is unset and "" means set but empty. The rows expect both to count
    // as no token.
    const char* wayland;
    const char* x11;
    std::string token;
    std::string for_gdk;
  };
  const Case cases[] = {
      {nullptr, nullptr, "", ""},
      {"wl-1", nullptr, "wl-1", "wl-1"},
      {nullptr, "x-1_TIME42", "x-1_TIME42", "x-1_TIME42"},
      {"wl-2", "x-2", "wl-2", "x-2"},  // each where its own display reads it
      {"", "x-3", "x-3", "x-3"},
      {nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "-") + " " + (c.x11 ? c.x11 : "-"));
    // Both variables are set or cleared for every row, so no value leaks in from the row before or
    // from the environment of the test run.
    for (const auto& [name, value] :
         {std::pair{"XDG_ACTIVATION_TOKEN", c.wayland}, std::pair{"DESKTOP_STARTUP_ID", c.x11}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    // Each call has to replace the token kept earlier: the last row expects an empty one right
    // after x-3.
    keep_activation_token();
    EXPECT_EQ(start_activation_token(), c.token);
    const char* gdk = std::getenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(std::string(gdk ? gdk : ""), c.for_gdk);
    forget_activation_variables();
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
    EXPECT_EQ(start_activation_token(), c.token);  // kept for the handoff
  }
}

TEST_F(PrivateFolders, DesktopEntryRegistration) {
  auto registrar = make_scheme_registrar();
  ASSERT_EQ(registrar->form(), SchemeRegistrar::Form::DesktopEntry);
  // The program path contains a space, so the comparison after write also covers a command that
  // needs quoting in the Exec line.
  const auto r = services::deep_link::registration("ombrel", "/opt/Ombrel Desktop/ombrel",
                                                   SchemeRegistrar::Form::DesktopEntry);
  EXPECT_EQ(registrar->command(r).value(), std::nullopt);
  // Someone else's associations stay.
  fs::create_directories(dir / "config");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // registrar edits the file.
  std::ofstream(dir / "config" / "mimeapps.list")
      << "[Default Applications]\ntext/html=firefox.desktop\n";
  ASSERT_TRUE(registrar->write(r));
  EXPECT_EQ(registrar->command(r).value(), r.command);
  std::ifstream entry(dir / "data" / "applications" / r.desktop_file_name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(entry), {}), r.desktop_file);

  // GIO finds us as the default handler of the scheme.
  gchar* handler = nullptr;
  GKeyFile* list = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(list, (dir / "config" / "mimeapps.list").c_str(),
                                        G_KEY_FILE_NONE, nullptr));
  // The returned string is owned by the caller, and it is null if the key is absent. EXPECT_STREQ
  // reports null as a mismatch, and g_free accepts it.
  handler = g_key_file_get_string(list, "Default Applications", "x-scheme-handler/ombrel", nullptr);
  EXPECT_STREQ(handler, r.desktop_file_name.c_str());
  g_free(handler);
  handler = g_key_file_get_string(list, "Default Applications", "text/html", nullptr);
  EXPECT_STREQ(handler, "firefox.desktop");
  g_free(handler);
  g_key_file_free(list);

  ASSERT_TRUE(registrar->remove(r));
  EXPECT_EQ(registrar->command(r).value(), std::nullopt);
  std::ifstream after(dir / "config" / "mimeapps.list");
  const std::string text(std::istreambuf_iterator<char>(after), {});
  EXPECT_EQ(text.find("x-scheme-handler/ombrel"), std::string::npos);
  EXPECT_NE(text.find("text/html=firefox.desktop"), std::string::npos);
}

// Packaged: the package's own entry answers for the scheme, and nothing is written for the user.
TEST_F(PrivateFolders, PackagedEntryRegistration) {
  auto registrar = make_packaged_scheme_registrar(fs::path(OMBREL_SOURCE_DIR) / "packaging" /
                                                  "linux" / "app.ombrel.desktop.desktop");
  const auto r = services::deep_link::registration("ombrel", "/usr/bin/ombrel-desktop",
                                                   SchemeRegistrar::Form::DesktopEntry);
  // The installed program's own Exec line: "is_registered" holds for it.
  EXPECT_EQ(registrar->command(r).value(), r.command);
  // Success here means the package already handles the scheme. SetUp names the data and config
  // folders without creating them, so their absence shows that nothing was written.
  EXPECT_TRUE(registrar->write(r));
  EXPECT_FALSE(fs::exists(dir / "data"));
  EXPECT_FALSE(fs::exists(dir / "config"));
  EXPECT_FALSE(registrar->remove(r));

  const auto other = services::deep_link::registration("other", "/usr/bin/ombrel-desktop",
                                                       SchemeRegistrar::Form::DesktopEntry);
  // A scheme the package's entry does not list reads as not registered, while writing it is an
  // error, since this registrar does not add one.
  EXPECT_EQ(registrar->command(other).value(), std::nullopt);
  EXPECT_EQ(registrar->write(other).error(),
            "the installed package does not handle x-scheme-handler/other");
  auto missing = make_packaged_scheme_registrar(dir / "none.desktop");
  EXPECT_EQ(missing->command(r).value(), std::nullopt);
}

}  // namespace
}  // namespace ombrel::platform
