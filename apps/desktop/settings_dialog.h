#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kavro::accesslogger::desktop {

class Engine;

/// "Settings…": the record store's location (and whether there is one) and
/// its retention, in days and in size, written to the settings file for the
/// next start; where the senders' names come from, read only. OK refuses a
/// value out of the settings' bounds, or a location that is not an absolute
/// path, with the reason in "settingsProblem", and keeps the dialog open.
/// Its fields: "storeUsed", "storePath", "retentionDays", "retentionBytes"
/// and the label "settingsNameSource".
class SettingsDialog final : public QDialog {
    Q_OBJECT

  public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    void accept() override;

  private:
    // Empty when every field can be written; else why not.
    QString problem() const;

    QCheckBox* storeUsed;
    QLineEdit* storePath;
    QLineEdit* days;
    QLineEdit* bytes;
    QLabel* problemLabel;
};

/// "About Access Logger": the version, the store's path and size (or that
/// there is none), and the versions of Qt and SQLite, in a box "aboutBox"
/// over `parent` that is not waited for.
void showAbout(QWidget& parent, const Engine& engine);

/// The text of that box.
QString aboutText(const Engine& engine);

}  // namespace kavro::accesslogger::desktop
