// The sensorwatch program in a child process: it runs under the service stand-in and stops on SIGTERM; with
// "USER_MODE" as its first argument it never starts a service.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace program_test {

namespace {

// A child running sensorwatch with its standard error on a pipe.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    args.insert(args.begin(), SENSORWATCH_PROGRAM);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, SENSORWATCH_PROGRAM, &actions, nullptr, argv.data(), ::environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    err_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }
  // Reads standard error until the text appeared (false when the child closed it first).
  bool readUntil(const std::string& text) {
    char buffer[256];
    while (output_.find(text) == std::string::npos) {
      const ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& output() const { return output_; }
  // Waits for the child's end; its wait status.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string output_;
};

TEST(SensorwatchProgram, RunsAsAServiceAndStopsOnSigterm) {
  Child child({});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil("[ Srvc ] I fp deamon start,argc=1\n"));
  ASSERT_TRUE(child.readUntil("[ Srvc ] I kq_PowerNotificationInit start\n"));
  kill(child.pid(), SIGTERM);  // delivered as a stop once the service has registered its handler
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SensorwatchProgram, UserModeNeverStartsTheService) {
  Child child({"--USER_MODE--"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.readUntil("[ Srvc ] I I'm in user sesssion\n"));
  EXPECT_NE(child.output().find("[ Srvc ] I argv=--USER_MODE--\n"), std::string::npos);
  // No service runs, so SIGTERM ends the program as it would by default.
  kill(child.pid(), SIGTERM);
  const int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(child.output().find("kq_PowerNotificationInit"), std::string::npos) << child.output();
}

}  // namespace

}  // namespace program_test
