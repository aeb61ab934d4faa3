// mdfscan: drives the real engine without the GUI. Every question the engine
// would put to the user is answered by a fixed policy given on the command line.
#include "mdfscan.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return mdfscan::Run(app.arguments());
}
