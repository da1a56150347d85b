#pragma once

#include <QDialog>
#include <array>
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

/// "Send record…": the kind and the six fields of one record. OK is refused,
/// with the reason shown, while the fields are no record that peers accept.
class SendDialog final : public QDialog {
    Q_OBJECT

  public:
    explicit SendDialog(QWidget* parent = nullptr);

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

    QComboBox* kindBox;
    std::array<QLineEdit*, 6> fields{};
    QLabel* problemLabel;
};

}  // namespace kavro::accesslogger::desktop
