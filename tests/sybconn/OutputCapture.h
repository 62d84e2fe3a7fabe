#ifndef SYBCONN_TEST_OUTPUTCAPTURE_H
#define SYBCONN_TEST_OUTPUTCAPTURE_H

#include <string>

// Redirects the process's standard output and standard error (the file
// descriptors, so C stdio, iostreams and C libraries are all caught) into
// temporary files until finish() or destruction.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restores both streams; afterwards out() and err() hold what was written.
    void finish();
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    struct Stream {
        int fd;
        int saved;
        std::string path;
    };
    static Stream redirect(int fd);
    static std::string restore(Stream& stream);

    Stream stdout_;
    Stream stderr_;
    bool finished_ = false;
    std::string out_;
    std::string err_;
};

#endif
