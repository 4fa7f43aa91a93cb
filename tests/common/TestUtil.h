#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vac::test {

// The private folder of this test process (settings hives live below it).
const std::string& TestRoot();

// A fresh folder below the test root, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// An executable shell script `name` in `dir` running `body`; its path.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body);
std::string ReadFile(const std::string& path);
// Files of a folder (and below) whose names start with a dot: what a run left half-written.
std::vector<std::string> HiddenFiles(const std::string& folder);

// Waits until `done()` holds, checking often; false after `timeout`.
// Runs `body` in a forked child whose address space has `room` bytes beyond
// what it holds at the fork; the child's exit status (`body`'s result), 100
// when no limit could be set, or 128 + the signal that ended it.
int InChildWithRoom(std::size_t room, const std::function<int()>& body);

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Counts the files renamed onto `name` in `folder` (an atomic replace is one
// rename) from its making on, as the kernel reports them (inotify).
class RenameWatch {
public:
    RenameWatch(const std::string& folder, const std::string& name);
    ~RenameWatch();
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;
    // The renames reported so far.
    int Count();

private:
    int fd_ = -1;
    std::string name_;
    int count_ = 0;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_;
    std::string old_;
};

}  // namespace vac::test
