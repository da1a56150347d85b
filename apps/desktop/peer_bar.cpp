#include "peer_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>
#include <string>
#include <vector>

#include "engine.h"
#include "kavro/log/log_manager.h"
#include "peers.h"
#include "send_dialog.h"
#include "settings.h"

namespace kavro::accesslogger::desktop {

namespace {

QString joinedText(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& text : texts) {
        out << QString::fromStdString(text);
    }
    return out.join(", ");
}

}  // namespace

PeerBar::PeerBar(Engine& owner, QWidget* parent)
    : QWidget(parent),
      engine(owner),
      peers(new QLineEdit),
      applyButton(new QPushButton(tr("&Apply"))),
      outcome(new QLabel) {
    peers->setPlaceholderText(tr("Peers: names or addresses, comma-separated"));
    peers->setObjectName("peers");
    // The line edit's own limit (32,767 characters) would cut a long list
    // without a word, and a cut entry can be another valid address.
    peers->setMaxLength(std::numeric_limits<int>::max());
    connect(peers, &QLineEdit::returnPressed, this, &PeerBar::apply);
    applyButton->setObjectName("applyPeers");
    connect(applyButton, &QPushButton::clicked, this, &PeerBar::apply);
    outcome->setObjectName("peerOutcome");
    outcome->setText(tr("No peers: records are not sent"));
    // A long list of destinations is cut at the window's edge rather than
    // widening the window past the screen; the tooltip holds all of it.
    outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Peers:")));
    layout->addWidget(peers, 2);
    layout->addWidget(applyButton);
    layout->addWidget(outcome, 1);
}

void PeerBar::applyList(const QString& list) {
    peers->setText(list);
    apply();
}

void PeerBar::apply() {
    const QString text = peers->text();
    applied = true;
    // Names are looked up here, on this thread: the window waits for them.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const hostkit::PeerSetup setup = engine.configurePeers(text.toStdString());
    QApplication::restoreOverrideCursor();
    if (!setup.configured) {
        outcome->setText(tr("Not every peer resolved: the list was cleared"));
    } else if (setup.destinations.empty()) {
        outcome->setText(tr("No peers: the list was cleared"));
    } else {
        // As the monitor says it: the destinations that the logger never
        // sends to, and why, rather than only failed sends later.
        QStringList said;
        if (const std::vector<std::string> reached = setup.reached(); !reached.empty()) {
            said << tr("Sending to %1").arg(joinedText(reached));
        }
        for (const hostkit::PeerSetup::Unsendable& peer : setup.unsendable) {
            said << tr("Not sent to %1: %2")
                        .arg(QString::fromStdString(peer.destination),
                             QString::fromStdString(peer.reason));
        }
        outcome->setText(said.join("; "));
    }
    outcome->setToolTip(outcome->text());
}

void PeerBar::readSettings(const QSettings& settings) {
    peers->setText(setting::peerList.value(settings));
    if (setting::applyPeersAtStart.value(settings) && !peers->text().isEmpty()) {
        apply();
    }
}

void PeerBar::writeSettings(QSettings& settings) const {
    setting::peerList.setValue(settings, peers->text());
    setting::applyPeersAtStart.setValue(settings, applied);
}

QString sendRecord(int kind, const Message& record, bool* anySent) {
    const RecordKind& chosen = recordKinds.at(static_cast<std::size_t>(kind));
    const hostkit::SendOutcome outcome = hostkit::sendRecord(
        *kavro::log::LogManager::instance().getLogger(chosen.loggerName), record);
    if (anySent != nullptr) {
        *anySent = outcome.destinations > 0;
    }
    if (outcome.destinations == 0) {
        return PeerBar::tr("Not sent: no peers (apply a peer list first)");
    }
    // As the monitor says it: what the logger made of the record, from its
    // own counts.
    QString said =
        outcome.destinations == 1
            ? PeerBar::tr("%1 record to 1 peer").arg(kindLabel(chosen))
            : PeerBar::tr("%1 record to %2 peers").arg(kindLabel(chosen)).arg(outcome.destinations);
    if (!outcome.counts) {
        return said + PeerBar::tr(" (the logger does not count its datagrams)");
    }
    const std::uint64_t sent = outcome.counts->datagrams;
    const std::uint64_t failed = outcome.counts->failed;
    return said + PeerBar::tr(" (%1, %2)")
                      .arg(sent == 1 ? PeerBar::tr("1 datagram sent")
                                     : PeerBar::tr("%1 datagrams sent").arg(sent),
                           failed == 1 ? PeerBar::tr("1 send failed")
                                       : PeerBar::tr("%1 sends failed").arg(failed));
}

}  // namespace kavro::accesslogger::desktop
