// Times batches against single runs of velloc, in the same run, against the
// local repository server: N small products listed (-o) and N small files
// rewritten (-f), once as N single runs and once as one run over a list
// (-o @LIST, -f @LIST). Prints the wall times, the ratios and the logins the
// server saw for each batch.
//
//   velloc_batch_bench [--items N] [--velloc BINARY]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fitsio.h>

#include "FitsFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "VellocEnv.h"

namespace {

const int CARDS_PER_HEADER = 40;
// Products loaded into the repository per call of velloc-repo load.
const std::size_t LOAD_CHUNK = 200;

struct Options {
    int items = 1000;
    std::string velloc = VELLOC_BINARY;
};

void fail(const std::string& what) { throw std::runtime_error(what); }

// Runs argv with both output streams thrown away; the wall time in seconds.
// Fails unless the run ends with status 0.
double runTimed(const std::vector<std::string>& argv, const std::string& home) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0) _exit(126);
        setenv("HOME", home.c_str(), 1);
        unsetenv("VELLOC_DBALIAS");
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) fail("waitpid");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const auto& arg : argv) command += " " + arg;
        fail("run failed (status " + std::to_string(status) + "):" + command);
    }
    return elapsed.count();
}

// A small archive file: a 16x16 int16 primary image with CARDS_PER_HEADER
// cards and its checksums.
void makeSmallFile(const std::string& path, int number) {
    velloc::FitsFile file;
    int status = file.createDisk(path);
    fitsfile* f = file.get();
    long axes[2] = {16, 16};
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    for (int i = 1; i <= CARDS_PER_HEADER; ++i) {
        char name[FLEN_KEYWORD];
        std::snprintf(name, sizeof name, "BKEY%03d", i);
        const std::string value = "value " + std::to_string(number) + "." + std::to_string(i);
        fits_write_key(f, TSTRING, name, const_cast<char*>(value.c_str()), "a text card", &status);
    }
    std::vector<short> pixels(256);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<short>(i + number);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_write_chksum(f, &status);
    if (status == 0) status = file.close();
    if (status != 0) fail("cannot write " + path);
}

std::size_t countLogins(const testsupport::LocalRepoServer& server) {
    const std::string log = server.log();
    const std::string mark = "login accepted";
    std::size_t count = 0;
    for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--items" && i + 1 < argc) {
            options.items = std::atoi(argv[++i]);
        } else if (arg == "--velloc" && i + 1 < argc) {
            options.velloc = argv[++i];
        } else {
            fail("usage: velloc_batch_bench [--items N] [--velloc BINARY]");
        }
    }
    if (options.items < 1) fail("--items needs a positive number");
    return options;
}

struct Comparison {
    double singles = 0;
    double batch = 0;
    std::size_t batchLogins = 0;
};

// Times the items as single runs of mode, then as one batch over listPath.
Comparison compare(clitest::VellocEnv& env, const Options& options, const std::string& mode,
                   const std::vector<std::string>& names, const std::string& listPath) {
    Comparison result;
    for (const auto& name : names) {
        result.singles += runTimed({options.velloc, mode, name, "-s", clitest::VellocEnv::ALIAS}, env.home());
    }
    const std::size_t loginsBefore = countLogins(env.server());
    result.batch = runTimed({options.velloc, mode, "@" + listPath, "-s", clitest::VellocEnv::ALIAS}, env.home());
    result.batchLogins = countLogins(env.server()) - loginsBefore;
    return result;
}

void report(const std::string& what, std::size_t items, const Comparison& c) {
    std::printf("%-22s %5zu single runs %8.3f s (%6.2f ms each) | one batch %7.3f s (%6.2f ms each, %zu login%s) "
                "| batch %.1fx faster\n",
                what.c_str(), items, c.singles, 1000 * c.singles / items, c.batch, 1000 * c.batch / items,
                c.batchLogins, c.batchLogins == 1 ? "" : "s", c.singles / c.batch);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        clitest::VellocEnv env;
        const testsupport::TempDir& work = env.work();

        std::vector<std::string> ids;
        std::vector<std::string> files;
        std::string idList;
        std::string fileList;
        for (int i = 0; i < options.items; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "B%05d", i);
            ids.push_back(id);
            files.push_back(work.file(std::string(id) + ".fits"));
            makeSmallFile(files.back(), i);
            idList += ids.back() + "\n";
            fileList += files.back() + "\n";
        }
        for (std::size_t first = 0; first < files.size(); first += LOAD_CHUNK) {
            const std::vector<std::string> chunk(files.begin() + static_cast<long>(first),
                                                 files.begin() + static_cast<long>(std::min(first + LOAD_CHUNK,
                                                                                            files.size())));
            const testsupport::ProcessResult loaded = env.server().load(chunk);
            if (loaded.exitStatus != 0) fail("load: " + loaded.err);
        }
        const std::string idListPath = work.file("ids.list");
        const std::string fileListPath = work.file("files.list");
        testsupport::writeFile(idListPath, idList);
        testsupport::writeFile(fileListPath, fileList);

        // Every file gets its first rewrite here, so that the timed runs all
        // rewrite headers that already hold the version and checksum cards.
        runTimed({options.velloc, "-f", "@" + fileListPath, "-s", clitest::VellocEnv::ALIAS}, env.home());

        std::printf("velloc batches against single runs, %d small products, local repository server\n",
                    options.items);
        const Comparison listing = compare(env, options, "-o", ids, idListPath);
        report("list (-o)", ids.size(), listing);
        const Comparison rewrite = compare(env, options, "-f", files, fileListPath);
        report("rewrite (-f)", files.size(), rewrite);
        if (listing.batchLogins != 1 || rewrite.batchLogins != 1) fail("a batch logged in more than once");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velloc_batch_bench: " << e.what() << std::endl;
        return 1;
    }
}
