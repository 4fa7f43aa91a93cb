#pragma once
// File-system helpers. None of them throws; failures are reported in the result.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "format/PathText.h"
#include "format/TempFile.h"

namespace vac {

bool FileExists(const std::string& path);       // a file (not a folder) exists
bool DirectoryExists(const std::string& path);  // a folder exists
// Creates `path` and any missing parents; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
// `path` made absolute and normal ("a/../b" is "b"); unchanged when that fails.
std::string AbsolutePath(const std::string& path);

// The per-user folders of the XDG base directories. The variable counts only
// when it is absolute (a relative value is ignored, as the XDG rules say);
// otherwise Config and Cache fall back to $HOME (or the password entry's home)
// with ".config" or ".cache", and Runtime, which has no default, is empty.
enum class XdgKind { Config, Cache, Runtime };
std::string XdgFolder(XdgKind kind);
// A new, empty file beside `target` that no one else writes, closed again,
// for a program that writes it by name (an in-process writer keeps the one
// format::TempFile::Beside hands back open): hidden, named
// ".<name>.<random><suffix>" (".part" unless a program needs to see the
// output's own extension), so that a file manager or player does not offer a
// half-written file. Its path; empty with `error` set (EEXIST when no free
// name was found) on failure.
std::string CreateTempBeside(const std::string& target, int& error, const std::string& suffix = ".part");
// The temp-name rule lives with the temp files (format/TempFile.h).
using format::TempNameBeside;
using format::TempNameFor;
// Copies the bytes and the permission bits of `from` into the open file `to`,
// in place of what it held. 0, or the errno of the failure.
int CopyFileContents(const std::string& from, int to);
// The file `path` names once symbolic links are followed (the path itself
// when it is no link; the last link's target when that does not exist yet).
std::string FollowLinks(const std::string& path);
// Replaces the file `path` names with `data`, whole or not at all: a temp
// file beside it, fsync, rename, fsync of the folder. A symbolic link is
// followed, so its target is replaced and the link stays (the user's own
// settings and lists, which the user may have linked); an existing file
// keeps its mode, a new one gets `newMode` less the umask. Returns 0, or the
// errno of the step that failed: the old file is then as it was and no temp
// file is left. `written` (when given) receives what the new file is.
int ReplaceFileContents(const std::string& path, std::string_view data, mode_t newMode = 0666,
                        struct stat* written = nullptr);
// The same for a file written into an output folder, where others may have
// put what is at the name: a symbolic link there is replaced by the new file,
// its target never opened or written. Only a file of ours passes on its
// mode (without set-id bits); anything else gives way to a file of `newMode`.
int ReplaceOutputFile(const std::string& path, std::string_view data, mode_t newMode = 0666);
// Whether the file name `name` is a temp file ReplaceFileContents makes (or
// made in older versions) for the file `target`, a path: its folder says how
// long a name may be.
bool IsReplaceTempOf(const std::string& name, const std::string& target);
// Puts the finished file `temp` in place of `target` (same folder): fsync,
// rename, fsync of the folder. Returns 0 or the errno; on failure `temp`
// stays. For a file another program wrote: the temp file is opened by name,
// never through a link. A writer that holds its format::TempFile commits it
// through the descriptor (CommitTo).
int CommitFile(const std::string& temp, const std::string& target);
// Moves the file `path` out of the way, to `path` + `suffix` or, when that
// is taken, `path` + `suffix` + ".1", ".2" ... (".999" at most). Returns 0 or
// the errno of the rename.
int MoveAside(const std::string& path, const std::string& suffix);
// Bytes available to this user on the volume holding `path` (or its nearest
// existing parent); -1 when unknown.
std::int64_t DiskFree(const std::string& path);
// The same for the volume holding the open file `fd`: one call, no path to resolve.
std::int64_t DiskFreeOf(int fd);
// The modification time as a DOS packed date (high word) and time (low
// word), local time; -1 when the file does not exist.
std::int32_t FileAge(const std::string& path);
// The label of the file system holding `path`, or empty when it has none or
// it cannot be found.
std::string VolumeLabel(const std::string& path);

// The folder that holds the running executable's bin/ folder (for an
// executable at /usr/bin/x that is /usr).
std::string ProgramRoot();

// The system folder, where the encoder libraries live: $VAC_SYSTEM_DIR when
// it names an existing folder, otherwise <root>/lib/vantle-audio-converter.
std::string SystemFolder();

}  // namespace vac
