#pragma once

// The store's folder and files as the file system has them: who may write
// them, and moving a damaged store aside. Only stat, mkdir, chmod and
// rename: no descriptor of a store's file is ever opened here.

#include <filesystem>
#include <string>

namespace kavro::accesslogger::hostkit::store {

/// Creates `folder` and its missing parents, each new one 0700 whatever the
/// umask. False with `error` naming the folder and the reason.
bool makeFolder(const std::filesystem::path& folder, std::string& error);

/// Why `folder` may not hold a store: it is no folder, another user owns it
/// (root may), or its group or others can write in it (and so put a -wal
/// file of their own beside the store, or replace it). Empty when it may.
std::string folderProblem(const std::filesystem::path& folder);

/// Why the existing `file` (a store, its -wal or -shm) may not be used:
/// not a regular file, another user's, or writable by group or others.
/// Empty when it may be used, or does not exist.
std::string fileProblem(const std::filesystem::path& file);

/// The system's text for an errno value (thread-safe, unlike strerror).
std::string systemText(int code);

/// The octal text of a mode's permission bits, e.g. "0640".
std::string modeText(unsigned mode);

/// Renames the store and its -wal and -shm files to "<path>.broken-<UTC
/// time>" (plus "-N" when that is taken). The new name of the store, or
/// the empty path with `error` set.
std::filesystem::path moveAside(const std::filesystem::path& path, std::string& error);

}  // namespace kavro::accesslogger::hostkit::store
