#include "export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace kavro::accesslogger::desktop {

namespace {

// Writes reach the disk in pieces of this size.
constexpr std::size_t bufferBytes = 1 << 20;

}  // namespace

ExportFile::ExportFile(QString path) : target(std::move(path)) {}

ExportFile::~ExportFile() { discard(); }

bool ExportFile::open() {
    const QFileInfo info(target);
    // Beside the target, so that the rename stays in one file system; hidden,
    // so that a file manager does not show a half-written export.
    temporary =
        QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX").toStdString();
    descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        const int code = errno;
        temporary.clear();
        return fail(code);
    }
    return true;
}

bool ExportFile::write(std::string_view bytes) {
    if (descriptor < 0) {
        return false;
    }
    buffer.append(bytes);
    return buffer.size() < bufferBytes || flushBuffer();
}

bool ExportFile::flushBuffer() {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t wrote = ::write(descriptor, buffer.data() + done, buffer.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0) {
            return fail(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    buffer.clear();
    return true;
}

bool ExportFile::commit() {
    if (descriptor < 0 || !flushBuffer()) {
        return false;
    }
    // A full disk can show only now, when the kernel writes the pages.
    if (::fsync(descriptor) != 0) {
        return fail(errno);
    }
    const int closing = ::close(descriptor);
    descriptor = -1;
    if (closing != 0) {
        return fail(errno);
    }
    if (std::rename(temporary.c_str(), QFile::encodeName(target).constData()) != 0) {
        return fail(errno);
    }
    temporary.clear();
    return true;
}

bool ExportFile::fail(int code) {
    // The category's text, unlike strerror's, is safe from any thread.
    error = QString::fromStdString(std::generic_category().message(code));
    discard();
    return false;
}

void ExportFile::discard() {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    buffer.clear();
}

}  // namespace kavro::accesslogger::desktop
