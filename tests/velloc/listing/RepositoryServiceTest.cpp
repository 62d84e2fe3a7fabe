/*
 * Calls QuorService directly against the shared repository server. The tests check how
 * findKeywordByDpId appends records, orders them, trims values and maps NULL columns. The suite
 * seeds 120 rows for P120 once, and the NULL test inserts its own row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeywordRep.h"
#include "LocalRepoServer.h"
#include "QuorService.h"
#include "SharedEnvironment.h"

namespace {

using velloc::KeywordRep;
using velloc::QuorService;

class RepositoryServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Row i gets ext_id (i-1)/60 and kw_ind 121-i, so i=1..60 land in unit 0 with indexes 120
        // down to 61, and i=61..120 land in unit 1 with indexes 60 down to 1; each value has two
        // blanks on both sides.
        server().execSql(
            "with recursive n(i) as (select 1 union all select i+1 from n where i<120) "
            "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) "
            "select 'P120', 'K' || i, '  v' || i || '  ', 'C', NULL, (i - 1) / 60, 121 - i from n");
    }
    static testsupport::LocalRepoServer& server() { return testsupport::sharedRepoServer(); }
    // Builds a new service for each call from the server's address and credentials.
    QuorService service() const { return QuorService(server().address(), server().user(), server().password()); }
};

TEST_F(RepositoryServiceTest, AppendsEveryRecordInHeaderOrder) {
    std::vector<KeywordRep> records;
    const QuorService quor = service();
    ASSERT_EQ(quor.findKeywordByDpId("P120", records), 120);
    // The second call on the same vector appends its records rather than replacing them, giving 2
    // × 120 = 240.
    ASSERT_EQ(quor.findKeywordByDpId("P120", records), 120);
    ASSERT_EQ(records.size(), 240u);
    // Checks the ordering only within the first call's 120 records.
    for (size_t i = 1; i < 120; ++i) {
        const auto& a = records[i - 1];
        const auto& b = records[i];
        EXPECT_TRUE(a.extId_ < b.extId_ || (a.extId_ == b.extId_ && a.kwInd_ < b.kwInd_)) << i;
    }
    // Trailing blanks go, leading ones stay; a NULL comment reads as empty.
    EXPECT_EQ(records[0].dpId_, "P120");
    // Unit 0's smallest kw_ind is 61, which comes from i=60, so K60 comes first.
    EXPECT_EQ(records[0].kwName_, "K60");
    EXPECT_EQ(records[0].kwValue_, "  v60");
    EXPECT_EQ(records[0].kwComment_, "");
    EXPECT_EQ(records[0].extId_, 0);
    EXPECT_EQ(records[0].kwInd_, 61);
    // Index 120 is the first record of the second call, and it is the same K60.
    EXPECT_EQ(records[120].kwName_, "K60");
}

TEST_F(RepositoryServiceTest, EmptyIdIsRefusedWithoutAStatement) {
    std::vector<KeywordRep> records;
    testing::internal::CaptureStderr();
    const int count = service().findKeywordByDpId("", records);
    const std::string err = testing::internal::GetCapturedStderr();
    // An empty id returns -1 and leaves the vector untouched.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(err, "Problem showed up when retrieving keyword for \n");
    EXPECT_TRUE(records.empty());
}

TEST_F(RepositoryServiceTest, NullIndexesReadAsMinusOne) {
    server().execSql(
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) "
        "values ('PNULL', NULL, NULL, NULL, NULL, NULL, NULL)");
    std::vector<KeywordRep> records;
    ASSERT_EQ(service().findKeywordByDpId("PNULL", records), 1);
    EXPECT_EQ(records[0].kwName_, "");
    EXPECT_EQ(records[0].kwType_, "");
    // NULL integer columns come back as -1, while NULL text columns come back empty.
    EXPECT_EQ(records[0].extId_, -1);
    EXPECT_EQ(records[0].kwInd_, -1);
}

}  // namespace
