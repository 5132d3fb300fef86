#pragma once

#include <QProcess>
#include <QString>

namespace tessivo::test {

/// A private X server for one test: started in the constructor on a free
/// display, stopped in the destructor.
class XvfbServer {
public:
    explicit XvfbServer(const QString& screen = QStringLiteral("1280x800x24"));
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    /// ":N", for DISPLAY.
    QString display() const { return m_display; }
    /// The test's environment with DISPLAY pointing at this server.
    QProcessEnvironment environment() const;

private:
    QProcess m_process;
    QString m_display;
};

} // namespace tessivo::test
