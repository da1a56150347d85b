#pragma once

// The one reverse-DNS name of the desktop application: its .desktop entry,
// its AppStream component and its icon are installed under it
// (examples/desktop/install.cmake).

#include <QApplication>
#include <QIcon>
#include <QString>

namespace kavro::accesslogger::desktop {

inline constexpr auto applicationId = "org.kavro.AccessLogger";

// Tells the session which menu entry the running program is (the compositor
// matches its windows to the entry by this name) and takes the window icon
// from the installed icon theme; run from the build tree, the windows have
// the platform's default icon.
inline void useInstalledIdentity() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(applicationId));
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(applicationId)));
}

}  // namespace kavro::accesslogger::desktop
