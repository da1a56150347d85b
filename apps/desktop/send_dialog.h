#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "accesslogger/message.h"
#include "accesslogger/network_listener.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kavro::accesslogger::desktop {

/// The four kinds of record and the logger that sends each.
struct RecordKind {
    const char* label;  ///< untranslated: see kindLabel
    std::string_view loggerName;
};
inline constexpr std::array<RecordKind, fileAccessLoggerNames.size()> recordKinds{{
    {QT_TRANSLATE_NOOP("RecordKind", "Close"), fileAccessLoggerNames[0]},
    {QT_TRANSLATE_NOOP("RecordKind", "Open R"), fileAccessLoggerNames[1]},
    {QT_TRANSLATE_NOOP("RecordKind", "Open RW"), fileAccessLoggerNames[2]},
    {QT_TRANSLATE_NOOP("RecordKind", "Open W"), fileAccessLoggerNames[3]},
}};

/// The label of a kind, translated.
QString kindLabel(const RecordKind& kind);

/// What sending one record came to: `sent` false when nothing went (no
/// peers), and the words that say it.
struct SendResult {
    bool sent = false;
    QString said;
};
/// Sends a record of a kind (an index into recordKinds).
using RecordSender = std::function<SendResult(int kind, const Message& record)>;

/// This user's login name (the password database's entry of the effective
/// user, else $USER), this host's name, and the time now in the records'
/// form (hostkit::localTime with the date): what the dialog offers.
QString thisUser();
QString thisHost();
QString timeNow();

/// "Send record…": the kind and the six fields of one record, sent through
/// `send` when Send is pressed. Send is refused, with the reason shown in
/// "sendProblem", while the fields are no record that peers accept; with no
/// peers to send to the dialog says so and stays open with the record as
/// typed. The buttons "nowButton", "userButton" and "hostButton" put the time
/// now, this user and this host in the Time, User and Workstation fields.
class SendDialog final : public QDialog {
    Q_OBJECT

  public:
    explicit SendDialog(RecordSender send, QWidget* parent = nullptr);

    /// The kind chosen, an index into recordKinds.
    int kind() const;
    void setKind(int kind);

    /// The six fields as typed (UTF-8).
    Message record() const;
    void setField(int field, const QString& text);

    void accept() override;

  private:
    // Empty when the fields make a record; else why not.
    QString problem() const;

    RecordSender sender;
    QComboBox* kindBox;
    std::array<QLineEdit*, 6> fields{};
    QLabel* problemLabel;
};

}  // namespace kavro::accesslogger::desktop
