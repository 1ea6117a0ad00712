#include "browser_manager/profile_lock.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "browser_manager/browser_manager_error.h"
#include "platform/platform.h"
#include "support/file_text.h"
#include "support/test_child.h"

namespace morvane {
namespace {

using morvane::test::read_text;

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/// The id of a child that has ended and been collected, taken while it ran.
std::int64_t ended_process_id() {
    QProcess child;
    child.start(test::test_child_program(), {"exit", "0"});
    EXPECT_TRUE(child.waitForStarted());
    const std::int64_t id = child.processId();
    EXPECT_TRUE(child.waitForFinished());
    EXPECT_GT(id, 0);
    return id;
}

/// A child that has ended but whose id no new process can take while this lives: POSIX
/// keeps the id of a child that is not collected yet, Windows that of a process someone
/// still has a handle to. The id of a collected child is soon given to another process
/// on Windows, and a lock holding a running process's id is rightly honoured.
class EndedChild {
  public:
#ifdef _WIN32
    EndedChild() {
        QProcess child;
        child.start(test::test_child_program(), {"exit", "0"});
        if (!child.waitForStarted()) return;
        // QProcess holds the child's handle until it is finished, so the id is still the child's.
        const auto id = static_cast<DWORD>(child.processId());
        _process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (child.waitForFinished() && _process != nullptr &&
            ::WaitForSingleObject(_process, 0) == WAIT_OBJECT_0)
            _pid = id;
    }
    ~EndedChild() {
        if (_process != nullptr) ::CloseHandle(_process);
    }
#else
    EndedChild() : _pid(::fork()) {
        if (_pid == 0) ::_exit(0);
        siginfo_t info{};
        // Waits for the end but leaves the child uncollected.
        if (_pid > 0) ::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT);
    }
    ~EndedChild() {
        if (_pid > 0) ::waitpid(static_cast<pid_t>(_pid), nullptr, 0);
    }
#endif
    EndedChild(const EndedChild&) = delete;
    EndedChild& operator=(const EndedChild&) = delete;

    /// -1 when the child could not be started.
    std::int64_t pid() const {
        return _pid;
    }

  private:
    std::int64_t _pid = -1;
#ifdef _WIN32
    HANDLE _process = nullptr;
#endif
};

// Each test gets a fresh, empty profile folder that is removed afterwards, so no lock file carries
// over.
class ProfileLockTest : public ::testing::Test {
  protected:
    std::filesystem::path profile() const { return _folder.path().toStdString(); }
    std::filesystem::path lock_path() const { return profile() / ".morvane.lock"; }

  private:
    QTemporaryDir _folder;
};

TEST_F(ProfileLockTest, HoldsOwnProcessIdUntilReleased) {
    {
        ProfileLock lock(profile());
        EXPECT_EQ(lock.path(), lock_path());
        EXPECT_EQ(read_text(lock_path()), std::to_string(platform::current_process_id()));
        // A second holder in this very process is refused too.
        try {
            ProfileLock second(profile());
            FAIL() << "second lock acquired";
        } catch (const BrowserManagerError& failure) {
            EXPECT_EQ(failure.code(), "BROWSER_PROFILE_CONFLICT");
            EXPECT_EQ(std::string(failure.what()), "Browser profile is already in use by process " +
                                                       std::to_string(platform::current_process_id()));
        }
        lock.release();
        EXPECT_FALSE(std::filesystem::exists(lock_path()));
        // Releasing again must do nothing, and the destructor that follows at the end of the block
        // must cope with a lock already given up.
        lock.release();
    }
    { ProfileLock relock(profile()); }
    EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(ProfileLockTest, RefusesALiveOwnerWithoutDisturbingIt) {
    QProcess owner;
    owner.start(test::test_child_program(), {"sleep", "30"});
    ASSERT_TRUE(owner.waitForStarted());
    write_text(lock_path(), " " + std::to_string(owner.processId()) + "\n");
    try {
        ProfileLock lock(profile());
        FAIL() << "lock acquired";
    } catch (const BrowserManagerError& failure) {
        EXPECT_EQ(failure.code(), "BROWSER_PROFILE_CONFLICT");
        EXPECT_EQ(std::string(failure.what()),
                  "Browser profile is already in use by process " + std::to_string(owner.processId()));
    }
    EXPECT_FALSE(owner.waitForFinished(100));
    EXPECT_EQ(owner.state(), QProcess::Running);
    EXPECT_EQ(read_text(lock_path()), " " + std::to_string(owner.processId()) + "\n");
    owner.kill();
    owner.waitForFinished();
}

TEST_F(ProfileLockTest, ReplacesStaleLocks) {
    // An ended child whose id still names it (uncollected on POSIX, held open on Windows).
    const EndedChild ended_child;
    ASSERT_GT(ended_child.pid(), 0);
#ifndef _WIN32
    ASSERT_EQ(::kill(static_cast<pid_t>(ended_child.pid()), 0), 0);
#endif
    EXPECT_FALSE(platform::is_process_alive(ended_child.pid()));
    // Taken last: another process may soon be given the id of a child that is collected.
    const std::string ended_id = std::to_string(ended_process_id());
    const std::string own_id = std::to_string(platform::current_process_id());
    // Our own id in a file nobody holds is left from an earlier life of this id; numbers
    // beyond the process id range must not wrap around to a running process (1 is init).
    std::vector<std::string> stale_contents{ended_id,
                                            std::string("not a pid"),
                                            std::string(""),
                                            std::string("-5"),
                                            std::string("0"),
                                            own_id,
                                            std::string("4294967297"),
                                            std::string("99999999999999999999999"),
                                            std::string("1x"),
                                            std::to_string(ended_child.pid())};
    for (const std::string& stale : stale_contents) {
        write_text(lock_path(), stale);
        ProfileLock lock(profile());
        EXPECT_EQ(read_text(lock_path()), own_id) << "stale content: " << stale;
    }
}

TEST_F(ProfileLockTest, TwoContendersNeverBothHoldIt) {
    // The rounds take seconds: a collected child's id could meanwhile become a running
    // process's, whose lock both contenders rightly refuse and leave.
    const EndedChild ended_child;
    ASSERT_GT(ended_child.pid(), 0);
    const std::string ended_id = std::to_string(ended_child.pid());
    for (int round = 0; round < 200; ++round) {
        // Half the rounds race over a stale lock, half over none.
        if (round % 2 == 0) write_text(lock_path(), ended_id);
        std::atomic<int> ready{0};
        std::array<std::unique_ptr<ProfileLock>, 2> held;
        std::array<std::string, 2> refusals;
        const auto contend = [&](std::size_t index) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            try {
                held[index] = std::make_unique<ProfileLock>(profile());
            } catch (const BrowserManagerError& failure) {
                EXPECT_EQ(failure.code(), "BROWSER_PROFILE_CONFLICT");
                refusals[index] = failure.what();
            }
        };
        std::thread first(contend, 0);
        std::thread second(contend, 1);
        first.join();
        second.join();
        ASSERT_FALSE(held[0] && held[1]) << "both hold the lock in round " << round;
        const bool one_holds = held[0] || held[1];
        if (one_holds) {
            EXPECT_EQ(read_text(lock_path()), std::to_string(platform::current_process_id())) << round;
        }
        // No staging file is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile()), {}), one_holds ? 1 : 0)
            << round << ", refused with: " << refusals[0] << " | " << refusals[1];
        held = {};
        EXPECT_FALSE(std::filesystem::exists(lock_path())) << round;
    }
}

}  // namespace
}  // namespace morvane
