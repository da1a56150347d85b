#pragma once

#include <QString>
#include <QWidget>

#include "accesslogger/message.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;

namespace kavro::accesslogger::desktop {

class Engine;

/// "Peers:", the field of peers "peers" (names or addresses,
/// comma-separated), its button "applyPeers" and the label "peerOutcome"
/// that says what the list came to: the destinations sent to, and those the
/// loggers never send to, and why.
class PeerBar final : public QWidget {
    Q_OBJECT

  public:
    explicit PeerBar(Engine& engine, QWidget* parent = nullptr);

    /// Puts `list` in the field and installs it, as the Apply button does.
    void applyList(const QString& list);

    QLineEdit* field() const { return peers; }

    /// The list, applied again at start when it was applied when written.
    void readSettings(const QSettings& settings);
    void writeSettings(QSettings& settings) const;

  private:
    void apply();

    Engine& engine;
    QLineEdit* peers;
    QPushButton* applyButton;
    QLabel* outcome;
    bool applied = false;
};

/// Sends `record` through the logger of `kind` (an index into recordKinds)
/// and says what became of it: the peers, the datagrams sent and the sends
/// that failed, as the logger counts them. `anySent`, when given, is set to
/// whether anything went (false: no peers).
QString sendRecord(int kind, const Message& record, bool* anySent = nullptr);

}  // namespace kavro::accesslogger::desktop
