// Replays the fuzzer's seed corpus (and any crash reproducer saved beside
// it) through the same checks as the fuzzer, so a normal build keeps them.
#include "frame_packet_fuzz_input.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tessivo {
namespace {

TEST(FramePacketCorpus, EveryInputKeepsTheDecodersPromises)
{
    const QDir corpus(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/fuzz/corpus/frame_packet"));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 10) << "corpus missing at " << corpus.path().toStdString();
    int decoded = 0;
    for (const QString& name : names) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray input = file.readAll();
        SCOPED_TRACE(name.toStdString());
        fuzz::exerciseFramePacket(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                  std::size_t(input.size()));
        decoded += frame_packet::decode(input, 1, 0, {}).has_value() ? 1 : 0;
    }
    // The seeds hold valid packets of every form, so most decode.
    EXPECT_GE(decoded, names.size() / 2);
}

} // namespace
} // namespace tessivo
