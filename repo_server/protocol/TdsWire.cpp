/*
 * Builds and parses the little-endian fields of TDS messages, and converts text between UTF-8 and
 * the UCS-2LE and Latin-1 forms used on the wire. TdsWriter appends to one growing string, and its
 * wider integers are built from u8 by writing the low half first, so every multi-byte value goes
 * out least significant byte first. TdsReader moves a cursor over a borrowed string and checks
 * each read with need() before advancing. The text conversions share one UTF-8 decoder that turns
 * malformed input into U+FFFD, and one encoder; code points above U+FFFF travel as surrogate
 * pairs.
 */
#include "protocol/TdsWire.h"

namespace repo {

// For example, 0x1234 is written as 0x34 and then 0x12.
void TdsWriter::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v & 0xff));
    u8(static_cast<uint8_t>(v >> 8));
}

void TdsWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xffff));
    u16(static_cast<uint16_t>(v >> 16));
}

void TdsWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v & 0xffffffffu));
    u32(static_cast<uint32_t>(v >> 32));
}

void TdsWriter::ucs2(const std::string& utf8) { data_ += utf8ToUcs2(utf8); }

void TdsWriter::bVarchar(const std::string& utf8) {
    std::string u = utf8ToUcs2(utf8);
    // The length prefix is one byte, so the text is cut to 255 UCS-2 units (510 bytes); a
    // surrogate pair counts as two units.
    if (u.size() / 2 > 255) u.resize(510);
    u8(static_cast<uint8_t>(u.size() / 2));
    data_ += u;
}

void TdsWriter::usVarchar(const std::string& utf8) {
    std::string u = utf8ToUcs2(utf8);
    // Same as bVarchar with a two-byte prefix: at most 65535 units, 131070 bytes.
    if (u.size() / 2 > 65535) u.resize(131070);
    u16(static_cast<uint16_t>(u.size() / 2));
    data_ += u;
}

// offset must name two bytes already written; the string is not grown here.
void TdsWriter::patchU16(size_t offset, uint16_t v) {
    data_[offset] = static_cast<char>(v & 0xff);
    data_[offset + 1] = static_cast<char>(v >> 8);
}

void TdsReader::need(size_t n) const {
    // pos_ is tested first so that data_.size() - pos_ cannot wrap when the reader was built with
    // an offset past the end.
    if (pos_ > data_.size() || n > data_.size() - pos_) throw ProtocolError("message too short");
}

uint8_t TdsReader::u8() {
    need(1);
    return static_cast<uint8_t>(data_[pos_++]);
}

uint16_t TdsReader::u16() {
    // The low byte is read in its own statement so it is consumed first; two u8() calls in one
    // expression would be evaluated in an unspecified order.
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
}

uint32_t TdsReader::u32() {
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
}

uint64_t TdsReader::u64() {
    uint64_t lo = u32();
    return lo | (static_cast<uint64_t>(u32()) << 32);
}

std::string TdsReader::bytes(size_t n) {
    need(n);
    std::string r = data_.substr(pos_, n);
    pos_ += n;
    return r;
}

void TdsReader::skip(size_t n) {
    need(n);
    pos_ += n;
}

namespace {

// Encodes cp as one to four UTF-8 bytes; for example, U+00E9 gives 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Decodes one code point at i (advancing i); malformed sequences give U+FFFD.
uint32_t nextCodePoint(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // The lead byte sets how many continuation bytes follow; a stray continuation byte (0x80 to
    // 0xBF) gives -1.
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
    if (extra < 0) return 0xfffd;
    // The lead byte's payload mask shrinks with the length: 0x1f for two bytes, 0x0f for three,
    // 0x07 for four.
    uint32_t cp = c & (0x3f >> extra);
    for (int k = 0; k < extra; ++k) {
        // A missing or truncated continuation byte yields U+FFFD without consuming that byte, so
        // the next call decodes it again as a character of its own.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 0xfffd;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
    }
    // Values above U+10FFFF cannot be sent as UTF-16 and become U+FFFD.
    return cp > 0x10ffff ? 0xfffd : cp;
}

}  // namespace

std::string ucs2ToUtf8(const std::string& ucs2) {
    std::string out;
    out.reserve(ucs2.size() / 2);
    // An odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
        uint32_t u = static_cast<unsigned char>(ucs2[i]) | (static_cast<unsigned char>(ucs2[i + 1]) << 8);
        // A high surrogate followed by a low one is combined; D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600. An unpaired surrogate is passed through as a three-byte sequence.
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < ucs2.size()) {
            uint32_t low = static_cast<unsigned char>(ucs2[i + 2]) |
                           (static_cast<unsigned char>(ucs2[i + 3]) << 8);
            if (low >= 0xdc00 && low < 0xe000) {
                u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                // Together with the loop's own step, this skips both units of the pair.
                i += 2;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

std::string utf8ToUcs2(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = nextCodePoint(utf8, i);
        auto put = [&out](uint32_t u) {
            out += static_cast<char>(u & 0xff);
            out += static_cast<char>(u >> 8);
        };
        // For example, U+1F600 leaves 0xF600, which is split into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xd800 + (cp >> 10));
            put(0xdc00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string latin1ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    // Each Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes.
    for (char c : latin1) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string utf8ToLatin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = nextCodePoint(utf8, i);
        // Malformed input decodes to U+FFFD, which is above 0xFF, so it also becomes '?'.
        out += cp < 0x100 ? static_cast<char>(cp) : '?';
    }
    return out;
}

}  // namespace repo
