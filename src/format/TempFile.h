#pragma once
// Temp files beside the file they will become. A writer never writes the
// final name: it writes a hidden temp file in the same folder and renames it
// over the target once whole, so a reader sees the old file or the new one
// and a crash leaves at most a temp file. The temp file is made exclusive and
// no-follow and comes back open: no name is opened twice, so nothing planted
// at the name between two opens (a link, another file) is ever written.
#include <sys/types.h>

#include <string>

namespace vac::format {

// The hidden name ".<name>.<mark><suffix>" beside `target`, with the name cut
// (at a character) so that it is no longer than the folder takes: a temp name
// fits wherever its final name fits.
std::string TempNameFor(const std::string& target, const std::string& mark, const std::string& suffix);
// The same with a fresh random mark (nothing is created).
std::string TempNameBeside(const std::string& target, const std::string& suffix = ".part");
// Whether the file name `name` is one TempNameBeside gives for `target` and
// `suffix`, whatever its mark: how a leftover of a dead writer is known.
bool IsTempNameOf(const std::string& name, const std::string& target, const std::string& suffix);

// Puts the finished file `temp`, open as `fd`, in place of `target` (same
// folder): fsync, rename, fsync of the folder. 0 or the errno; the file
// stays at `temp` on failure. `fd` stays open either way.
int CommitTemp(int fd, const std::string& temp, const std::string& target);

// Renames `from` to `to` unless something (a link included) has that name
// already, decided by the kernel in the one step: renameat2 with
// RENAME_NOREPLACE. 0, EEXIST when the name is taken (`from` stays as it
// is), or the errno. Where the file system lacks the flag it falls back to
// LinkNoReplace, and where it has no hard links either, to a look at the
// name just before a plain rename (the one case with a gap left).
int RenameNoReplace(const std::string& from, const std::string& to);
// The fallback on its own: a hard link at `to` (which the kernel refuses
// with EEXIST when the name is taken), then the unlink of `from`.
int LinkNoReplace(const std::string& from, const std::string& to);

// A new temp file beside a target, open for reading and writing, that this
// object owns: until it is committed or released, the destructor closes and
// removes it.
class TempFile {
public:
    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Creates TempNameBeside(target, suffix) with O_CREAT|O_EXCL|O_NOFOLLOW,
    // trying fresh marks while a name is taken, with `mode` less the umask.
    // On failure the result is not open and `error` holds the errno (EEXIST
    // when no free name was found); on success `error` is 0.
    static TempFile Beside(const std::string& target, int& error, const std::string& suffix = ".part",
                           mode_t mode = 0666);

    // Creates exactly `name` the same way: EEXIST when anything, a link
    // included, is there already.
    static TempFile At(const std::string& name, int& error, mode_t mode = 0666);

    // Starts writing what the file holds to the disk without waiting, for
    // a file whose bytes are all written: the commit's sync then has less
    // left to wait for. Nothing is said of errors; the commit's sync says them.
    void StartWriteback() const;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

    // fsync, close, rename over `target`, fsync of the folder; then the
    // file is no longer this object's. 0 or the errno; on failure the file is
    // still this object's (closed, once the fsync went through).
    int CommitTo(const std::string& target);
    // The same, except that whatever has the name `target` stays: EEXIST
    // then, and the file is still this object's (closed), so that it can
    // be committed under another name.
    int CommitNew(const std::string& target);
    // Takes the descriptor again from the name, never through a link, for
    // a file another writer made anew there (one that unlinks and creates).
    // 0 or the errno; EINVAL when what is there is no regular file.
    int Reopen();
    // Closes and removes the file.
    void Discard();
    // Closes the descriptor and gives the file up by its name, for a file
    // another program writes. 0 or the errno of the close.
    int Release();

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace vac::format
