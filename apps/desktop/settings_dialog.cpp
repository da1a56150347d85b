#include "settings_dialog.h"

#include <sqlite3.h>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "engine.h"
#include "name_source.h"
#include "settings.h"

namespace kavro::accesslogger::desktop {

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent),
      storeUsed(new QCheckBox(tr("Keep the records in a store"))),
      storePath(new QLineEdit),
      days(new QLineEdit),
      bytes(new QLineEdit),
      problemLabel(new QLabel) {
    setWindowTitle(tr("Settings"));
    const QSettings settings;
    QStringList unread;  // a value out of bounds shows its default, as the start used it
    storeUsed->setObjectName("storeUsed");
    storeUsed->setChecked(setting::storeUsed.value(settings));
    storePath->setObjectName("storePath");
    storePath->setMinimumWidth(420);
    const QString path = setting::storePath.value(settings);
    storePath->setText(path.isEmpty() ? QFile::decodeName(hostkit::defaultStorePath().c_str())
                                      : path);
    days->setObjectName("retentionDays");
    days->setText(QString::number(setting::retentionDays.read(settings, unread)));
    days->setToolTip(setting::retentionDays.boundsText());
    bytes->setObjectName("retentionBytes");
    bytes->setText(QString::number(setting::retentionBytes.read(settings, unread)));
    bytes->setToolTip(setting::retentionBytes.boundsText());
    auto* names = new QLabel(QString::fromStdString(hostkit::nameSourceLine()));
    names->setObjectName("settingsNameSource");
    names->setWordWrap(true);
    names->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(storeUsed);
    form->addRow(tr("Store &location"), storePath);
    form->addRow(tr("Keep records for (&days)"), days);
    form->addRow(tr("Largest store size (&bytes, 0: no limit)"), bytes);
    form->addRow(tr("Senders' names from"), names);
    auto* note = new QLabel(tr("The store's settings take effect at the next start."));
    note->setWordWrap(true);
    problemLabel->setObjectName("settingsProblem");
    problemLabel->setStyleSheet("color: #b00020");
    problemLabel->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(problemLabel);
    layout->addWidget(buttons);
}

QString SettingsDialog::problem() const {
    const QString path = storePath->text().trimmed();
    if (!path.isEmpty() && !QDir::isAbsolutePath(path)) {
        return tr("The store's location must be an absolute path: %1").arg(path);
    }
    bool ok = false;
    const qlonglong dayCount = days->text().trimmed().toLongLong(&ok);
    if (!ok || !setting::retentionDays.accepts(dayCount)) {
        return tr("Keep records for: %1 is not %2")
            .arg(days->text(), setting::retentionDays.boundsText());
    }
    const qulonglong size = bytes->text().trimmed().toULongLong(&ok);
    if (!ok || !setting::retentionBytes.accepts(size)) {
        return tr("Largest store size: %1 is not %2")
            .arg(bytes->text(), setting::retentionBytes.boundsText());
    }
    return {};
}

void SettingsDialog::accept() {
    const QString why = problem();
    problemLabel->setText(why);
    if (!why.isEmpty()) {
        return;
    }
    QSettings settings;
    setting::storeUsed.setValue(settings, storeUsed->isChecked());
    setting::storePath.setValue(settings, storePath->text().trimmed());
    setting::retentionDays.setValue(settings, days->text().trimmed().toLongLong());
    setting::retentionBytes.setValue(settings, bytes->text().trimmed().toULongLong());
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        problemLabel->setText(tr("Cannot write %1").arg(settings.fileName()));
        return;
    }
    QDialog::accept();
}

QString aboutText(const Engine& engine) {
    QString store = SettingsDialog::tr("No record store: the records are kept in memory only");
    if (engine.storing()) {
        const QString path = QFile::decodeName(engine.storePath().c_str());
        std::string why;
        const std::unique_ptr<hostkit::RecordReader> reader = engine.openReader(why);
        store = reader ? SettingsDialog::tr("Record store: %1 (%2)")
                             .arg(path, QLocale().formattedDataSize(
                                            static_cast<qint64>(reader->sizeOnDisk()), 1,
                                            QLocale::DataSizeTraditionalFormat))
                       : SettingsDialog::tr("Record store: %1 (%2)")
                             .arg(path, QString::fromStdString(why));
    }
    return SettingsDialog::tr("Access Logger %1\n\n%2\n\nQt %3 (built with %4)\nSQLite %5")
        .arg(QStringLiteral(ACCESSLOGGER_VERSION), store, QString::fromLatin1(qVersion()),
             QStringLiteral(QT_VERSION_STR), QString::fromLatin1(sqlite3_libversion()));
}

void showAbout(QWidget& parent, const Engine& engine) {
    auto* box = new QMessageBox(QMessageBox::Information, SettingsDialog::tr("About Access Logger"),
                                aboutText(engine), QMessageBox::Ok, &parent);
    box->setObjectName("aboutBox");
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace kavro::accesslogger::desktop
