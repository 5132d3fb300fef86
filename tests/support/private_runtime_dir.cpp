/*
 * Creates a uniquely named temporary folder, points XDG_RUNTIME_DIR at it, and removes it again on
 * destruction.
 */
#include "support/private_runtime_dir.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdlib>

namespace tessivo::test {

PrivateRuntimeDir::PrivateRuntimeDir()
    : m_path(QDir::tempPath().toStdString() + "/tessivo-test-runtime-XXXXXX")
{
    // mkdtemp makes it 0700.
    m_made = mkdtemp(m_path.data()) != nullptr;
    // mkdtemp fills in the XXXXXX of m_path in place; on failure the environment is left
    // untouched.
    if (m_made) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(m_path));
    }
}

PrivateRuntimeDir::~PrivateRuntimeDir()
{
    if (m_made) {
        QDir(QString::fromStdString(m_path)).removeRecursively();
    }
}

} // namespace tessivo::test
