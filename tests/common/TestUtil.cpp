/*
 * Gives tests their temporary folders, file access, environment changes, rename counting and runs
 * under a memory limit. TempDir builds on TestRoot, so the root must be set before the first one
 * is made. TempDir, ScopedEnv and RenameWatch undo or release in their destructors what their
 * constructors set up, which ties each effect to a scope.
 */
#include "common/TestUtil.h"

#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vac::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // The counter is shared by all objects in the process and atomic, so folders made on different
    // threads get different names.
    static std::atomic<int> counter{0};
    path_ = TestRoot() + "/tmp" + std::to_string(counter++);
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code the removal does not throw on a file system error, which would end the
    // process if it left a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().rfind('.', 0) == 0) out.push_back(e.path().string());
    return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that holds already succeeds even with a
    // timeout of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    // The value is copied before setenv, which may invalidate the pointer from getenv. had_ tells
    // a variable that was empty from one that was not set.
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

RenameWatch::RenameWatch(const std::string& folder, const std::string& name) : name_(name) {
    // Non-blocking mode lets Count read until the queue is empty and then return, instead of
    // waiting for the next rename.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) < 0)
        throw std::runtime_error("cannot watch " + folder);
}

RenameWatch::~RenameWatch() {
    if (fd_ >= 0) ::close(fd_);
}

int RenameWatch::Count() {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
            // Events vary in length: a 16-byte header with a name field of 16 bytes puts the next
            // one 32 bytes on. The field is padded with zeros, which the comparison above ignores
            // by stopping at the first.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return count_;
}

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.File(name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

int InChildWithRoom(std::size_t room, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The first number in statm is the size of the whole address space in pages. With 5000
        // pages of 4096 bytes and a room of 1000000, the limit becomes 21480000 bytes.
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
        const rlimit as{limit, limit};
        // _exit ends the child without running exit handlers or static destructors inherited from
        // the test process, so the parent's cleanup is not done twice.
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Only the low 8 bits of the body's result arrive here, so it should stay within 0 to 255. An
    // abort, signal 6, gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vac::test
