// Ordinary files: creation rules, transfers and the file pointer, sharing, byte-range locks that belong to the
// handle, delete on close, delete and replace, the fault injection of writes and flushes, and the Win32 codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "platform/testing_io.h"
#include "platform/windows.h"

namespace files_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

class Files : public ::testing::Test {
 protected:
  // Clears any armed fault and makes C:\db, ignoring the failure if the folder already exists. It
  // also records the open handle count for the leak check in TearDown.
  void SetUp() override {
    plat::ClearFileFault();
    CreateDirectoryW(u"C:\\db", nullptr);
    handlesAtStart_ = plat::OpenHandleCount();
  }
  // A test that leaves a handle open fails at the count check here.
  void TearDown() override {
    plat::ClearFileFault();
    EXPECT_EQ(plat::OpenHandleCount(), handlesAtStart_);
  }

  // The defaults open an existing file for reading and writing, sharing reading and writing but
  // not deletion. The sharing cases call this the database's own handle.
  static HANDLE Open(const char16_t* path, DWORD disposition = OPEN_EXISTING,
                     DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                     DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }

  // True only if the call succeeds and every byte was written, so a short or torn write counts as
  // a failure.
  static bool Write(HANDLE h, const Bytes& data) {
    DWORD n = 0;
    return WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  }

  // Moves to an absolute offset from the start of the file.
  static bool Seek(HANDLE h, LONGLONG offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
  }

  // The file's bytes as the host sees them.
  std::string HostPath(const std::string& rel) const { return root_.path().string() + "/C/" + rel; }
  // Reads the whole host file; a missing file gives an empty vector, which is why the power-cut
  // cases use empty to mean absent.
  Bytes HostBytes(const std::string& rel) const {
    std::ifstream in(HostPath(rel), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // stat follows links, so a link whose target is missing counts as absent.
  bool HostExists(const std::string& rel) const {
    struct stat st {};
    return ::stat(HostPath(rel).c_str(), &st) == 0;
  }

  // Drive C maps to the C subfolder of this scratch folder, as HostPath shows.
  plat::ScratchRoot root_{"fp-files"};
  std::size_t handlesAtStart_ = 0;
};

TEST_F(Files, CreationDispositionsAndMissingPaths) {
  // Share mode 0 does no harm here because this handle is closed before the next open.
  HANDLE h = Open(u"C:\\db\\x.dat", CREATE_NEW, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, {1, 2, 3}));
  EXPECT_TRUE(CloseHandle(h));

  // Creating over an existing file fails and leaves it as it was.
  EXPECT_EQ(Open(u"C:\\db\\x.dat", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{1, 2, 3}));

  // OPEN_ALWAYS on an existing file succeeds but sets ERROR_ALREADY_EXISTS and keeps the content.
  // CREATE_ALWAYS sets the same code and empties the file.
  h = Open(u"C:\\db\\x.dat", OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{1, 2, 3}));
  h = Open(u"C:\\db\\x.dat", CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(HostBytes("db/x.dat").empty());  // truncated

  // Each path is opened with OPEN_EXISTING. A missing file in an existing folder, a missing
  // folder, the empty path and a folder each give their own code.
  struct Missing {
    const char16_t* path;
    DWORD error;
  } missing[] = {
      {u"C:\\db\\nothing.dat", ERROR_FILE_NOT_FOUND},
      {u"C:\\no-folder\\x.dat", ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
      {u"C:\\db", ERROR_ACCESS_DENIED},  // a folder
  };
  for (const auto& m : missing) {
    EXPECT_EQ(Open(m.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), m.error);
  }
  // "C:\db\" is 6 characters, so with MAX_PATH letters the path is 266 long, past MAX_PATH.
  std::u16string tooLong = u"C:\\db\\" + std::u16string(MAX_PATH, u'a');
  EXPECT_EQ(Open(tooLong.c_str(), CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Files, Utf16PathsBecomeUtf8OnTheHost) {
  HANDLE h = Open(u"C:\\db\\\u6307\u7EB9.dat", CREATE_NEW);  // two Chinese characters
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  // The host name is the UTF-8 form of the UTF-16 name.
  EXPECT_TRUE(HostExists("db/\xE6\x8C\x87\xE7\xBA\xB9.dat"));
  // The ANSI form (code page 936) names the same file.
  plat::SetAnsiCodePage(CP_GBK);
  h = CreateFileA("C:\\db\\\xD6\xB8\xCE\xC6.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Files, ReadWritePointerSizeAndTruncate) {
  HANDLE h = Open(u"C:\\db\\x.dat", CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Byte i holds i, so the first byte of each read shows the offset it came from.
  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(Write(h, data));

  // Returns the new position. Reading 5 bytes then moves it to 15, and -3 from there gives 12.
  EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u);
  std::uint8_t buf[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), 12u);
  LARGE_INTEGER at{}, now{};
  // Counting -4 from the end of the 100-byte file gives 96, so the 8-byte read below gets only
  // bytes 96 to 99.
  at.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, at, &now, FILE_END));
  EXPECT_EQ(now.QuadPart, 96);
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));  // short read at the end
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(buf[0], 96);
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);

  // A position before the start fails with ERROR_NEGATIVE_SEEK.
  at.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // An OVERLAPPED gives the position of the transfer.
  OVERLAPPED ov{};
  // The read starts at 50 whatever the file pointer is.
  ov.Offset = 50;
  ASSERT_TRUE(ReadFile(h, buf, 2, &n, &ov));
  EXPECT_EQ(buf[0], 50);

  ASSERT_TRUE(Seek(h, 40));
  ASSERT_TRUE(SetEndOfFile(h));
  // high starts at 7 so the check shows GetFileSize wrote 0 into it.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 40u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(Seek(h, 60));  // past the end: extends with zeros
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 60);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  Bytes host = HostBytes("db/x.dat");
  ASSERT_EQ(host.size(), 60u);
  // Truncating at 40 kept bytes 0 to 39; extending to 60 filled bytes 40 to 59 with zeros.
  EXPECT_EQ(host[39], 39);
  EXPECT_EQ(host[40], 0);

  // A read-only handle neither writes, flushes nor truncates.
  h = Open(u"C:\\db\\x.dat", OPEN_EXISTING, GENERIC_READ);
  EXPECT_FALSE(Write(h, {1}));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));  // closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, SharingModesBetweenHandles) {
  CloseHandle(Open(u"C:\\db\\x.dat", CREATE_NEW));
  constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Each case opens a first handle, then a second, and says whether the second must open. A
  // refusal must set ERROR_SHARING_VIOLATION.
  struct Case {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {RW, SRW, RW, SRW, true},                                  // the database's own handles
      {RW, 0, GENERIC_READ, SRW, false},                         // exclusive first handle
      {RW, SRW, RW | DELETE, 0, false},                          // erase while open: not shared
      {GENERIC_READ, FILE_SHARE_READ, RW, SRW, false},           // writer not allowed
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, SRW, true},  // a reader next to a reader
      {RW, SRW, GENERIC_READ, FILE_SHARE_READ, false},           // denies the writer already there
      {GENERIC_READ, SRW, GENERIC_READ, FILE_SHARE_READ, true},
      {RW, SRW | FILE_SHARE_DELETE, DELETE, SRW | FILE_SHARE_DELETE, true},
  };
  // Both handles are closed each round, so each case starts with no handle open on the file.
  for (const auto& c : cases) {
    HANDLE a = Open(u"C:\\db\\x.dat", OPEN_EXISTING, c.access1, c.share1);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = Open(u"C:\\db\\x.dat", OPEN_EXISTING, c.access2, c.share2);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens)
        << c.access1 << "/" << c.share1 << " " << c.access2 << "/" << c.share2;
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(b);
    }
    CloseHandle(a);
  }
}

TEST_F(Files, LockBelongsToTheHandle) {
  HANDLE first = Open(u"C:\\db\\x.dat", CREATE_NEW);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(first, Bytes(200, 0xAB)));
  HANDLE second = Open(u"C:\\db\\x.dat");
  HANDLE third = Open(u"C:\\db\\x.dat");
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_NE(third, INVALID_HANDLE_VALUE);

  // Locks bytes 0 to 79 (offset 0, length 80) through the first handle.
  ASSERT_TRUE(LockFile(first, 0, 0, 80, 0));
  // A second handle in the same process fails at once.
  EXPECT_FALSE(LockFile(second, 0, 0, 80, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // Bytes 79 to 88 share byte 79 with the lock; bytes 80 to 89 share none.
  EXPECT_FALSE(LockFile(second, 79, 0, 10, 0));  // any overlap
  EXPECT_TRUE(LockFile(second, 80, 0, 10, 0));   // next to it
  EXPECT_TRUE(UnlockFile(second, 80, 0, 10, 0));
  // The same handle cannot lock the range twice.
  EXPECT_FALSE(LockFile(first, 0, 0, 80, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);

  // Closing another handle of the file keeps the lock (a classic POSIX lock would drop here).
  EXPECT_TRUE(CloseHandle(third));
  EXPECT_FALSE(LockFile(second, 0, 0, 80, 0));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);

  // Transfers of other handles over the locked range are refused; outside it they work.
  std::uint8_t buf[4];
  DWORD n = 0;
  // Bytes 76 to 79 lie inside the lock, so both the read and the write through another handle are
  // refused; at offset 80 the read passes.
  ASSERT_TRUE(Seek(second, 76));
  EXPECT_FALSE(ReadFile(second, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(Write(second, {1, 2, 3, 4}));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  ASSERT_TRUE(Seek(second, 80));
  EXPECT_TRUE(ReadFile(second, buf, 4, &n, nullptr));
  ASSERT_TRUE(Seek(first, 0));
  EXPECT_TRUE(ReadFile(first, buf, 4, &n, nullptr));  // the holder itself may

  // Unlocking needs the exact range the handle locked.
  EXPECT_FALSE(UnlockFile(second, 0, 0, 80, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_FALSE(UnlockFile(first, 0, 0, 40, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_TRUE(UnlockFile(first, 0, 0, 80, 0));
  // Once first has unlocked, second can take the same range.
  EXPECT_TRUE(LockFile(second, 0, 0, 80, 0));

  // Closing the holder releases its locks.
  EXPECT_TRUE(CloseHandle(second));
  OVERLAPPED ov{};
  // Succeeds only because closing second dropped its lock on 0 to 79.
  EXPECT_TRUE(LockFileEx(first, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 80, 0, &ov));
  EXPECT_TRUE(UnlockFileEx(first, 0, 80, 0, &ov));
  EXPECT_TRUE(CloseHandle(first));
}

// Another process sees the lock too, and its own handle cannot take the range.
TEST_F(Files, LockHoldsAgainstAnotherProcess) {
  HANDLE h = Open(u"C:\\db\\x.dat", CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(LockFile(h, 0, 0, 80, 0));
  // The child passes only if its own handle opens, is refused bytes 0 to 79 with
  // ERROR_LOCK_VIOLATION, and can still lock byte 80. _exit ends the child without running the
  // test framework's exit handlers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE mine = Open(u"C:\\db\\x.dat");
    const bool refused = mine != INVALID_HANDLE_VALUE && !LockFile(mine, 0, 0, 80, 0) &&
                         GetLastError() == ERROR_LOCK_VIOLATION && LockFile(mine, 80, 0, 1, 0);
    ::_exit(refused ? 0 : 1);
  }
  int status = -1;
  // The parent waits for the child and passes only on a normal exit with status 0.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(CloseHandle(h));
}

// Runs this test program again as another process (a fork would inherit this process's handle table), with only
// the test FilesOtherProcess.Checks at the given stage on this fixture's root folder. Its exit status.
int RunOtherProcess(const std::string& root, const char* stage) {
  const std::string filter = "--gtest_filter=FilesOtherProcess.Checks";
  const std::string rootVar = "FP_FILES_OTHER_ROOT=" + root;
  const std::string stageVar = std::string("FP_FILES_OTHER_STAGE=") + stage;
  // The child gets only the test filter as its argument and only the two variables as its
  // environment.
  char* argv[] = {const_cast<char*>("platform_tests"), const_cast<char*>(filter.c_str()), nullptr};
  char* envp[] = {const_cast<char*>(rootVar.c_str()), const_cast<char*>(stageVar.c_str()), nullptr};
  // /proc/self/exe runs this same test program; exit status 127 means execve failed.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  int status = -1;
  // -1 stands for a failed fork, a failed wait, or a child that did not exit normally.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sharing modes, deletion and the replace check hold across processes: while this process keeps the database's
// handle open (read and write, sharing both, not deletion), another process can open it alike, but neither deny
// the writer already there, nor delete or replace the file under it. Once the handle is closed, the replace works.
TEST_F(Files, SharingAndReplaceHoldAgainstAnotherProcess) {
  // The replacement x.tmp is written and closed first. x.dat stays open through held while the
  // first stage runs.
  HANDLE tmp = Open(u"C:\\db\\x.tmp", CREATE_NEW);
  ASSERT_TRUE(Write(tmp, {2, 2}));
  CloseHandle(tmp);
  HANDLE held = Open(u"C:\\db\\x.dat", CREATE_NEW);
  ASSERT_TRUE(Write(held, {1, 1, 1}));
  // In the "held" stage the other process opens and fails as its cases require, but it must change
  // neither file, as the two checks after it show.
  EXPECT_EQ(RunOtherProcess(root_.path().string(), "held"), 0);
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{1, 1, 1}));
  EXPECT_EQ(HostBytes("db/x.tmp"), (Bytes{2, 2}));
  EXPECT_TRUE(CloseHandle(held));
  // With held closed, the "closed" stage replaces x.dat by x.tmp.
  EXPECT_EQ(RunOtherProcess(root_.path().string(), "closed"), 0);
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{2, 2}));
}

// The other process of the test above; skipped when the test program runs on its own.
TEST(FilesOtherProcess, Checks) {
  const char* root = std::getenv("FP_FILES_OTHER_ROOT");
  const char* stage = std::getenv("FP_FILES_OTHER_STAGE");
  // Without the two variables, this is the ordinary test run and not a child of RunOtherProcess.
  if (!root || !stage) GTEST_SKIP() << "runs as the other process of Files.SharingAndReplaceHoldAgainstAnotherProcess";
  // Maps drive C onto the parent's scratch folder, so both processes see the same files.
  plat::SetFilesystemRoot(root);
  constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  auto open = [](DWORD access, DWORD share) {
    return CreateFileW(u"C:\\db\\x.dat", access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  auto replace = [] { return ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr); };
  // The "closed" stage only replaces, and it runs after the parent has closed its handle.
  if (std::string(stage) == "closed") {
    EXPECT_TRUE(replace());
    return;
  }
  struct Case {
    const char* name;
    DWORD access, share;
    bool opens;
  } cases[] = {
      {"the database's own open", RW, SRW, true},
      {"a reader sharing everything", GENERIC_READ, SRW | FILE_SHARE_DELETE, true},
      {"a reader denying the writer already there", GENERIC_READ, FILE_SHARE_READ, false},
      {"an open for deletion", RW | DELETE, SRW | FILE_SHARE_DELETE, false},
  };
  // A case that must fail must also set ERROR_SHARING_VIOLATION. The handle of a case that opens
  // is closed at once, so it cannot affect the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = open(c.access, c.share);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
  }
  // The parent's handle does not share deletion, so both deleting and replacing x.dat are refused.
  EXPECT_FALSE(DeleteFileW(u"C:\\db\\x.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(replace());
  EXPECT_EQ(GetLastError(), ERROR_UNABLE_TO_REMOVE_REPLACED);
}

TEST_F(Files, SharedLocksLetReadersIn) {
  HANDLE a = Open(u"C:\\db\\x.dat", CREATE_NEW);
  HANDLE b = Open(u"C:\\db\\x.dat");
  ASSERT_TRUE(Write(a, Bytes(16, 1)));
  OVERLAPPED ov{};
  // Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared, so b can take the same 16 bytes and read
  // under them.
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &ov));
  EXPECT_TRUE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &ov));  // shared with shared
  std::uint8_t buf[4];
  DWORD n = 0;
  ASSERT_TRUE(Seek(b, 0));
  EXPECT_TRUE(ReadFile(b, buf, 4, &n, nullptr));
  EXPECT_TRUE(UnlockFileEx(b, 0, 16, 0, &ov));
  // After b unlocks, a still holds its shared lock, which conflicts with an exclusive lock by b.
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &ov));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // A null OVERLAPPED is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK, 0, 16, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(b);
  CloseHandle(a);
}

TEST_F(Files, DeleteOnClose) {
  // Through the disposition information (the database erase).
  CloseHandle(Open(u"C:\\db\\x.dat", CREATE_NEW));
  HANDLE h = Open(u"C:\\db\\x.dat", OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE);
  // TRUE marks the file for deletion when the handle closes.
  FILE_DISPOSITION_INFO info{TRUE};
  EXPECT_FALSE(SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info));  // no DELETE access
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Only the disposition class is handled; the basic-information class fails with
  // ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(h);

  // With DELETE access the mark is accepted, but the host file stays until the handle closes.
  h = Open(u"C:\\db\\x.dat", OPEN_EXISTING, DELETE | GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info));
  EXPECT_TRUE(HostExists("db/x.dat"));  // until the handle closes
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(HostExists("db/x.dat"));

  // Cleared again before the close: the file stays.
  CloseHandle(Open(u"C:\\db\\x.dat", CREATE_NEW));
  h = Open(u"C:\\db\\x.dat", OPEN_EXISTING, DELETE);
  ASSERT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info));
  // FALSE clears the earlier mark, so the close keeps the file.
  FILE_DISPOSITION_INFO keep{FALSE};
  ASSERT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &keep, sizeof keep));
  CloseHandle(h);
  EXPECT_TRUE(HostExists("db/x.dat"));

  // Through the creation flag, with a second handle: removed when the last one closes; no new opens meanwhile.
  h = Open(u"C:\\db\\t.tmp", CREATE_NEW, GENERIC_READ | GENERIC_WRITE | DELETE,
           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Even when it shares everything, a new open of a file pending deletion fails with
  // ERROR_ACCESS_DENIED.
  HANDLE other =
      Open(u"C:\\db\\t.tmp", OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);  // deletion pending
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  EXPECT_FALSE(HostExists("db/t.tmp"));
}

TEST_F(Files, DeleteFileRules) {
  EXPECT_FALSE(DeleteFileW(u"C:\\db\\x.dat"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(Open(u"C:\\db\\x.dat", CREATE_NEW));
  // The default share mode of Open leaves out FILE_SHARE_DELETE.
  HANDLE h = Open(u"C:\\db\\x.dat");
  EXPECT_FALSE(DeleteFileW(u"C:\\db\\x.dat"));  // open without delete sharing
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(u"C:\\db\\x.dat"));
  EXPECT_FALSE(HostExists("db/x.dat"));
  // DeleteFile refuses a folder with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(DeleteFileA("C:\\db"));  // a folder
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, AttributesAndFolders) {
  // Creating an existing folder fails with ERROR_ALREADY_EXISTS; creating one whose parent is
  // missing fails with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\db", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(CreateDirectoryA("C:\\a", nullptr));
  // A folder reports exactly FILE_ATTRIBUTE_DIRECTORY, with no other bit.
  EXPECT_EQ(GetFileAttributesW(u"C:\\a"), FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(Open(u"C:\\a\\f", CREATE_NEW));
  EXPECT_EQ(GetFileAttributesA("C:\\a\\f") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\a\\g"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// One look at a path: a file's size (past 4 GiB too, in two halves) and write time, a folder, a link described
// itself (not its target), and the failures.
TEST_F(Files, AttributesWithSizeAndTimes) {
  HANDLE h = Open(u"C:\\db\\f", CREATE_NEW);
  ASSERT_TRUE(Write(h, Bytes(1000, 7)));
  CloseHandle(h);
  { std::ofstream(HostPath("db/big")).put('x'); }
  // The size is (5 << 32) + 3, which the call must split into high half 5 and low half 3.
  ASSERT_EQ(::truncate(HostPath("db/big").c_str(), (5ll << 32) + 3), 0);  // sparse
  // The link points at big but must describe itself: FILE_ATTRIBUTE_REPARSE_POINT and size 0.
  ASSERT_EQ(::symlink(HostPath("db/big").c_str(), HostPath("db/link").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat(HostPath("db/f").c_str(), &st), 0);
  // The host write time as a FILETIME: seconds since 1970 plus 11644473600 to count from 1601, in
  // 100-nanosecond units, so the nanoseconds are divided by 100.
  const std::uint64_t written =
      (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 11644473600u) * 10000000u + st.st_mtim.tv_nsec / 100;
  struct Case {
    const char16_t* path;
    DWORD attributes;
    DWORD sizeHigh, sizeLow;
  };
  const Case cases[] = {
      {u"C:\\db\\f", FILE_ATTRIBUTE_ARCHIVE, 0, 1000},
      {u"C:\\db\\big", FILE_ATTRIBUTE_ARCHIVE, 5, 3},
      {u"C:\\db", FILE_ATTRIBUTE_DIRECTORY, 0, 0},
      {u"C:\\db\\link", FILE_ATTRIBUTE_REPARSE_POINT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.path));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A low size the call left unwritten would show as 0xDEAD; the folder and the link must write
    // 0.
    data.nFileSizeLow = 0xDEAD;
    ASSERT_TRUE(GetFileAttributesExW(c.path, GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    EXPECT_EQ(data.nFileSizeHigh, c.sizeHigh);
    EXPECT_EQ(data.nFileSizeLow, c.sizeLow);
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\db\\f", GetFileExInfoStandard, &data));
  EXPECT_EQ(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime,
      written);

  EXPECT_FALSE(GetFileAttributesExW(u"C:\\db\\none", GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetFileAttributesExW(u"C:\\nofolder\\none", GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Level 1 is not GetFileExInfoStandard and is refused.
  EXPECT_FALSE(GetFileAttributesExW(u"C:\\db\\f", static_cast<GET_FILEEX_INFO_LEVELS>(1), &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetFileAttributesExW(u"C:\\db\\f", GetFileExInfoStandard, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetFileAttributesExW(nullptr, GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

class Replace : public Files {
 protected:
  // Every Replace test starts with x.dat holding 1, 1, 1 and x.tmp holding 2, 2.
  void SetUp() override {
    Files::SetUp();
    MakeFile(u"C:\\db\\x.dat", {1, 1, 1});
    MakeFile(u"C:\\db\\x.tmp", {2, 2});
  }
  void MakeFile(const char16_t* path, const Bytes& content) {
    // CREATE_ALWAYS lets the fault cases rewrite both files each round.
    HANDLE h = Open(path, CREATE_ALWAYS);
    ASSERT_TRUE(Write(h, content));
    CloseHandle(h);
  }
};

TEST_F(Replace, ReplacesAndCountsItsThreeSteps) {
  // Cleared again after the writes in SetUp, so the counted steps are those of the replace alone.
  plat::ClearFileFault();
  ASSERT_TRUE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{2, 2}));
  EXPECT_FALSE(HostExists("db/x.tmp"));
  // Steps are numbered from 1: a flush of the replacement, the rename over x.dat, then a flush of
  // the folder.
  ASSERT_EQ(plat::FileStepCount(), 3u);
  EXPECT_EQ(plat::FileStepKind(1), plat::FileStep::Flush);
  EXPECT_EQ(plat::FileStepKind(2), plat::FileStep::Rename);
  EXPECT_EQ(plat::FileStepKind(3), plat::FileStep::Flush);
}

TEST_F(Replace, MissingFilesAndOpenReplacedFile) {
  EXPECT_FALSE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\none.tmp", nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ReplaceFileW(u"C:\\db\\none.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The default open does not share deletion, so the replace fails with
  // ERROR_UNABLE_TO_REMOVE_REPLACED and leaves both files as they were.
  HANDLE h = Open(u"C:\\db\\x.dat");
  EXPECT_FALSE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_UNABLE_TO_REMOVE_REPLACED);
  CloseHandle(h);
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{1, 1, 1}));
  EXPECT_EQ(HostBytes("db/x.tmp"), (Bytes{2, 2}));

  // With a backup name, the old content of x.dat ends up in x.bak.
  ASSERT_TRUE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", u"C:\\db\\x.bak", 0, nullptr, nullptr));
  EXPECT_EQ(HostBytes("db/x.bak"), (Bytes{1, 1, 1}));
  EXPECT_EQ(HostBytes("db/x.dat"), (Bytes{2, 2}));
}

TEST_F(Replace, FaultAtEachStep) {
  struct Case {
    std::uint64_t step;
    Bytes database;
    bool tmpRemains;
  } cases[] = {
      {1, {1, 1, 1}, true},  // the flush of the replacement: nothing changed
      {2, {1, 1, 1}, true},  // the rename: nothing changed
      {3, {2, 2}, false},    // the folder flush: replaced, reported as a failure
  };
  // failAt names the step to fail by its number. Steps 1 and 2 fail before x.dat changes. Step 3
  // fails after the rename, so the call reports ERROR_DISK_FULL although x.dat already holds the
  // new bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    MakeFile(u"C:\\db\\x.dat", {1, 1, 1});
    MakeFile(u"C:\\db\\x.tmp", {2, 2});
    plat::FileFault fault;
    fault.failAt = c.step;
    fault.error = ERROR_DISK_FULL;
    plat::SetFileFault(fault);
    EXPECT_FALSE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    plat::ClearFileFault();
    EXPECT_EQ(HostBytes("db/x.dat"), c.database);
    EXPECT_EQ(HostExists("db/x.tmp"), c.tmpRemains);
  }
}

// The fault hook over a fixed sequence of steps: write 4 bytes, flush, write 4 bytes at 4, truncate at 6.
TEST_F(Files, FaultInjectionOfWritesAndFlushes) {
  struct Case {
    plat::FileFault fault;
    std::vector<bool> stepOk;  // write, flush, write, truncate
    Bytes content;
  };
  // Fails the step numbered at, with 0 meaning no step. crash makes every later step fail too, and
  // torn lets that many bytes of the failing write land.
  auto fault = [](std::uint64_t at, bool crash, std::uint32_t torn) {
    plat::FileFault f;
    f.failAt = at;
    f.crash = crash;
    f.tornBytes = torn;
    return f;
  };
  // Traced for fault(1, false, 0): the first write lands nothing, and the second writes 5 to 8 at
  // offset 4, so bytes 0 to 3 are zeros; the truncate at 6 then leaves 0, 0, 0, 0, 5, 6. For
  // fault(3, true, 3), the second write lands only 5, 6, 7 and the truncate fails, leaving 7
  // bytes.
  const Case cases[] = {
      {fault(0, false, 0), {true, true, true, true}, {1, 2, 3, 4, 5, 6}},
      {fault(1, false, 0), {false, true, true, true}, {0, 0, 0, 0, 5, 6}},
      {fault(1, false, 2), {false, true, true, true}, {1, 2, 0, 0, 5, 6}},  // torn first write
      {fault(2, false, 0), {true, false, true, true}, {1, 2, 3, 4, 5, 6}},  // only the flush failed
      {fault(2, true, 0), {true, false, false, false}, {1, 2, 3, 4}},       // crash at the flush
      {fault(3, true, 3), {true, true, false, false}, {1, 2, 3, 4, 5, 6, 7}},
      {fault(4, false, 0), {true, true, true, false}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(++n);
    HANDLE h = Open(u"C:\\db\\f.bin", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    plat::SetFileFault(c.fault);
    std::vector<bool> ok;
    ok.push_back(Write(h, {1, 2, 3, 4}));
    if (!ok.back()) {
      // A failing write reports ERROR_WRITE_FAULT here, where the fault names no error of its own.
      EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    }
    ok.push_back(FlushFileBuffers(h));
    ASSERT_TRUE(Seek(h, 4));
    ok.push_back(Write(h, {5, 6, 7, 8}));
    ASSERT_TRUE(Seek(h, 6));
    ok.push_back(SetEndOfFile(h));
    // The two seeks are not counted: the four steps are the two writes, the flush and the
    // truncate.
    EXPECT_EQ(plat::FileStepCount(), 4u);
    EXPECT_EQ(plat::FileStepKind(2), plat::FileStep::Flush);
    EXPECT_EQ(plat::FileStepKind(4), plat::FileStep::Truncate);
    plat::ClearFileFault();
    CloseHandle(h);
    EXPECT_EQ(ok, c.stepOk);
    EXPECT_EQ(HostBytes("db/f.bin"), c.content);
  }
}

// Files opened without following links: a link in the last component is refused whatever the disposition, and
// nothing reaches or appears at its target; the same path without the flag follows the link as before.
TEST_F(Files, LinksAreNotFollowedOnRequest) {
  // target holds "keep" and link points at it; dangling points at a name that does not exist.
  std::ofstream(HostPath("db/target")) << "keep";
  ASSERT_EQ(::symlink(HostPath("db/target").c_str(), HostPath("db/link").c_str()), 0);
  ASSERT_EQ(::symlink(HostPath("db/absent").c_str(), HostPath("db/dangling").c_str()), 0);
  for (const DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING, CREATE_NEW}) {
    for (const char16_t* path : {u"C:\\db\\link", u"C:\\db\\dangling"}) {
      SCOPED_TRACE(disposition);
      // With FILE_FLAG_OPEN_REPARSE_POINT, CREATE_NEW fails with ERROR_FILE_EXISTS because the
      // link name itself exists. Every other disposition stops with ERROR_STOPPED_ON_SYMLINK.
      HANDLE h = Open(path, disposition, GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OPEN_REPARSE_POINT);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_STOPPED_ON_SYMLINK);
    }
  }
  // The truncating dispositions left the target unchanged, and the creating ones made no file at
  // the missing name.
  EXPECT_EQ(HostBytes("db/target"), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(HostExists("db/absent"));
  HANDLE followed = Open(u"C:\\db\\link");
  ASSERT_NE(followed, INVALID_HANDLE_VALUE);
  CloseHandle(followed);
  // The flag does not hinder creating an ordinary new file.
  HANDLE plain = Open(u"C:\\db\\plain", CREATE_NEW, GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OPEN_REPARSE_POINT);
  EXPECT_NE(plain, INVALID_HANDLE_VALUE);
  CloseHandle(plain);
}

// A created file is 0600 whatever the umask; an existing file keeps its mode.
TEST_F(Files, CreatedFilesAreTheOwnersAloneWhateverTheUmask) {
  // Mask 0277 would remove the owner's write bit too, yet the file still comes out 0600.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // The umask is restored right after the open, so it affects only this creation.
    const mode_t old = ::umask(mask);
    HANDLE h = Open(u"C:\\db\\m.bin", CREATE_NEW);
    ::umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Write(h, {1}));
    CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(::stat(HostPath("db/m.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Deleted each round so the next CREATE_NEW can make the file again.
    ASSERT_TRUE(DeleteFileW(u"C:\\db\\m.bin"));
  }
}

// The power cut undoes what no flush made durable: file bytes since the file's last flush, and names since their
// folder's last flush (creation, replacement, deletion; a new file's first flush flushes its folder); what was
// flushed stays.
TEST_F(Files, PowerCutUndoesWhatNoFlushMadeDurable) {
  // Creates or truncates the file, writes it and closes it, with no flush.
  auto make = [&](const char16_t* path, const Bytes& content) {
    HANDLE h = Open(path, CREATE_ALWAYS);
    ASSERT_TRUE(Write(h, content));
    CloseHandle(h);
  };
  struct Case {
    const char* name;
    std::function<void()> run;  // with the power-cut fault armed
    std::uint64_t cutAt;        // 0: after the run
    Bytes dat;                  // db/x.dat afterwards (empty: absent)
    bool newExists;             // db/new.bin afterwards
  };
  // Traced for the first case: {5, 5} overwrites the start of {1, 1, 1} and is flushed, giving 5,
  // 5, 1. The later write of 7s and the truncate to 0 are not flushed, so the cut restores 5, 5,
  // 1.
  const Case cases[] = {
      {"bytes after the last flush go",
       [&] {
         HANDLE h = Open(u"C:\\db\\x.dat");
         ASSERT_TRUE(Write(h, {5, 5}));
         ASSERT_TRUE(FlushFileBuffers(h));
         ASSERT_TRUE(Seek(h, 1));
         ASSERT_TRUE(Write(h, {7, 7, 7, 7}));
         ASSERT_TRUE(Seek(h, 0));
         ASSERT_TRUE(SetEndOfFile(h));
         CloseHandle(h);
       },
       0,
       {5, 5, 1},
       false},
      {"a cut at a step fails it and every later one",
       [&] {
         // With the cut at step 2, the flush fails and so does every step after it; the unflushed
         // first write is undone, leaving 1, 1, 1.
         HANDLE h = Open(u"C:\\db\\x.dat");
         EXPECT_TRUE(Write(h, {6}));
         EXPECT_FALSE(FlushFileBuffers(h));
         EXPECT_FALSE(Write(h, {6}));
         CloseHandle(h);
       },
       2,
       {1, 1, 1},
       false},
      {"a new file without its folder's flush goes", [&] { make(u"C:\\db\\new.bin", {1}); }, 0, {1, 1, 1}, false},
      {"a new file once flushed stays, its name too",
       [&] {
         // Flushing a new file also flushes its folder, so both its bytes and its name survive.
         make(u"C:\\db\\new.bin", {1});
         HANDLE h = Open(u"C:\\db\\new.bin");
         ASSERT_TRUE(FlushFileBuffers(h));
         CloseHandle(h);
       },
       0,
       {1, 1, 1},
       true},
      {"a deletion without the folder's flush is undone",
       [&] { ASSERT_TRUE(DeleteFileW(u"C:\\db\\x.dat")); },
       0,
       {1, 1, 1},
       false},
      {"a replacement cut before its folder flush is undone",
       [&] { EXPECT_FALSE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr)); },
       3,
       {1, 1, 1},
       false},
      {"a whole replacement stays",
       [&] { ASSERT_TRUE(ReplaceFileW(u"C:\\db\\x.dat", u"C:\\db\\x.tmp", nullptr, 0, nullptr, nullptr)); },
       0,
       {2, 2},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(HostPath("db/new.bin").c_str());
    // Both files are remade each round before the fault is armed, and new.bin is removed on the
    // host beforehand, so every case starts alike.
    make(u"C:\\db\\x.dat", {1, 1, 1});
    make(u"C:\\db\\x.tmp", {2, 2});
    plat::FileFault fault;
    fault.powerCut = true;
    fault.failAt = c.cutAt;
    // failAt 0 cuts at no step; the cut comes only from CutPower after the run.
    plat::SetFileFault(fault);
    c.run();
    // CutPower undoes whatever was not made durable; the fault is cleared only after it.
    plat::CutPower();
    plat::ClearFileFault();
    EXPECT_EQ(HostBytes("db/x.dat"), c.dat);
    EXPECT_EQ(HostExists("db/new.bin"), c.newExists);
    // rfind at position 0 matches only a name starting with ".powercut", so the check fails on any
    // such leftover.
    for (const auto& entry : std::filesystem::directory_iterator(HostPath("db")))
      EXPECT_NE(entry.path().filename().string().rfind(".powercut", 0), 0u) << "no hidden file is left behind";
  }
}

TEST(FileErrors, ErrnoToWin32) {
  // Several errno values share a code: EACCES, EPERM and EISDIR all give ERROR_ACCESS_DENIED,
  // ENOSPC and EDQUOT both give ERROR_DISK_FULL, and 0 gives ERROR_SUCCESS.
  struct Case {
    int error;
    DWORD code;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EAGAIN, ERROR_LOCK_VIOLATION},
      {EROFS, ERROR_WRITE_PROTECT},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EBADF, ERROR_INVALID_HANDLE},
      {EIO, ERROR_GEN_FAILURE},
  };
  // The errno is streamed with each failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(plat::Win32ErrorFromErrno(c.error), c.code) << c.error;
}

}  // namespace

}  // namespace files_test
