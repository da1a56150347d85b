#include "settings.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cell_text.h"

namespace kavro::accesslogger::desktop {

void readRecordLayout(const QSettings& settings, QStringList& refusals) {
    const QString list = setting::fieldNames.value(settings);
    if (list.trimmed().isEmpty()) {
        useRecordLayout({});
        return;
    }
    std::vector<std::string> taken;
    for (const QString& title : otherColumnTitles()) {
        taken.push_back(title.toStdString());
    }
    const hostkit::ParsedLayout parsed = hostkit::parseFieldNames(list.toStdString(), taken);
    if (!parsed.error.empty()) {
        refusals << QCoreApplication::translate(
                        "MainWindow",
                        "The setting %1=%2 in %3 is not six distinct names (%4): keeping %5")
                        .arg(setting::fieldNames.key(), list, settings.fileName(),
                             QString::fromStdString(parsed.error),
                             QString::fromStdString(hostkit::joinFieldNames({})));
        std::fprintf(stderr, "accesslogger-desktop: %s\n", qPrintable(refusals.back()));
    }
    useRecordLayout(parsed.layout);
}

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
