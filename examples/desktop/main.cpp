// accesslogger-desktop: the desktop host of the access logger, a Qt Widgets
// window that shows the records that peers send and sends records to them.

#include <QApplication>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>

#include "application_id.h"
#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Access Logger");
    kavro::accesslogger::desktop::useInstalledIdentity();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Shows the file-access records that peers send to UDP port 8080, and sends records.");
    parser.addHelpOption();
    const QCommandLineOption noListen("no-listen", "Open with the Listen switch off.");
    const QCommandLineOption peerList("peers", "Apply the comma-separated peer LIST at start.",
                                      "LIST");
    parser.addOption(noListen);
    parser.addOption(peerList);
    parser.process(app);

    kavro::accesslogger::desktop::MainWindow window(!parser.isSet(noListen));
    if (parser.isSet(peerList)) {
        window.peerField()->setText(parser.value(peerList));
        window.applyButton()->click();
    }
    window.show();
    return QApplication::exec();
}
