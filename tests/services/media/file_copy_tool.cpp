// Copies as another process, for the test that needs a user whom folder permissions bind (the
// tests may run as root, whom they do not).
//
//   file_copy_tool SOURCE TARGET
//
// Exit status 0 when the copy succeeded; 1 with the reason on standard error when it failed.
#include "services/media/file_copy.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace corvana;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    try {
        copyFileReplacingNow(arguments[1], arguments[2]);
    } catch (const FileCopyException& error) {
        QTextStream(stderr) << error.message() << '\n';
        return 1;
    }
    return 0;
}
