/*
 * Exercises the control socket over real Unix sockets: a server started on a temporary path hands
 * parsed requests to a test handler, and the replies come back through sendControlRequest or,
 * where the exact bytes matter, through a raw connection. The tests also cover what starting does
 * when the path is already taken, by a live server, a dead socket or an ordinary file, and who may
 * connect. Servers are locals of the test bodies, so they are destroyed before the fixture deletes
 * the folder that holds their socket. The last test needs no socket and checks only how the path
 * is chosen.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/control_client.h"
#include "app/control_server.h"

namespace tavlio {
namespace {

namespace fs = std::filesystem;

// Answers every request at once with the command's name, like a host would on its queue.
ControlServer::Handler echoHandler() {
  // The id is appended even when empty, so a status request without one yields "did status " with
  // a trailing space, which the tests expect.
  return [](ControlRequest request, ControlServer::Reply reply) {
    reply({true, std::string("did ") + controlCommandName(request.command) + " " + request.id, {}});
  };
}

class ControlSocketTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the template must be a writable array. The run/tavlio
  // folders are deliberately not made here: starting a server has to create them.
  void SetUp() override {
    char tmpl[] = "/tmp/tavlio-ctl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    path_ = root_ + "/run/tavlio/control";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses lstat so that a symbolic link would be judged itself, not its target. The mask drops the
  // file type bits, so the result compares directly with values such as 0600.
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Connects, sends raw bytes, returns everything the server sends until it closes. The server
  // may close before it has taken every byte (it refuses an oversized request once it has read
  // too much of it): the rest is then not sent, and the reply is still read.
  std::string rawExchange(const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // strcpy checks no length; the path is 41 characters, well within sun_path (108 bytes on
    // Linux).
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    size_t sent = 0;
    while (sent < bytes.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the test process instead of returning EPIPE.
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
        break;
      }
      sent += size_t(n);
    }
    // Ends only the sending side: the server sees the end of input, while its replies can still be
    // read below.
    shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
      got.append(buf, size_t(n));
    close(fd);
    return got;
  }

  std::string root_;
  std::string path_;
};

TEST_F(ControlSocketTest, RequestsGetTheirRepliesAndTheSocketIsPrivate) {
  auto server = ControlServer::start(path_, echoHandler());
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(modeOf(root_ + "/run/tavlio"), 0700u);
  EXPECT_TRUE(fs::is_socket(path_));
  EXPECT_EQ(modeOf(path_), 0600u);

  auto reply = sendControlRequest(path_, {ControlCommand::remove, std::nullopt, "X1"});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "did remove X1");
  reply = sendControlRequest(path_, {ControlCommand::status, std::nullopt, ""});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->text, "did status ");
}

TEST_F(ControlSocketTest, SeveralLinesOnOneConnectionAreAnsweredInOrder) {
  auto server = ControlServer::start(path_, echoHandler());
  ASSERT_TRUE(server.ok());
  // The malformed middle line must get its own error and leave the connection usable for the
  // third.
  std::string got =
      rawExchange("{\"command\":\"deny\"}\nnot json\n{\"command\":\"remove\",\"id\":\"Z\"}\n");
  EXPECT_EQ(got,
            "{\"message\":\"did deny \",\"ok\":true}\n"
            "{\"error\":\"the request is not a JSON object\",\"ok\":false}\n"
            "{\"message\":\"did remove Z\",\"ok\":true}\n");
}

TEST_F(ControlSocketTest, OversizedRequestIsRefused) {
  auto server = ControlServer::start(path_, echoHandler());
  ASSERT_TRUE(server.ok());
  // 204800 bytes with no newline, so the request never completes as a line and the refusal must
  // come from its length.
  std::string got = rawExchange(std::string(200 * 1024, 'x'));
  EXPECT_NE(got.find("too long"), std::string::npos) << got.substr(0, 200);
}

TEST_F(ControlSocketTest, ALaterReplyFromAnotherThreadArrives) {
  std::thread worker;
  auto server = ControlServer::start(path_, [&](ControlRequest, ControlServer::Reply reply) {
    worker = std::thread([reply] { reply({false, "answered late", {}}); });
  });
  ASSERT_TRUE(server.ok());
  auto reply = sendControlRequest(path_, {});
  // Joined before the assertions, because a failing ASSERT returns at once and destroying a
  // joinable thread terminates the process.
  worker.join();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "answered late");
}

TEST_F(ControlSocketTest, NoHostGivesTheAgreedMessage) {
  auto reply = sendControlRequest(path_, {});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "no host is running (no control socket at " + path_ + ")");
}

TEST_F(ControlSocketTest, SecondServerIsRefusedAndTheFirstKeepsWorking) {
  auto first = ControlServer::start(path_, echoHandler());
  ASSERT_TRUE(first.ok());
  auto second = ControlServer::start(path_, echoHandler());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("another host is already running"), std::string::npos)
      << second.error();
  auto reply = sendControlRequest(path_, {});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->ok);
}

TEST_F(ControlSocketTest, StaleSocketIsReplacedAndRemovedAtTheEnd) {
  fs::create_directories(root_ + "/run/tavlio");
  {
    // A socket nobody listens on any more, as a host that crashed leaves it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the descriptor does not unlink the file that bind created, so the path stays behind
    // with no listener.
    close(fd);
  }
  {
    auto server = ControlServer::start(path_, echoHandler());
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_TRUE(sendControlRequest(path_, {}).ok());
  }
  // The server's scope has ended by now, so its destructor must have removed the file.
  // symlink_status follows no link, so even a dangling one would count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(ControlSocketTest, SomethingElseAtThePathIsLeftAlone) {
  fs::create_directories(root_ + "/run/tavlio");
  std::ofstream(path_) << "precious";
  auto server = ControlServer::start(path_, echoHandler());
  ASSERT_FALSE(server.ok());
  EXPECT_NE(server.error().find("is not a socket"), std::string::npos) << server.error();
  std::ifstream in(path_);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

TEST_F(ControlSocketTest, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  bool called = false;
  auto server = ControlServer::start(path_, [&](ControlRequest, ControlServer::Reply reply) {
    called = true;
    reply({true, "served", {}});
  });
  ASSERT_TRUE(server.ok());
  // Open the file permissions so that only the peer check stands in the way.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ + "/run").c_str(), 0755), 0);
  ASSERT_EQ(chmod((root_ + "/run/tavlio").c_str(), 0755), 0);
  // Connecting to a Unix socket on Linux needs write permission on the socket and search
  // permission on the folders above it.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. Exit code 3
    // marks a failed switch, distinct from 1 for an answered request. _exit skips destructors and
    // exit handlers, so the child does not tear down its copy of the server.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(3);
    auto reply = sendControlRequest(path_, {});
    _exit(reply.ok() ? 1 : 0);  // refused: the host closes without answering
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(called);
}

TEST(ControlSocketPath, PrefersTheRuntimeFolder) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string saved = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(*controlSocketPath("/cfg"), "/run/user/1000/tavlio/control");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(*controlSocketPath("/cfg"), "/cfg/control");
  // With the variable unset the fallback folder is used: 201 characters plus "/control" makes 209,
  // too long for a socket address.
  EXPECT_FALSE(controlSocketPath("/" + std::string(200, 'a')).ok());
  if (!saved.empty())
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavlio
