// What kelvane-update does with the files and folders a user, or someone else, gives it, as real
// processes against kelvane-sim on a private JACK server: a backup replaces only a regular file
// and keeps its owner, a restore never waits on a pipe, the port locks live only in a folder of
// the user's own, whichever folder the updater starts in.
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Far below any hang, far above an answer that needs no MIDI.
constexpr auto RefusalPatience = 60s;
constexpr std::size_t BackupBytes = 681984;

using testjack::Outcome;

mode_t modeOf(const std::string& path)
{
    struct stat info {
    };
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

// A user of the system made for one test and removed after it.
class TestUser
{
public:
    TestUser() : name_("kvtest" + std::to_string(::getpid()))
    {
        const std::string add = "useradd --no-create-home --shell /usr/sbin/nologin " + name_;
        if (std::system(add.c_str()) != 0)
            return;
        if (const passwd* entry = ::getpwnam(name_.c_str())) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
    }
    ~TestUser()
    {
        if (uid_ != 0)
            std::system(("userdel " + name_).c_str());
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool made() const { return uid_ != 0; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Whether this user can read the file, tried in a child that has become the user.
    bool canRead(const std::string& path) const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                ::_exit(2);
            ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

class SafeFiles : public testjack::UpdaterOnJack
{
protected:
    SafeFiles() : UpdaterOnJack(KELVANE_UPDATE_PATH, KELVANE_SIM_PATH) {}

    void SetUp() override
    {
        UpdaterOnJack::SetUp();
        if (IsSkipped())
            return;
        dir = ::testing::TempDir() + "kelvane-files-" + server->name() + "/";
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Each test its own locks, since the runtime folder may be spoilt on purpose.
        fs::create_directories(dir + "runtime");
        fs::permissions(dir + "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir + "runtime").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "cache").c_str(), 1);
        home = fs::current_path().string();
    }

    void TearDown() override
    {
        if (!mounted.empty())
            ::umount(mounted.c_str());
        if (!home.empty())
            fs::current_path(home);
        if (!dir.empty())
            fs::remove_all(dir);
    }

    std::string home;
    std::string mounted;
};

// Refused before anything is sent, with what the thing is; the thing itself left as it was.
TEST_F(SafeFiles, BackupOntoWhatIsNotAFileAndRestoreFromAPipeSendNothing)
{
    struct Case {
        std::string command;
        std::string path;
        std::string kind;
    };
    std::vector<Case> cases = {
        {"--backup-presets", dir + "fifo", "a named pipe (FIFO)"},
        {"--backup-presets", dir + "folder", "a folder"},
        {"--restore-presets", dir + "fifo", "a named pipe (FIFO)"},
        {"--restore-presets", "/dev/zero", "a device"},
    };
    ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0666), 0);
    fs::create_directory(dir + "folder");
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((dir + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        cases.push_back({"--backup-presets", dir + "null", "a device"});
    } else {
        std::cout << "not root: the backup onto a device node made with mknod is left out\n";
    }
    testjack::SimProcess sim;
    startSim(sim, {});
    for (const Case& c : cases) {
        const mode_t before = modeOf(c.path);
        const Outcome refused = update({c.command, c.path}, RefusalPatience);
        EXPECT_EQ(refused.exitCode, 2) << c.command << " " << c.path << ": " << refused.text();
        EXPECT_NE(refused.text().find(c.kind), std::string::npos) << refused.text();
        EXPECT_NE(refused.text().find("Nothing was sent"), std::string::npos) << refused.text();
        EXPECT_EQ(modeOf(c.path), before) << c.path;
    }
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("messages received:   0 "), std::string::npos) << simReport();
}

// Root's backup over a user's private file leaves it that user's, and the user can still read
// it; a backup onto a full filesystem says so in the system's words and leaves the old file.
TEST_F(SafeFiles, RootBackupKeepsTheOwnerAndAFullDiskKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the backup over another user's file and onto a small tmpfs "
                        "need root";
    TestUser user;
    ASSERT_TRUE(user.made()) << "useradd failed";
    const std::string theirs = dir + "theirs.syx";
    std::ofstream(theirs) << "their old presets";
    ASSERT_EQ(::chown(theirs.c_str(), user.uid(), user.gid()), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    const std::string small = dir + "small";
    fs::create_directory(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    mounted = small;
    const std::string full = small + "/presets.syx";
    std::ofstream(full) << "the old backup";

    testjack::SimProcess sim;
    startSim(sim, {"--presets-seed", "3"});
    const Outcome backup = update({"--backup-presets", theirs});
    EXPECT_EQ(backup.exitCode, 0) << backup.text();
    struct stat info {
    };
    ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(BackupBytes));
    EXPECT_EQ(info.st_uid, user.uid());
    EXPECT_EQ(info.st_gid, user.gid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(user.canRead(theirs));

    const Outcome onFull = update({"--backup-presets", full});
    EXPECT_EQ(onFull.exitCode, 1) << onFull.text();
    EXPECT_NE(onFull.text().find("No space left on device"), std::string::npos) << onFull.text();
    EXPECT_EQ(testjack::readFile(full), "the old backup");
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
    sim.stop();
}

// With XDG_RUNTIME_DIR another user's, two updaters started in different folders still share
// one lock, in the machine's lock folder: the second is refused, names the lock and the first
// as the command line it is, and nothing appears in either folder, nor a word from Qt about the
// runtime folder.
TEST_F(SafeFiles, UpdatersStartedInDifferentFoldersShareOneLock)
{
    const std::string foreign = dir + "runtime";
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    else
        fs::permissions(foreign, fs::perms::owner_all | fs::perms::group_all);
    fs::create_directories(dir + "a");
    fs::create_directories(dir + "b");

    testjack::SimProcess sim;
    startSim(sim, {"--silent-after", "1"});
    fs::current_path(dir + "a");
    testjack::SimProcess first;
    startUpdaterUntil(first, {"--reply-timeout", "3000", "--update"}, "first", "Connecting");
    if (HasFatalFailure())
        return;
    fs::current_path(dir + "b");
    const Outcome second = update({"--update"});
    const pid_t firstPid = first.pid();
    first.stop();
    sim.stop();
    EXPECT_EQ(second.exitCode, 1) << second.text();
    EXPECT_NE(second.text().find("is already using the MIDI port"), std::string::npos)
        << second.text();
    EXPECT_NE(second.text().find("/run/lock/kelvane-update-"), std::string::npos) << second.text();
    EXPECT_NE(second.text().find("the command line of process " + std::to_string(firstPid)),
              std::string::npos)
        << second.text();
    EXPECT_EQ(second.text().find("XDG_RUNTIME_DIR"), std::string::npos) << second.text();
    EXPECT_EQ(testjack::readFile(dir + "first-err.txt").find("XDG_RUNTIME_DIR"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir + "a"));
    EXPECT_TRUE(fs::is_empty(dir + "b"));
    EXPECT_TRUE(fs::is_empty(foreign));
    EXPECT_NE(simReport().find("identify 1)"), std::string::npos) << simReport();
}

} // namespace
