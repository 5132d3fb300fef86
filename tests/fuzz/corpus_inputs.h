#pragma once

// The seed corpus of one fuzz target as the replay tests read it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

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

/// Runs `exercise` on every seed of `target`, which must hold at least `atLeast`.
template <typename Exercise>
void replayCorpus(const QString& target, qsizetype atLeast, Exercise exercise)
{
    const auto inputs = corpusInputs(target);
    ASSERT_GE(inputs.size(), atLeast) << "corpus of " << target.toStdString();
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name.toStdString());
        exercise(bytes);
    }
}

/// Replays `target` as replayCorpus does through `exercise`, which says
/// whether a seed was taken; gives how many of the `kinds` readers (picked
/// by a seed's first byte modulo `kinds`) took at least one seed, so a test
/// can ask that none is fuzzed only on its errors.
template <typename Exercise>
int kindsTaken(const QString& target, qsizetype atLeast, int kinds, Exercise exercise)
{
    QSet<int> taken;
    replayCorpus(target, atLeast, [&](const QByteArray& bytes) {
        if (exercise(bytes)) {
            taken.insert(uchar(bytes[0]) % kinds);
        }
    });
    return int(taken.size());
}

} // namespace tessivo::fuzz
