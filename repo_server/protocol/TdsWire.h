#ifndef VELLOC_REPO_TDSWIRE_H
#define VELLOC_REPO_TDSWIRE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace repo {

// A malformed or truncated message from the client; the connection is closed.
class ProtocolError : public std::runtime_error {
public:
    explicit ProtocolError(const std::string& what) : std::runtime_error(what) {}
};

// Appends the little-endian encodings that TDS tokens are made of.
class TdsWriter {
public:
    void u8(uint8_t v) { data_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(const std::string& b) { data_ += b; }
    void bytes(const void* p, size_t n) { data_.append(static_cast<const char*>(p), n); }
    // UTF-8 text as UCS-2LE; bVarchar/usVarchar prefix it with its length in characters.
    void ucs2(const std::string& utf8);
    void bVarchar(const std::string& utf8);
    void usVarchar(const std::string& utf8);
    // Overwrites a 16-bit value written earlier at offset (token lengths known only at the end).
    void patchU16(size_t offset, uint16_t v);

    size_t size() const { return data_.size(); }
    const std::string& data() const { return data_; }
    std::string& data() { return data_; }
    void clear() { data_.clear(); }

private:
    std::string data_;
};

// Reads little-endian fields of a client message; every read is bounds-checked.
class TdsReader {
public:
    explicit TdsReader(const std::string& data, size_t offset = 0) : data_(data), pos_(offset) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    std::string bytes(size_t n);
    void skip(size_t n);
    size_t pos() const { return pos_; }
    size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

private:
    void need(size_t n) const;
    const std::string& data_;
    size_t pos_;
};

// UCS-2LE (UTF-16LE, surrogates honoured) to UTF-8 and back.
std::string ucs2ToUtf8(const std::string& ucs2);
std::string utf8ToUcs2(const std::string& utf8);
// Single-byte (Latin-1) column data to UTF-8 and back; characters outside Latin-1 become '?'.
std::string latin1ToUtf8(const std::string& latin1);
std::string utf8ToLatin1(const std::string& utf8);

}  // namespace repo

#endif
