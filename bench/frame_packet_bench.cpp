// Cost of taking one pushed frame apart: the "TSF1" header, the image's own
// size from its JPEG frame header, and the copy of the image bytes. Printed
// as medians beside the floor of this operation from the same run: a plain
// copy of the image bytes.
#include "bench_pictures.h"

#include "services/frame_packet.h"
#include "utils/image_sniff.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using tessivo::bench::screenLikeJpeg;

QByteArray tsf1Packet(const QByteArray& jpeg, qint64 capturedAt)
{
    QByteArray packet(28, '\0');
    memcpy(packet.data(), "TSF1", 4);
    qToLittleEndian<quint32>(1920, packet.data() + 4);
    qToLittleEndian<quint32>(1080, packet.data() + 8);
    qToLittleEndian<qint64>(capturedAt, packet.data() + 12);
    qToLittleEndian<qint64>(capturedAt + 3, packet.data() + 20);
    return packet + jpeg;
}

// Median nanoseconds of one call, over `rounds` timed batches of `batch`.
double medianNs(int rounds, int batch, const std::function<void()>& body)
{
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            body();
        }
        const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
        samples.push_back(spent.count() / batch);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // image plugins
    const QByteArray jpeg = screenLikeJpeg();
    const qint64 now = 1704067200000LL;
    const QByteArray packet = tsf1Packet(jpeg, now - 40);
    const tessivo::ViewerTiming timing{tessivo::ClockOffset{120, 30, 0}, 30};

    const double decodeNs = medianNs(31, 2000, [&] {
        auto frame = tessivo::frame_packet::decode(packet, 30, now, timing);
        benchmark::DoNotOptimize(frame);
    });
    const double sizeNs = medianNs(31, 20000, [&] {
        auto size = tessivo::detectImageDimensions(jpeg);
        benchmark::DoNotOptimize(size);
    });
    const double copyNs = medianNs(31, 2000, [&] {
        QByteArray copy(packet.constData() + 28, packet.size() - 28);
        benchmark::DoNotOptimize(copy.data());
    });

    std::printf("1920x1080 JPEG q80, %lld bytes in a TSF1 packet\n", qlonglong(jpeg.size()));
    std::printf("decode packet (header, size, copy) median %10.0f ns\n", decodeNs);
    std::printf("  of which reading the JPEG size median %10.0f ns\n", sizeNs);
    std::printf("floor: copy of the image bytes     median %10.0f ns  ratio %.2f\n", copyNs,
                decodeNs / copyNs);
    return 0;
}
