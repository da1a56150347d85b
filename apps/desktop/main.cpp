// accesslogger-desktop: the desktop host of the access logger, a Qt Widgets
// window that shows the records that peers send and sends records to them.

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include "application_id.h"
#include "engine.h"
#include "main_window.h"
#include "settings.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavro::accesslogger::desktop::nameApplication();
    kavro::accesslogger::desktop::useInstalledIcon();
    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate(
        "main",
        "Shows the file-access records that peers send to UDP port 8080, and sends records."));
    parser.addHelpOption();
    const QCommandLineOption noListen(
        "no-listen", QApplication::translate("main", "Open with the Listen switch off."));
    const QCommandLineOption peerList(
        "peers", QApplication::translate("main", "Apply the comma-separated peer LIST at start."),
        QApplication::translate("main", "LIST"));
    const QCommandLineOption storePath(
        "store",
        QApplication::translate("main",
                                "Keep the records in the store at PATH (default: the settings', "
                                "else $XDG_DATA_HOME/accesslogger/records.sqlite3)."),
        QApplication::translate("main", "PATH"));
    const QCommandLineOption noStore(
        "no-store",
        QApplication::translate("main",
                                "Keep the records in memory only, as long as the window "
                                "is open."));
    parser.addOption(noListen);
    parser.addOption(peerList);
    parser.addOption(storePath);
    parser.addOption(noStore);
    parser.process(app);

    kavro::accesslogger::desktop::WindowOptions options =
        kavro::accesslogger::desktop::storeSettings();
    options.listen = !parser.isSet(noListen);
    if (parser.isSet(noStore)) {
        options.store.clear();
    } else if (parser.isSet(storePath)) {
        options.store = QFile::encodeName(parser.value(storePath)).toStdString();
    }
    // The engine first, and the window over it: the controller, the store
    // and the collection do not depend on the window, and outlive it.
    kavro::accesslogger::desktop::Engine engine(options);
    kavro::accesslogger::desktop::MainWindow window(engine);
    if (parser.isSet(peerList)) {
        window.applyPeerList(parser.value(peerList));
    }
    window.show();
    return QApplication::exec();
}
