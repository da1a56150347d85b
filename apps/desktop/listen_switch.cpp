#include "listen_switch.h"

#include <QLocale>
#include <QTimer>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "udp_table.h"

namespace kavro::accesslogger::desktop {

namespace {

// How often the kernel's UDP table is read.
constexpr int lookIntervalMs = 250;

using Watched = hostkit::ListenerWatch::State;

QString portText() { return QString::number(networkListener::accessLoggerPort); }

}  // namespace

ListenSwitch::ListenSwitch(AccessLoggerControllerInterface& listener, QObject* parent)
    : QObject(parent), controller(listener), timer(new QTimer(this)) {
    connect(timer, &QTimer::timeout, this, &ListenSwitch::look);
    timer->start(lookIntervalMs);
}

ListenSwitch::~ListenSwitch() {
    if (running) {
        controller.setListening(false);
    }
}

bool ListenSwitch::startsOn(bool wanted, bool storing) {
    // This process listens on nothing yet: any holder is another's.
    const hostkit::PortOwnership holders =
        hostkit::portOwnership(networkListener::accessLoggerPort);
    viewing = wanted && storing && (holders.own.has_value() || holders.heldByOthers);
    emit looked();
    return wanted && !viewing;
}

void ListenSwitch::setOn(bool on) {
    // After a listener that could not bind has ended, the state keeps saying
    // why while the switch is off again: switching on then starts anew.
    if (on ? running : !current.has_value()) {
        return;
    }
    if (!on) {
        if (running) {
            controller.setListening(false);
            running = false;
        }
        current.reset();
        inode = 0;
        emit looked();
        return;
    }
    viewing = false;
    watch.begin([this] { controller.setListening(true); });
    running = true;
    current = Watched::starting;
    look();
}

// Follows what the kernel says about the listener (see ListenerWatch). Once
// the port is taken the state stays so until listening is switched off or
// on again; an ended listener has nothing more to tell.
void ListenSwitch::look() {
    bool endedNow = false;
    if (running && (current == Watched::starting || current == Watched::portTaken)) {
        const hostkit::ListenerWatch::Reading reading = watch.check();
        // Once the port was seen taken, that stays the reason, whatever the
        // listener does next (it fails, or waits on the library's box).
        if (current == Watched::starting ||
            (reading.state != Watched::starting && reading.state != Watched::failed)) {
            current = reading.state;
        }
        if (reading.state == Watched::listening) {
            inode = reading.inode;
        }
        if (reading.listenerEnded && current != Watched::listening) {
            // The thread has ended: the join returns at once.
            controller.setListening(false);
            running = false;
            endedNow = true;
        }
    }
    if (endedNow) {
        emit ended();
    }
    emit looked();
}

std::optional<std::uint64_t> ListenSwitch::drops() const {
    if (current != Watched::listening) {
        return std::nullopt;
    }
    return hostkit::socketDrops(inode);
}

QString ListenSwitch::dropsText() const {
    const std::optional<std::uint64_t> dropped = drops();
    return dropped
               ? (*dropped == 1 ? tr("1 datagram dropped by the kernel")
                                : tr("%1 datagrams dropped by the kernel")
                                      .arg(QLocale().toString(static_cast<qulonglong>(*dropped))))
               : tr("drops: not known");
}

QString ListenSwitch::text() const {
    if (!current) {
        return viewing ? tr("Not listening: UDP port %1 is taken by another program; showing the "
                            "records stored as they come")
                             .arg(portText())
                       : tr("Not listening");
    }
    switch (*current) {
        case Watched::starting:
            return tr("Starting to listen on UDP port %1…").arg(portText());
        case Watched::listening:
            return tr("Listening on UDP port %1").arg(portText());
        case Watched::unconfirmed:
            return tr("Listening on UDP port %1 (not confirmed: /proc is not readable)")
                .arg(portText());
        case Watched::portTaken:
            return tr("UDP port %1 is taken by another program: not listening").arg(portText());
        case Watched::failed:
            return tr("Cannot listen on UDP port %1 (see the Network Error)").arg(portText());
    }
    return {};
}

}  // namespace kavro::accesslogger::desktop
