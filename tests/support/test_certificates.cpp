/*
 * Builds a throw-away CA and a server certificate by running the openssl command three times in a
 * temporary folder. The steps make a self-signed CA, then a server key with a signing request,
 * then the CA's signature on that request with the extensions in server.ext. The files are read
 * back into Qt certificate and key objects. Any failure returns early with ok false, error set and
 * whatever fields were already filled. shared() builds the set once per program.
 */
#include "support/test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

// Standard error is merged into the output, so the error message carries openssl's complaint. The
// wait is up to 30 s; a process still running after that is killed and reaped for up to 5 s before
// its output is read.
bool runOpenssl(const QString& directory, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"openssl"_s, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        *error = u"openssl %1 failed: %2"_s.arg(arguments.join(u' '),
                                                QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// An unreadable file gives empty bytes, which then fail to parse and are reported as a load
// failure below.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestCertificates make()
{
    // Static so the folder and its files last until the program ends, when QTemporaryDir removes
    // them.
    static QTemporaryDir dir;
    TestCertificates certs;
    if (!dir.isValid()) {
        certs.error = u"no temporary folder"_s;
        return certs;
    }
    const QString d = dir.path();
    certs.directory = d;
    {
        QFile ext(d + u"/server.ext"_s);
        if (!ext.open(QIODevice::WriteOnly)) {
            certs.error = u"cannot write server.ext"_s;
            return certs;
        }
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n");
    }
    // Each key is a new P-256 key written without a passphrase (-nodes), so QSslKey can load it
    // without a password.
    const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                            u"-nodes"_s};
    // The order is required: the third step needs ca.pem, ca.key and server.csr from the first
    // two. Both certificates are valid for two days.
    const QList<QStringList> steps = {
        QStringList{u"req"_s, u"-x509"_s} + ec +
            QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s,
                        u"-subj"_s, u"/CN=Loopback Test CA"_s, u"-addext"_s,
                        u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                        u"keyUsage=critical,keyCertSign,cRLSign"_s},
        QStringList{u"req"_s} + ec +
            QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s,
                        u"/CN=localhost"_s},
        QStringList{u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                    u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s,
                    u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s},
    };
    // Stops at the first failing step; runOpenssl has already filled certs.error.
    for (const QStringList& step : steps) {
        if (!runOpenssl(d, step, &certs.error)) {
            return certs;
        }
    }
    certs.caPemPath = d + u"/ca.pem"_s;
    certs.serverCertificatePath = d + u"/server.pem"_s;
    certs.serverKeyPath = d + u"/server.key"_s;
    certs.caPem = readFile(certs.caPemPath);
    certs.caCertificate = QSslCertificate(certs.caPem, QSsl::Pem);
    certs.serverCertificate = QSslCertificate(readFile(certs.serverCertificatePath), QSsl::Pem);
    // The key is loaded as an EC key to match the prime256v1 keys made above.
    certs.serverKey = QSslKey(readFile(certs.serverKeyPath), QSsl::Ec, QSsl::Pem);
    if (certs.caCertificate.isNull() || certs.serverCertificate.isNull() ||
        certs.serverKey.isNull()) {
        certs.error = u"could not load the made certificates"_s;
        return certs;
    }
    certs.ok = true;
    return certs;
}

} // namespace

const TestCertificates& TestCertificates::shared()
{
    // A function-local static is initialised once, even across threads. A failed result is kept as
    // well and is not retried.
    static const TestCertificates certs = make();
    return certs;
}

} // namespace tessivo::test
