/*
 * Prepares and checks the places a store lives in, working on paths alone. Failures come back as
 * text ready to show: the two checks return the reason itself, with an empty string meaning no
 * objection, while folder creation and the move fill an error argument. The checks change nothing
 * on disk and stop at the first problem found.
 */
#include "store/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace kavro::accesslogger::hostkit::store {

namespace fs = std::filesystem;

namespace {

// "20261225T213000Z"
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    // Sixteen characters and the terminating NUL fit with room to spare.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Group or others may write.
constexpr unsigned othersWrite = S_IWGRP | S_IWOTH;

}  // namespace

std::string systemText(int code) { return std::generic_category().message(code); }

std::string modeText(unsigned mode) {
    char text[8];
    // The mask drops the file type bits of st_mode, so 0100640 gives "0640"; four octal digits at
    // most, which fit the buffer.
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

bool makeFolder(const fs::path& folder, std::string& error) {
    std::error_code code;
    // Ends the recursion: at an existing ancestor, or at the empty parent of a relative path. For
    // /a/b/c with only /a present, /a/b is made first, then /a/b/c. Existing folders return here
    // with their mode untouched.
    if (folder.empty() || fs::is_directory(folder, code)) {
        return true;
    }
    if (!makeFolder(folder.parent_path(), error)) {
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Something took the name after the check above, such as another process making the same
        // folder. Its kind, owner and mode are not looked at here; folderProblem judges those.
        if (errno == EEXIST) {
            return true;
        }
        error = "cannot create the folder " + folder.string() + ": " + systemText(errno);
        return false;
    }
    // mkdir's mode passes through the umask, which may take more away
    // than 0700 leaves, never less.
    if (::chmod(folder.c_str(), 0700) != 0) {
        error = "cannot set the mode of the folder " + folder.string() + ": " + systemText(errno);
        return false;
    }
    return true;
}

std::string folderProblem(const fs::path& folder) {
    struct stat info {};
    // stat follows symbolic links, so the link's target is what gets judged.
    if (::stat(folder.c_str(), &info) != 0) {
        return "the folder " + folder.string() + " cannot be used: " + systemText(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return folder.string() + " is not a folder";
    }
    // Root's folders are trusted as root is: it could change the store anyway.
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return "the folder " + folder.string() + " belongs to another user (uid " +
               std::to_string(info.st_uid) + "), who could read or change a store in it";
    }
    if ((info.st_mode & othersWrite) != 0) {
        return "the folder " + folder.string() + " is writable by group or others (mode " +
               modeText(info.st_mode) + "), who could read or change a store in it";
    }
    return {};
}

std::string fileProblem(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        // A missing file is no problem, since a new store has none yet; any other failure of stat
        // is.
        return errno == ENOENT
                   ? std::string()
                   : "the file " + file.string() + " cannot be used: " + systemText(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return file.string() + " is not a regular file";
    }
    // Unlike in folderProblem, root's ownership is no exception here, unless the process itself
    // runs as root.
    if (info.st_uid != ::geteuid()) {
        return "the file " + file.string() + " belongs to another user (uid " +
               std::to_string(info.st_uid) + "), who could read or change what is stored";
    }
    if ((info.st_mode & othersWrite) != 0) {
        return "the file " + file.string() + " is writable by group or others (mode " +
               modeText(info.st_mode) + "), who could change what is stored";
    }
    return {};
}

fs::path moveAside(const fs::path& path, std::string& error) {
    const std::string base = path.string() + ".broken-" + utcStamp();
    std::string target = base;
    std::error_code code;
    // rename replaces an existing target silently, so a free name is sought first. A second move
    // within the same second gets "-2", the next "-3".
    for (int n = 2; fs::exists(target, code) || fs::exists(target + "-wal", code); ++n) {
        target = base + "-" + std::to_string(n);
    }
    // The database goes first: if this fails, nothing has been moved and its companions still lie
    // beside it.
    if (::rename(path.c_str(), target.c_str()) != 0) {
        error = systemText(errno);
        return {};
    }
    // SQLite finds the log by the database's name plus "-wal", so the suffix goes after the whole
    // new name, including "-N".
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path.string() + suffix;
        if (fs::exists(from, code)) {
            ::rename(from.c_str(), (target + suffix).c_str());
        }
    }
    return target;
}

}  // namespace kavro::accesslogger::hostkit::store
