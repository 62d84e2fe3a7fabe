// Times `velloc -f` on a large multi-extension file against the local
// repository server, next to plain copies and reads of the same file measured
// in the same runs.
//
// File A: a primary 2000x2000 float32 image and eight 4000x4000 int16 image
// extensions (about 270 MB at --size-mb 270), each header about 150 cards.
// Scenarios:
//   grow  the repository holds each unit's cards plus 300 HIERARCH cards:
//         every header grows, the file is written anew beside the original;
//   same  the repository holds the same cards with other values: every header
//         fits, the headers are rewritten in place.
// Every unit carries DATASUM and CHECKSUM, so the repository holds a DATASUM
// for each and the run compares it. Each scenario runs velloc twice per round:
// as operators run it (the result synced to disk before it reports success)
// and with --no-sync. Baselines of the same rounds: cp of the file, cp
// followed by a sync of the copy (coreutils sync FILE), and cat to /dev/null.
// Printed per scenario and mode: the median wall times and the ratios
//   grow: velloc / (cp + sync), and --no-sync velloc / cp;
//   same: velloc / cat, for both modes;
// the bytes velloc read and wrote (rchar and wchar of /proc/<pid>/io) as
// ratios to the file size, and the largest peak resident memory of velloc.
// Every run of velloc pays a fixed price besides the file (start, login and
// select): `velloc -o` of the same product, timed in the same rounds, shows
// it (list_s); the ratio without it follows in brackets.
//
//   velloc_fits_bench [--size-mb N] [--runs N] [--grow-runs N] [--dir DIR] [--velloc BINARY] [--no-sync-runs 0|1]
//
// --velloc times another build, for instance the card-by-card reference that
// the tests build (build/tests/velloc/fits/velloc_cardwise); give it
// --no-sync-runs 0 when that build has no --no-sync.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fitsio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FitsFile.h"
#include "ProcessRunner.h"
#include "VellocEnv.h"

namespace {

const int EXTENSION_COUNT = 8;
const int CARDS_PER_HEADER = 140;  // besides the structural ones
const int GROW_CARDS = 300;

struct Options {
    double sizeMb = 270;
    int runs = 5;
    int growRuns = -1;  // -1: as many as runs
    std::string dir;
    std::string velloc = VELLOC_BINARY;
    bool noSyncRuns = true;
};

struct Measure {
    double seconds = 0;
    long long readBytes = 0;
    long long writtenBytes = 0;
    long long peakRssBytes = 0;
};

void fail(const std::string& what) { throw std::runtime_error(what); }

// Runs argv with stdout sent to outPath (or /dev/null) and stderr to errPath,
// HOME set to home when given, and measures the wall time and the bytes the
// child passed through read and write calls. The child is reaped only after
// its /proc/<pid>/io has been read.
Measure runMeasured(const std::vector<std::string>& argv, const std::string& home = "",
                    const std::string& outPath = "/dev/null", const std::string& errPath = "/dev/null") {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!home.empty()) setenv("HOME", home.c_str(), 1);
        unsetenv("VELLOC_DBALIAS");
        execvp(args[0], args.data());
        _exit(127);
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) fail("waitid");
    const auto end = std::chrono::steady_clock::now();

    Measure measure;
    measure.seconds = std::chrono::duration<double>(end - start).count();
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") measure.readBytes = value;
        if (key == "wchar:") measure.writtenBytes = value;
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    measure.peakRssBytes = static_cast<long long>(usage.ru_maxrss) * 1024;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string errText;
        if (errPath != "/dev/null") errText = testsupport::readFile(errPath);
        fail(argv[0] + " failed (status " + std::to_string(status) + "): " + errText);
    }
    return measure;
}

void checkFits(int status, const std::string& what) {
    if (status != 0) {
        char text[FLEN_STATUS] = {};
        fits_get_errstatus(status, text);
        fail(what + ": " + text);
    }
}

// About CARDS_PER_HEADER cards of mixed types, as an archive header has them.
void writeHeaderCards(fitsfile* f, int unit) {
    int status = 0;
    for (int i = 1; i <= CARDS_PER_HEADER; ++i) {
        char name[FLEN_KEYWORD];
        std::snprintf(name, sizeof name, "BKEY%03d", i);
        if (i % 3 == 0) {
            int value = unit * 1000 + i;
            fits_write_key(f, TINT, name, &value, "an integer card", &status);
        } else if (i % 3 == 1) {
            double value = unit + i / 8.0;
            fits_write_key(f, TDOUBLE, name, &value, "a real card", &status);
        } else {
            const std::string value = "value " + std::to_string(unit) + "." + std::to_string(i);
            fits_write_key(f, TSTRING, name, const_cast<char*>(value.c_str()), "a text card", &status);
        }
    }
    checkFits(status, "header cards");
}

// Writes an image of width x height of the given type, row block by row block.
template <typename Pixel>
void writeImage(fitsfile* f, int bitpix, int dataType, long width, long height, int unit) {
    int status = 0;
    long axes[2] = {width, height};
    fits_create_img(f, bitpix, 2, axes, &status);
    writeHeaderCards(f, unit);
    const long ROWS_PER_BLOCK = 256;
    std::vector<Pixel> rows(static_cast<size_t>(width * ROWS_PER_BLOCK));
    for (long row = 0; row < height; row += ROWS_PER_BLOCK) {
        const long count = std::min(ROWS_PER_BLOCK, height - row);
        for (size_t i = 0; i < static_cast<size_t>(width * count); ++i) {
            rows[i] = static_cast<Pixel>((static_cast<long>(i) + row * 31 + unit * 7) % 30000);
        }
        fits_write_img(f, dataType, static_cast<LONGLONG>(row) * width + 1, static_cast<LONGLONG>(width * count),
                       rows.data(), &status);
    }
    // Archive files carry their sums, so the repository holds a DATASUM to compare.
    fits_write_chksum(f, &status);
    checkFits(status, "image of unit " + std::to_string(unit));
}

void makeFileA(const std::string& path, double sizeMb) {
    // The reference layout holds about 272 MB; both image sides scale alike.
    const double scale = std::sqrt(sizeMb / 272.0);
    const long primarySide = std::max(1L, std::lround(2000 * scale));
    const long extensionSide = std::max(1L, std::lround(4000 * scale));
    std::remove(path.c_str());
    velloc::FitsFile file;
    checkFits(file.createDisk(path), "create " + path);
    fitsfile* f = file.get();
    writeImage<float>(f, FLOAT_IMG, TFLOAT, primarySide, primarySide, 0);
    for (int unit = 1; unit <= EXTENSION_COUNT; ++unit) {
        writeImage<short>(f, SHORT_IMG, TSHORT, extensionSide, extensionSide, unit);
    }
    checkFits(file.close(), "close " + path);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long long>(in.tellg());
}

void prepareRepository(testsupport::LocalRepoServer& server, const std::string& pristine) {
    for (const char* id : {"AGROW", "ASAME"}) {
        testsupport::ProcessResult loaded = server.load({pristine}, id);
        if (loaded.exitStatus != 0) fail("load: " + loaded.err);
    }
    // grow: 300 HIERARCH cards before the END record of every unit.
    server.execSql(
        "update keywords_repository set kw_ind = kw_ind + 100000 where dp_id='AGROW' and kw_name='END';"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
        std::to_string(GROW_CARDS) +
        "), u(e) as (select distinct ext_id from keywords_repository where dp_id='AGROW') "
        "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) "
        "select 'AGROW', printf('HIERARCH QAV BENCH GROW%03d', i), printf('grown value %d.%d', e, i), 'C', "
        "'a card the file lacks', e, 50000 + i from n, u;");
    // same: every free card keeps its place and type but gets another value.
    server.execSql(
        "update keywords_repository set kw_value = case kw_type when 'C' then 'other ' || kw_ind "
        "when 'I' then kw_ind + 7 else kw_ind || '.25' end where dp_id='ASAME' and kw_name like 'BKEY%';");
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) fail("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--size-mb") {
            options.sizeMb = std::stod(value);
        } else if (arg == "--runs") {
            options.runs = std::stoi(value);
        } else if (arg == "--grow-runs") {
            options.growRuns = std::stoi(value);
        } else if (arg == "--velloc") {
            options.velloc = value;
        } else if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--no-sync-runs") {
            options.noSyncRuns = value != "0";
        } else {
            fail("unknown option " + arg +
                 "; usage: velloc_fits_bench [--size-mb N] [--runs N] [--grow-runs N] [--dir DIR] [--velloc BINARY] "
                 "[--no-sync-runs 0|1]");
        }
    }
    if (options.sizeMb <= 0 || options.runs < 1) fail("--size-mb and --runs must be positive");
    if (options.growRuns < 1) options.growRuns = options.runs;
    return options;
}

int run(const Options& options) {
    testsupport::TempDir scratch;
    const std::string dir = options.dir.empty() ? scratch.path() : options.dir;
    const std::string pristine = dir + "/A.fits";
    const std::string copyTarget = dir + "/A_copy.fits";

    std::cout << "generating file A in " << dir << std::endl;
    makeFileA(pristine, options.sizeMb);
    const long long size = fileSize(pristine);

    clitest::VellocEnv env;
    prepareRepository(env.server(), pristine);

    runMeasured({"cat", pristine});  // warm the page cache
    std::cout << "file A: " << size << " bytes (" << size / 1e6 << " MB), " << EXTENSION_COUNT + 1
              << " HDUs, about " << CARDS_PER_HEADER + 10 << " cards per header" << std::endl;
    std::printf("%-6s %-8s %4s %9s %7s %8s %8s %8s %22s %10s %10s %8s\n", "scene", "mode", "runs", "velloc_s",
                "list_s", "cp_s", "cpsync_s", "cat_s", "ratio (without list_s)", "read/size", "write/size", "rss_MB");

    for (const std::string scenario : {"same", "grow"}) {
        const std::string product = scenario == "grow" ? "AGROW" : "ASAME";
        const std::string work = dir + "/" + product + ".fits";
        const int runs = scenario == "grow" ? options.growRuns : options.runs;
        std::vector<double> cpTimes, cpSyncTimes, catTimes, listTimes;
        std::map<std::string, std::vector<double>> vellocTimes, readRatios, writeRatios;
        std::map<std::string, long long> peakRss;
        std::vector<std::string> modes{"sync"};
        if (options.noSyncRuns) modes.push_back("no-sync");
        for (int i = 0; i < runs; ++i) {
            std::remove(copyTarget.c_str());
            const double cp = runMeasured({"cp", pristine, copyTarget}).seconds;
            cpTimes.push_back(cp);
            cpSyncTimes.push_back(cp + runMeasured({"sync", copyTarget}).seconds);
            catTimes.push_back(runMeasured({"cat", pristine}).seconds);
            listTimes.push_back(
                runMeasured({options.velloc, "-o", product, "-s", clitest::VellocEnv::ALIAS}, env.home()).seconds);

            for (const std::string& mode : modes) {
                // Every run starts from the original file, copied and synced
                // outside the timing, so no run pays for another's writes.
                runMeasured({"cp", pristine, work});
                runMeasured({"sync", work});
                std::vector<std::string> argv{options.velloc, "-f", work, "-s", clitest::VellocEnv::ALIAS};
                if (mode == "no-sync") argv.push_back("--no-sync");
                const Measure m = runMeasured(argv, env.home(), dir + "/velloc.out", dir + "/velloc.err");
                vellocTimes[mode].push_back(m.seconds);
                peakRss[mode] = std::max(peakRss[mode], m.peakRssBytes);
                readRatios[mode].push_back(static_cast<double>(m.readBytes) / static_cast<double>(size));
                writeRatios[mode].push_back(static_cast<double>(m.writtenBytes) / static_cast<double>(size));
                const std::string outcome = testsupport::readFile(dir + "/velloc.out");
                if (outcome != "header of " + product + ".fits successfully updated\n") {
                    fail("velloc " + scenario + ": " + outcome + testsupport::readFile(dir + "/velloc.err"));
                }
            }
        }
        const double cp = median(cpTimes);
        const double cpSync = median(cpSyncTimes);
        const double cat = median(catTimes);
        const double list = median(listTimes);
        for (const std::string& mode : modes) {
            const double velloc = median(vellocTimes[mode]);
            // Headers that grow are a copy of the file: against cp, with the
            // sync when velloc syncs. Headers that fit are a read of the file.
            const double baseline = scenario == "same" ? cat : mode == "sync" ? cpSync : cp;
            const char* baselineName = scenario == "same" ? "cat" : mode == "sync" ? "cp+sync" : "cp";
            char ratio[64];
            std::snprintf(ratio, sizeof ratio, "%.2fx %s (%.2fx)", velloc / baseline, baselineName,
                          (velloc - list) / baseline);
            std::printf("%-6s %-8s %4d %9.3f %7.3f %8.3f %8.3f %8.3f %22s %10.2f %10.2f %8.1f\n", scenario.c_str(),
                        mode.c_str(), runs, velloc, list, cp, cpSync, cat, ratio, median(readRatios[mode]),
                        median(writeRatios[mode]), static_cast<double>(peakRss[mode]) / 1e6);
        }
        std::fflush(stdout);
        std::remove(work.c_str());
    }
    std::remove(copyTarget.c_str());
    std::remove(pristine.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "velloc_fits_bench: " << e.what() << std::endl;
        return 1;
    }
}
