/*
 * Makes a folder read-only even when the test runs as root. It removes the write bits from the
 * mode and, for root, clears from the effective set the capabilities that would bypass those bits.
 * A probe file then checks the result. restore() puts back the saved capabilities and an
 * owner-writable mode, at most once.
 */
#include "support/read_only_folder.h"

#include <QFile>
#include <QTemporaryFile>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

constexpr int kWriteOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

bool capabilities(__user_cap_data_struct (&caps)[2], bool set)
{
    // Capability API version 3 uses two 32-bit data words; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, caps) == 0;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString& path) : m_path(path)
{
    if (!QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        m_problem = u"cannot change the mode of "_s + m_path;
        return;
    }
    // Root ignores the mode bits through these capabilities. Only the effective bits are cleared,
    // and the permitted set is kept, so restore() can raise them again.
    if (::geteuid() == 0) {
        if (!capabilities(m_caps, false)) {
            m_problem = u"capget failed"_s;
            return;
        }
        __user_cap_data_struct reduced[2] = {m_caps[0], m_caps[1]};
        for (int cap : kWriteOverrides) {
            // Capability n sits in word n / 32 at bit n % 32; capability 33 would clear bit 1 of
            // word 1.
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (!capabilities(reduced, true)) {
            m_problem = u"capset failed"_s;
            return;
        }
        m_capsDropped = true;
    }
    // Proof, not hope: nothing can be made in the folder now.
    QTemporaryFile probe(m_path + u"/probe-XXXXXX"_s);
    if (probe.open()) {
        m_problem = u"the folder is still writable"_s;
    }
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    restore();
}

void ReadOnlyFolder::restore()
{
    if (m_restored) {
        return;
    }
    // Set first, so the destructor does nothing after an explicit restore(), and this runs even if
    // the constructor stopped early.
    m_restored = true;
    if (m_capsDropped) {
        capabilities(m_caps, true);
    }
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther);
}

} // namespace tessivo::test
