#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "listener_watch.h"

class QTimer;

namespace kavro::accesslogger {
class AccessLoggerControllerInterface;
}

namespace kavro::accesslogger::desktop {

/// What the status bar says about receiving: nothing while the Listen switch
/// is off, else what the listener watch read last.
using ListenState = std::optional<hostkit::ListenerWatch::State>;

/// The Listen switch over a controller: switches its listener on and off and
/// follows what the kernel says about it (ListenerWatch) a few times a
/// second. A listener that could not bind (the port taken) ends by itself:
/// the switch then goes off (ended) and the state keeps saying why until the
/// switch is turned on or off again.
class ListenSwitch final : public QObject {
    Q_OBJECT

  public:
    explicit ListenSwitch(AccessLoggerControllerInterface& controller, QObject* parent = nullptr);
    /// Switches a running listener off (the join waits for a box of the
    /// library's that holds the listener's thread).
    ~ListenSwitch() override;
    ListenSwitch(const ListenSwitch&) = delete;
    ListenSwitch& operator=(const ListenSwitch&) = delete;

    /// Whether to switch on at start, when `wanted`. Only one program can
    /// listen on the port, but any number can read the store: a second
    /// window over a store (`storing`) whose port is taken, by the first
    /// window most likely, opens as a viewer of it instead of failing to
    /// bind. Call before anything of this process listens.
    bool startsOn(bool wanted, bool storing);

    void setOn(bool on);

    ListenState state() const { return current; }
    /// Opened as a viewer (see startsOn), and not switched on since.
    bool viewer() const { return viewing; }
    /// The datagrams that the kernel dropped on the listener's socket;
    /// nullopt unless listening.
    std::optional<std::uint64_t> drops() const;
    /// The state in the status bar's words.
    QString text() const;
    /// The drops in the status bar's words ("drops: not known" unless listening).
    QString dropsText() const;

  signals:
    /// The state was looked at (a few times a second while listening) or
    /// changed: the drops may have changed too.
    void looked();
    /// The listener ended by itself: the switch is off.
    void ended();

  private:
    void look();

    AccessLoggerControllerInterface& controller;
    hostkit::ListenerWatch watch;
    ListenState current;
    bool running = false;  // the controller's listener thread has not ended
    std::uint64_t inode = 0;
    bool viewing = false;
    QTimer* timer;
};

}  // namespace kavro::accesslogger::desktop
