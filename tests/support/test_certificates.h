#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace tessivo::test {

/// A throw-away CA and a server certificate for "localhost" and 127.0.0.1
/// signed by it, made with the openssl command into a temporary folder the
/// first time they are asked for; removed when the test program ends.
struct TestCertificates {
    bool ok = false;
    QString error;
    QString directory;
    QByteArray caPem;
    QString caPemPath;
    QSslCertificate caCertificate;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QString serverCertificatePath;
    QString serverKeyPath;

    static const TestCertificates& shared();
};

} // namespace tessivo::test
