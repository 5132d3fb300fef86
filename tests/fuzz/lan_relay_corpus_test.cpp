// Replays the LAN fuzzers' seeds (and the faults they found) through the
// same checks as the fuzzers; a broken promise aborts the run.
#include "corpus_inputs.h"
#include "lan_wire_fixture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tessivo::fuzz {
namespace {

TEST(LanRelayCorpus, RequestsKeepTheServersPromises)
{
    QSet<int> statuses;
    replayCorpus(QStringLiteral("lan_request"), 10, [&](const QByteArray& bytes) {
        for (const int status : exerciseLanRequests(bytes)) {
            statuses.insert(status);
        }
    });
    // The seeds reach every way the server answers a peer.
    for (const int status : {200, 304, 400, 401, 404, 408, 411, 413, 431}) {
        EXPECT_TRUE(statuses.contains(status)) << status;
    }
}

TEST(LanRelayCorpus, BodiesAreTakenOrRefusedAsTheClientsFault)
{
    QSet<int> statuses;
    replayCorpus(QStringLiteral("lan_body"), 5, [&](const QByteArray& bytes) {
        for (const int status : exerciseLanBodies(bytes)) {
            statuses.insert(status);
        }
    });
    for (const int status : {200, 400, 401}) {
        EXPECT_TRUE(statuses.contains(status)) << status;
    }
}

} // namespace
} // namespace tessivo::fuzz
