#include "settings.h"

#include <QDir>
#include <QFile>
#include <filesystem>

namespace kavro::accesslogger::desktop {

WindowOptions storeSettings() {
    const QSettings settings;
    WindowOptions options;
    if (setting::storeUsed.value(settings)) {
        const QString path = setting::storePath.value(settings);
        options.store = path.isEmpty() || !QDir::isAbsolutePath(path)
                            ? hostkit::defaultStorePath()
                            : std::filesystem::path(QFile::encodeName(path).toStdString());
    }
    options.retention.days = setting::retentionDays.read(settings, options.notices);
    options.retention.maxBytes = setting::retentionBytes.read(settings, options.notices);
    return options;
}

void writeStoreDefaults(QSettings& settings) {
    setting::storeUsed.writeIfMissing(settings, setting::storeUsed.defaultValue());
    setting::storePath.writeIfMissing(settings,
                                      QFile::decodeName(hostkit::defaultStorePath().c_str()));
    setting::retentionDays.writeIfMissing(settings, setting::retentionDays.defaultValue());
    setting::retentionBytes.writeIfMissing(settings, setting::retentionBytes.defaultValue());
}

}  // namespace kavro::accesslogger::desktop
