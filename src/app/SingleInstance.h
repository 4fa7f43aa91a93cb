#pragma once
// One window per user and settings folder. The first start answers on a
// local socket; a later start hands it its files and folders (as absolute
// paths), it adds them as a drop adds them and comes to the front, and the
// later start ends. Keyed on the settings folder too, so runs with settings
// of their own (tests, a second profile) do not meet.
#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;

namespace vac {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(QObject* parent = nullptr);
    ~TSingleInstance() override;

    // The socket's name for this user and settings folder.
    static QString ServerName();
    // Hands `paths` to the program already running for this user and
    // settings folder; true when it took them.
    static bool HandOver(const std::vector<std::string>& paths);
    // The program's arguments as paths: absolute against the current folder,
    // file URLs as their files.
    static std::vector<std::string> ArgumentPaths(const QStringList& arguments);

    // Starts answering later starts. False when another start answers already.
    bool Listen();
    // Paths handed over, before the handing start is told they arrived.
    std::function<void(const std::vector<std::string>&)> OnPaths;

private:
    QLocalServer* server_;
};

}  // namespace vac
