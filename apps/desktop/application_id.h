#pragma once

// The one reverse-DNS name of the desktop application: its .desktop entry,
// its AppStream component and its icon are installed under it
// (apps/desktop/install.cmake). CMake defines it (ACCESSLOGGER_APP_ID in
// apps/desktop/CMakeLists.txt).

#include <QApplication>
#include <QIcon>
#include <QString>

namespace kavro::accesslogger::desktop {

inline constexpr auto applicationId = ACCESSLOGGER_APP_ID;

// Takes the windows' icon from the installed icon theme; run from the build
// tree, the windows have the platform's default icon.
inline void useInstalledIcon() {
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(applicationId)));
}

}  // namespace kavro::accesslogger::desktop
