// A Secret Service that takes every call and never answers: to its clients, a keyring waiting
// for an unlock prompt that nobody answers. Owns org.freedesktop.secrets on the session bus
// named by DBUS_SESSION_BUS_ADDRESS and prints "ready" once it does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class SilentService final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        // Taken, so Qt sends no error; and never answered.
        message.setDelayedReply(true);
        std::fprintf(stderr, "silent_secret_service: %s.%s\n", qPrintable(message.interface()),
                     qPrintable(message.member()));
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    SilentService service;
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "silent_secret_service: cannot take the bus name\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
