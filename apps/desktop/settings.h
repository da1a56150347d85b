#pragma once

// The window's settings, each declared once with its key and its default
// (and, where a value can be out of bounds, its bounds): whoever reads or
// writes a setting goes through its declaration here.

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <type_traits>
#include <utility>

#include "engine.h"
#include "record_store.h"

namespace kavro::accesslogger::desktop {

/// One setting: its key in the settings file and the value that stands for
/// it where the file does not say.
template <typename T>
class SettingValue {
  public:
    constexpr SettingValue(const char* key, T byDefault)
        : name(key), fallback(std::move(byDefault)) {}

    QString key() const { return QString::fromLatin1(name); }
    const T& defaultValue() const { return fallback; }

    /// The file's value, or the default where there is none.
    T value(const QSettings& settings) const {
        return settings.value(key(), QVariant::fromValue(fallback)).template value<T>();
    }
    void setValue(QSettings& settings, const T& value) const {
        settings.setValue(key(), QVariant::fromValue(value));
    }
    /// Writes `shown` where the file has no value yet, so that the file
    /// shows where to change it.
    void writeIfMissing(QSettings& settings, const T& shown) const {
        if (!settings.contains(key())) {
            setValue(settings, shown);
        }
    }

  private:
    const char* name;
    T fallback;
};

/// A number with bounds: a value out of them keeps the default and is said,
/// in the words of `boundsText` (%1 and %2: the bounds).
template <typename T>
class BoundedSetting : public SettingValue<T> {
  public:
    constexpr BoundedSetting(const char* key, T byDefault, T lowest, T highest, bool zeroTurnsOff,
                             const char* boundsText)
        : SettingValue<T>(key, byDefault),
          low(lowest),
          high(highest),
          zeroAllowed(zeroTurnsOff),
          bounds(boundsText) {}

    bool accepts(T value) const {
        return (zeroAllowed && value == 0) || (value >= low && value <= high);
    }

    /// The bounds in words: "a number of days from 0 to 36500".
    QString boundsText() const {
        return QCoreApplication::translate("MainWindow", bounds).arg(low).arg(high);
    }

    /// The file's value when it is a number in bounds; else the default, and
    /// a line added to `refusals` that names the file, the value and the
    /// bounds.
    T read(const QSettings& settings, QStringList& refusals) const {
        const QString key = this->key();
        if (!settings.contains(key)) {
            return this->defaultValue();
        }
        bool ok = false;
        const QVariant stored = settings.value(key);
        T value{};
        if constexpr (std::is_signed_v<T>) {
            value = static_cast<T>(stored.toLongLong(&ok));
        } else {
            value = static_cast<T>(stored.toULongLong(&ok));
        }
        if (ok && accepts(value)) {
            return value;
        }
        refusals << QCoreApplication::translate("MainWindow",
                                                "The setting %1=%2 in %3 is not %4: keeping %5")
                        .arg(key, stored.toString(), settings.fileName(), boundsText(),
                             QString::number(this->defaultValue()));
        return this->defaultValue();
    }

  private:
    T low;
    T high;
    bool zeroAllowed;  // 0 turns the limit off
    const char* bounds;
};

namespace setting {

inline const SettingValue<QByteArray> geometry{"window/geometry", {}};
inline const SettingValue<QByteArray> windowState{"window/state", {}};
inline const SettingValue<QByteArray> header{"window/header", {}};
inline const SettingValue<bool> columnsSetByHand{"window/columnsSetByHand", false};
inline const SettingValue<QString> peerList{"peers/list", {}};
inline const SettingValue<bool> applyPeersAtStart{"peers/applyAtStart", false};
inline const SettingValue<QString> filterText{"filters/text", {}};
/// The folder of the last export, where the next one starts; empty: home.
inline const SettingValue<QString> exportFolder{"export/folder", {}};

inline const SettingValue<bool> storeUsed{"store/enabled", true};
/// Empty, or a path that is not absolute: the default store.
inline const SettingValue<QString> storePath{"store/path", {}};
// The retention that the settings may ask for: up to a hundred years, and a
// size limit (when there is one) that holds more than a few pages of rows.
// A retention of a billion days would reach before 1970 and remove every
// record, and a size limit of a few bytes would empty the store as well.
inline const BoundedSetting<qlonglong> retentionDays{
    "store/retentionDays",
    hostkit::Retention{}.days,
    0,
    36500,
    false,
    QT_TRANSLATE_NOOP("MainWindow", "a number of days from %1 to %2")};
inline const BoundedSetting<qulonglong> retentionBytes{
    "store/maxBytes",
    hostkit::Retention{}.maxBytes,
    1024ULL * 1024,
    1ULL << 50,  // 1 PiB
    true,
    QT_TRANSLATE_NOOP("MainWindow", "0 (no limit) or a size from %1 to %2 bytes")};

}  // namespace setting

/// The store's settings (location, whether it is used, retention), each its
/// default where the settings do not say or cannot be read; a retention out
/// of bounds (days 0 to 36,500; bytes 0 or 1 MiB to 1 PiB) keeps its default
/// and adds a notice.
WindowOptions storeSettings();

/// Writes the store's settings that the file does not hold yet, each its
/// default. The window reads them and never changes them (a --store of one
/// start is not the next start's); written once, the file shows where to
/// change them.
void writeStoreDefaults(QSettings& settings);

}  // namespace kavro::accesslogger::desktop
