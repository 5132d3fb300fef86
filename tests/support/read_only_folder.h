#pragma once

#include <QString>

#include <linux/capability.h>

namespace tessivo::test {

/// Makes a folder read-only for this thread while alive, as it is for a
/// user whose configuration folder cannot be written: its mode loses the
/// write bits and, when the test runs as root, the thread gives up the
/// capabilities that let root write there anyway. Both come back in the
/// destructor. File access from other threads keeps the capabilities.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    /// Why the folder could not be made read-only; empty when it is.
    QString problem() const { return m_problem; }
    /// Writable again before the end of the scope.
    void restore();

private:
    QString m_path;
    QString m_problem;
    bool m_restored = false;
    bool m_capsDropped = false;
    __user_cap_data_struct m_caps[2] = {};
};

} // namespace tessivo::test
