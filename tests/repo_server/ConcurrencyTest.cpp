// Many clients at once, among them one that stalls and one that leaves mid-result.

#include "DbLibClient.h"
#include "LocalRepoServer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using repotest::BatchResult;
using repotest::DbLibClient;
using repotest::DBLIB_SUCCEED;
using testsupport::LocalRepoServer;

TEST(ConcurrencyTest, SixtyFourClientsEachReadAThousandRowProduct) {
    LocalRepoServer server;
    // Rows i = 1..1000 get kw_value 'value i', ext_id i % 3 and kw_ind i. Ordered by ext_id,kw_ind
    // they come as ext_id 0 (kw_ind 3, 6, ... 999), then 1, then 2, with kw_ind rising inside each
    // group.
    server.execSql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
        " INSERT INTO keywords_repository SELECT 'MANY', 'KEY' || i, 'value ' || i, 'C', 'comment', i % 3, i FROM n;");
    // Every DB-Library wait is bounded, so a lost answer fails the test instead of hanging it.
    repotest::initDbLib();
    // Both limits are 60 seconds and apply to every connection of the process, so they are set
    // before any thread connects.
    dbsettime(60);
    dbsetlogintime(60);
    const std::string query =
        "select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from quor.keywords_repository "
        "where dp_id='MANY' order by ext_id,kw_ind";

    // A client that asks for a large result and never reads it.
    DbLibClient stalled(server.address(), server.user(), server.password());
    ASSERT_TRUE(stalled.connected());
    // The cross join of the table with itself gives at least a million rows, so its answer fills
    // the socket buffers while this client never calls dbresults. All other clients must still be
    // served.
    dbcmd(stalled.get(), "select a.kw_value, b.kw_value from quor.keywords_repository a, quor.keywords_repository b");
    ASSERT_EQ(dbsqlexec(stalled.get()), DBLIB_SUCCEED);

    const int CLIENTS = 64;
    std::atomic<int> complete{0};
    // Each thread writes only its own slot, so the vector needs no lock; an empty string means
    // that client passed.
    std::vector<std::string> failures(CLIENTS);
    std::vector<std::thread> threads;
    for (int t = 0; t < CLIENTS; ++t) {
        threads.emplace_back([&, t]() {
            DbLibClient client(server.address(), server.user(), server.password());
            if (!client.connected()) {
                failures[t] = "login failed";
                return;
            }
            // Clients 0, 16, 32 and 48 return after one row. The DbLibClient destructor then
            // closes a connection whose result is still unread.
            if (t % 16 == 0) {
                // Leaves in the middle of a result.
                dbcmd(client.get(), query.c_str());
                dbsqlexec(client.get());
                dbresults(client.get());
                dbnextrow(client.get());
                return;
            }
            BatchResult r = client.run(query);
            if (r.results.size() != 1 || r.results[0].rows.size() != 1000) {
                failures[t] = "incomplete result";
                return;
            }
            // Starting at 0 accepts the first row, whose ext_id is at least 0 and whose kw_ind is
            // at least 1.
            int previousExt = 0, previousInd = 0;
            for (const auto& row : r.results[0].rows) {
                int ext = std::stoi(row[5]), ind = std::stoi(row[6]);
                // Fails on a step back in ext_id, on a repeated or falling kw_ind within one
                // ext_id, or on a kw_value that differs from 'value ' plus the kw_ind text; the
                // row with kw_ind 7 must read 'value 7'.
                if (ext < previousExt || (ext == previousExt && ind <= previousInd) ||
                    row[2] != "value " + row[6]) {
                    failures[t] = "row out of order or wrong: " + row[6];
                    return;
                }
                previousExt = ext;
                previousInd = ind;
            }
            ++complete;
        });
    }
    for (auto& t : threads) t.join();
    // Restores waiting without limit once all threads have joined, so later tests are not bound by
    // the 60-second limit.
    dbsettime(0);
    for (int t = 0; t < CLIENTS; ++t) EXPECT_EQ(failures[t], "") << "client " << t;
    // 64 - 64 / 16 = 60: every client except the four that leave mid-result must finish its check.
    EXPECT_EQ(complete.load(), CLIENTS - CLIENTS / 16);
}

}  // namespace
