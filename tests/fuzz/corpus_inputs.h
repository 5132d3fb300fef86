#pragma once

// The seed corpus of one fuzz target as the replay tests read it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

namespace tessivo::fuzz {

/// Name and bytes of every file in tests/fuzz/corpus/<target>, by name.
inline QList<QPair<QString, QByteArray>> corpusInputs(const QString& target)
{
    const QDir corpus(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/fuzz/corpus/") + target);
    QList<QPair<QString, QByteArray>> inputs;
    for (const QString& name : corpus.entryList(QDir::Files, QDir::Name)) {
        QFile file(corpus.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            inputs.append({name, file.readAll()});
        }
    }
    return inputs;
}

} // namespace tessivo::fuzz
