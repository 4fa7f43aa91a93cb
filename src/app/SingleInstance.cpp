#include "app/SingleInstance.h"

#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include "platform/Registry.h"
#include "support/StringFunc.h"
#include "ui/Form.h"

namespace vac {

namespace {

// "VAC1", the length of what follows (4 bytes, big-endian), then the paths, each ending in a zero byte.
const QByteArray kMagic("VAC1");
constexpr quint32 kMostBytes = 64u << 20;
constexpr int kWaitMs = 5000;

QByteArray Message(const std::vector<std::string>& paths) {
    QByteArray body;
    for (const std::string& p : paths) {
        body.append(p.data(), static_cast<qsizetype>(p.size()));
        body.append('\0');
    }
    QByteArray out = kMagic;
    const auto n = static_cast<quint32>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((n >> shift) & 0xFF));
    return out + body;
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                const QByteArray data = socket->peek(socket->bytesAvailable());
                if (data.size() < 8) return;
                quint32 n = 0;
                for (int i = 4; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(data[i]);
                if (!data.startsWith(kMagic) || n > kMostBytes) {
                    socket->abort();
                    return;
                }
                if (static_cast<quint32>(data.size()) < 8 + n) return;
                socket->readAll();
                std::vector<std::string> paths;
                for (const QByteArray& p : data.mid(8, n).split('\0'))
                    if (!p.isEmpty()) paths.push_back(p.toStdString());
                if (OnPaths) OnPaths(paths);
                socket->write("ok");
                socket->flush();
            });
        }
    });
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ServerName() {
    const QString folder = QDir::cleanPath(QFileInfo(Qs(Registry::HiveFile(HKEY_CURRENT_USER))).absolutePath());
    const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("vantle-audio-converter-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool TSingleInstance::HandOver(const std::vector<std::string>& paths) {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(Message(paths));
    if (!socket.waitForBytesWritten(kWaitMs)) return false;
    // Told only once the paths are in the list.
    while (socket.bytesAvailable() < 2)
        if (!socket.waitForReadyRead(kWaitMs)) return false;
    return socket.readAll().startsWith("ok");
}

std::vector<std::string> TSingleInstance::ArgumentPaths(const QStringList& arguments) {
    std::vector<std::string> out;
    for (const QString& a : arguments) {
        if (a.isEmpty()) continue;
        const QString local = a.startsWith(QLatin1String("file:")) ? QUrl(a).toLocalFile() : a;
        if (local.isEmpty()) continue;
        out.push_back(Ss(QDir::cleanPath(QFileInfo(local).absoluteFilePath())));
    }
    return out;
}

bool TSingleInstance::Listen() {
    const QString name = ServerName();
    if (server_->listen(name)) return true;
    if (server_->serverError() != QAbstractSocket::AddressInUseError) return false;
    // Someone answers: another start. No one: what a crashed run left.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) return false;
    QLocalServer::removeServer(name);
    return server_->listen(name);
}

}  // namespace vac
