// The server through an independent client implementation: Debian's pure-Python
// TDS client (python3-tds), so that the protocol is not only right for FreeTDS.

#include "LocalRepoServer.h"

#include <gtest/gtest.h>

namespace {

using testsupport::LocalRepoServer;
using testsupport::ProcessResult;

// The absolute path runs the system interpreter, where the pytds module is expected to be
// installed.
const char* const PYTHON = "/usr/bin/python3";

// Prints one line per check, "name: repr(value)", so the test compares text.
const char* const SCRIPT = R"PY(
import sys, pytds
host, port = sys.argv[1].rsplit(':', 1)
user, password = sys.argv[2], sys.argv[3]
def connect(pw=password, autocommit=True):
    return pytds.connect(server=host, port=int(port), user=user, password=pw, autocommit=autocommit, timeout=30)
try:
    connect('wrong')
    print('refused: no')
except pytds.tds_base.Error as e:
    print('refused:', str(e).splitlines()[0])
conn = connect()
cur = conn.cursor()
cur.execute("select * from quor.alltypes order by id")
print('columns:', [d[0] for d in cur.description])
for row in cur.fetchall():
    print('row:', repr(tuple(row)))
cur.execute("select id from quor.alltypes where id > 100; select 'a' as s, 2 as n")
print('empty:', cur.fetchall())
print('nextset:', cur.nextset())
print('second:', cur.fetchall())
try:
    cur.execute("select * from quor.nosuch")
except pytds.tds_base.Error as e:
    print('error:', e.msg_no, e.severity, e.text)
cur.execute("select dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind from quor.keywords_repository where dp_id='X' order by ext_id,kw_ind")
print('keywords:', cur.fetchall())
conn.close()
tx = connect(autocommit=False)
cur = tx.cursor()
cur.execute("insert into quor.keywords_repository values ('TX', 'A', '1', 'I', '', 0, 1)")
tx.rollback()
cur.execute("select count(*) from quor.keywords_repository where dp_id = 'TX'")
print('after rollback:', cur.fetchall())
cur.execute("insert into quor.keywords_repository values ('TX', 'A', '1', 'I', '', 0, 1)")
tx.commit()
cur.execute("select count(*) from quor.keywords_repository where dp_id = 'TX'")
print('after commit:', cur.fetchall())
tx.close()
)PY";

TEST(PytdsClientTest, SpeaksTheProtocolToAnIndependentClient) {
    LocalRepoServer server;
    // The tables are created without the quor. prefix that the script's queries use. Row 2 sets
    // only id, so every other column of it is NULL.
    server.execSql(
        "CREATE TABLE alltypes (id int NOT NULL, ti tinyint, i int, bi bigint, b bit, f float,"
        " d decimal(10,3), m money, dt datetime, c char(5), vc varchar(20), t text, im image);"
        "INSERT INTO alltypes VALUES (1, 200, -7, 9000000000, 1, 2.25, -1234.5, 12.34,"
        " '2024-01-02 03:04:05.123', 'ab', 'hello', 'long text', x'00ff');"
        "INSERT INTO alltypes (id) VALUES (2);"
        "INSERT INTO keywords_repository VALUES ('X', 'SIMPLE', 'T', 'B', 'conforms', 0, 1),"
        " ('X', 'END', '', 'C', NULL, 0, 2);");
    testsupport::ProcessOptions options;
    // The script's own connects each time out after 30 seconds; this bounds the whole run.
    options.timeoutSec = 60;
    // The script reads the address, user and password as argv[1] to argv[3] and splits the address
    // at its last colon.
    ProcessResult r = testsupport::runProcess(
        {PYTHON, "-c", SCRIPT, server.address(), server.user(), server.password()}, options);
    // A nonzero exit means an exception the script did not catch, so both outputs are printed.
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // The expected text pins down conversions: char(5) comes back padded to five characters, the
    // decimal -1234.5 as Decimal('-1234.5'), and 123 milliseconds as 123000 microseconds.
    const std::vector<std::string> expected = {
        "refused: Login failed for user 'velloc_test'.\n",
        "columns: ['id', 'ti', 'i', 'bi', 'b', 'f', 'd', 'm', 'dt', 'c', 'vc', 't', 'im']\n",
        "row: (1, 200, -7, 9000000000, True, 2.25, Decimal('-1234.5'), Decimal('12.34'), "
        "datetime.datetime(2024, 1, 2, 3, 4, 5, 123000), 'ab   ', 'hello', 'long text', b'\\x00\\xff')\n",
        "row: (2, None, None, None, None, None, None, None, None, None, None, None, None)\n",
        "empty: []\nnextset: True\nsecond: [('a', 2)]\n",
        "error: 208 16 no such table: quor.nosuch\n",
        "keywords: [('X', 'SIMPLE', 'T', 'B', 'conforms', 0, 1), ('X', 'END', '', 'C', None, 0, 2)]\n",
        "after rollback: [(0,)]\nafter commit: [(1,)]\n",
    };
    // Each entry is searched for as a substring, so lines within one entry must appear
    // consecutively, while the order between entries is not checked.
    for (const auto& line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
}

}  // namespace
