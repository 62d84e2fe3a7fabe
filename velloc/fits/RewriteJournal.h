#ifndef VELLOC_REWRITE_REWRITEJOURNAL_H
#define VELLOC_REWRITE_REWRITEJOURNAL_H

#include <string>
#include <vector>

#include "FileSystem.h"

namespace velloc {

// The undo record of a rewrite made in place: for every range the rewrite
// overwrites, the bytes it held and the bytes it will hold. It lies beside
// the file (journalPath) from before the first write until the file is on
// disk, so that a rewrite interrupted at any instant can be undone.
struct RewriteJournal {
    struct Range {
        long long offset = 0;
        std::string oldBytes;
        std::string newBytes;  // as long as oldBytes
    };
    long long fileSize = 0;
    std::vector<Range> ranges;

    std::string encode() const;
    // False when bytes are no complete journal (one whose writing was cut
    // short is never complete: its last bytes are a checksum of the rest).
    bool decode(const std::string& bytes);
};

// The hidden names beside path: the journal of a rewrite in place, and the
// new copy that a rewrite whose headers grow writes before renaming it over
// path.
std::string journalPath(const std::string& path);
std::string newCopyPath(const std::string& path);
// The directory that holds path ("." for a bare name).
std::string directoryOf(const std::string& path);

// Puts path back as it was before a rewrite that was interrupted, using what
// the rewrite left beside it: a valid journal is played back (old bytes) and
// removed, unless the file holds all of the new bytes already (the rewrite
// completed; only the journal's removal was lost); a torn journal (the file
// was not written yet) and an unfinished new copy are removed. Appends to notes one line per thing it found, for the
// operator. Returns 0 (also when nothing was found), or -1 with error set
// when the leftovers cannot be dealt with; the journal is then kept, so a
// later run can try again. sync: make every step durable before the next.
int recoverInterruptedRewrite(FileSystem& files, const std::string& path, const std::string& displayName, bool sync,
                              std::vector<std::string>& notes, std::string& error);

// Whether a journal lies beside path: the file may hold a rewrite cut short
// until recoverInterruptedRewrite() has run. Reads only.
bool interruptedRewriteLeft(FileSystem& files, const std::string& path);

// Plays the journal of path back and removes it, also when the file holds
// all the new bytes: for a rewrite that failed before its result was on disk.
// 0, or -1 with error set and the journal kept.
int undoRewrite(FileSystem& files, const std::string& path, const std::string& displayName, bool sync,
                std::string& error);

}  // namespace velloc

#endif
