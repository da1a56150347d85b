#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kavro::accesslogger::desktop {

/// A file that appears under its name only when it is complete: the bytes go
/// to a temporary file beside it, which commit() renames over the name. A
/// file that is not committed (an error, a cancel, the owner gone) is removed.
/// Errors keep the system's own text (errno), "No space left on device" for a
/// full disk.
class ExportFile {
  public:
    explicit ExportFile(QString path);
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    /// Creates the temporary file; false with errorString() set.
    bool open();

    /// Appends `bytes`; false once anything has failed.
    bool write(std::string_view bytes);

    /// Writes what is buffered, syncs and renames; false with errorString().
    bool commit();

    /// Why the last call failed.
    const QString& errorString() const { return error; }

  private:
    bool flushBuffer();
    bool fail(int code);
    void discard();

    QString target;
    std::string temporary;  // the path of the temporary file, in the file system's bytes
    int descriptor = -1;
    std::string buffer;
    QString error;
};

}  // namespace kavro::accesslogger::desktop
