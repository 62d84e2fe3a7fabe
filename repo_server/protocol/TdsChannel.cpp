/*
 * Frames TDS traffic on one socket. readMessage joins packets into one payload, using each 8-byte
 * header's big-endian length and end-of-message bit, under a size limit and an optional deadline.
 * write buffers reply bytes and sends each full packet as it fills. endReply sends the remainder
 * as the packet marked last. attentionPending checks, without waiting, for a cancel sent while a
 * reply is being written. A failed send closes the socket, and later reads then report a closed
 * connection.
 */
#include "protocol/TdsChannel.h"

#include "protocol/TdsWire.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace repo {

namespace {
const size_t HEADER_SIZE = 8;
const uint8_t STATUS_EOM = 0x01;
}  // namespace

TdsChannel::TdsChannel(int socket, uint16_t spid, size_t messageLimit)
    : socket_(socket), spid_(spid), messageLimit_(messageLimit) {}

TdsChannel::~TdsChannel() { close(); }

void TdsChannel::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

bool TdsChannel::readFully(void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        if (socket_ < 0) return false;
        // With a deadline set, poll waits at most the time left, in slices of at most 60 s. A
        // timeout or EINTR loops back so the deadline is checked again.
        if (deadline_ != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) throw ReadTimedOut();
            pollfd pfd{socket_, POLLIN, 0};
            int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
        }
        ssize_t r = ::recv(socket_, p, n, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool TdsChannel::readMessage(uint8_t& type, std::string& payload) {
    payload.clear();
    for (;;) {
        unsigned char header[HEADER_SIZE];
        if (!readFully(header, HEADER_SIZE)) return false;
        // The length counts the header, so a packet with length 0x0010 carries 8 payload bytes.
        size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
        if (length < HEADER_SIZE) throw ProtocolError("packet length below header size");
        type = header[0];
        size_t body = length - HEADER_SIZE;
        // The limit applies to the whole reassembled message and is checked before the buffer
        // grows, so a run of small packets cannot exceed it either.
        if (payload.size() + body > messageLimit_) throw RequestTooLarge(messageLimit_);
        size_t old = payload.size();
        payload.resize(old + body);
        if (body > 0 && !readFully(&payload[old], body)) return false;
        if (header[1] & STATUS_EOM) return true;
    }
}

void TdsChannel::sendPacket(const char* data, size_t n, bool last) {
    if (socket_ < 0) return;
    std::string packet;
    packet.reserve(n + HEADER_SIZE);
    size_t length = n + HEADER_SIZE;
    packet += static_cast<char>(PACKET_REPLY);
    packet += static_cast<char>(last ? STATUS_EOM : 0);
    packet += static_cast<char>((length >> 8) & 0xff);
    packet += static_cast<char>(length & 0xff);
    packet += static_cast<char>(spid_ >> 8);
    packet += static_cast<char>(spid_ & 0xff);
    // The packet id is a uint8_t, so after 255 it wraps to 0.
    packet += static_cast<char>(packetId_++);
    packet += '\0';
    packet.append(data, n);
    const char* p = packet.data();
    size_t left = packet.size();
    while (left > 0) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. send may write only part of the
        // packet, so the loop continues where it stopped.
        ssize_t w = ::send(socket_, p, left, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            close();  // the client is gone; the session notices at its next read
            return;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
}

void TdsChannel::write(const std::string& bytes) {
    out_ += bytes;
    // With the default 4096-byte packet, chunk is 4088: 10000 buffered bytes send two packets and
    // keep 1824.
    size_t chunk = packetSize_ - HEADER_SIZE;
    size_t sent = 0;
    // Keep at least one byte back so that the final packet is never empty.
    while (out_.size() - sent > chunk) {
        sendPacket(out_.data() + sent, chunk, false);
        sent += chunk;
    }
    out_.erase(0, sent);
}

void TdsChannel::endReply() {
    sendPacket(out_.data(), out_.size(), true);
    out_.clear();
}

void TdsChannel::flushPartial() {
    if (!out_.empty()) sendPacket(out_.data(), out_.size(), false);
    out_.clear();
}

bool TdsChannel::attentionPending() {
    if (attention_) return true;
    if (socket_ < 0) return false;
    pollfd pfd{socket_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    uint8_t type = 0;
    std::string payload;
    if (!readMessage(type, payload)) {
        close();
        return false;
    }
    // Only the message type matters here; the attention payload is dropped.
    if (type != PACKET_ATTENTION) throw ProtocolError("request received while a reply was being sent");
    attention_ = true;
    return true;
}

}  // namespace repo
