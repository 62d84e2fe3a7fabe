/*
 * Points standard output and standard error, at the descriptor level, at temporary files. On
 * finish it puts the originals back and reads the files into strings. finish acts once, whether
 * the caller or the destructor calls it, and out() and err() stay empty until then.
 */
#include "OutputCapture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

OutputCapture::OutputCapture() : stdout_(redirect(STDOUT_FILENO)), stderr_(redirect(STDERR_FILENO)) {}

OutputCapture::~OutputCapture() {
    finish();
}

void OutputCapture::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    out_ = restore(stdout_);
    err_ = restore(stderr_);
}

OutputCapture::Stream OutputCapture::redirect(int fd) {
    // Flushing every stream first keeps text written before the capture out of the file.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/sybconn-capture-XXXXXX";
    const int file = mkstemp(&path[0]);
    if (file < 0) {
        throw std::runtime_error("cannot create a capture file");
    }
    const int saved = dup(fd);
    // The duplicate made above keeps the original stream so restore can put it back; the file's
    // own descriptor is closed because fd now refers to the file.
    dup2(file, fd);
    close(file);
    return Stream{fd, saved, path};
}

std::string OutputCapture::restore(Stream& stream) {
    // Flushing before dup2 pushes buffered captured text into the file rather than onto the
    // restored stream.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    dup2(stream.saved, stream.fd);
    close(stream.saved);
    std::ifstream in(stream.path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The capture file is deleted once its text has been read.
    std::remove(stream.path.c_str());
    return text.str();
}
