#ifndef VELLOC_REPO_TDSCHANNEL_H
#define VELLOC_REPO_TDSCHANNEL_H

#include "protocol/TdsWire.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace repo {

// Packet types of the messages a client sends.
enum PacketType : uint8_t {
    PACKET_SQL_BATCH = 0x01,
    PACKET_RPC = 0x03,
    PACKET_REPLY = 0x04,
    PACKET_ATTENTION = 0x06,
    PACKET_BULK = 0x07,
    PACKET_TRANSACTION = 0x0e,
    PACKET_LOGIN7 = 0x10,
    PACKET_PRELOGIN = 0x12,
};

// A message longer than the channel's limit; the client is told, then the connection is closed.
class RequestTooLarge : public ProtocolError {
public:
    explicit RequestTooLarge(size_t limit)
        : ProtocolError("message larger than " + std::to_string(limit) + " bytes"), limit_(limit) {}
    size_t limit() const { return limit_; }

private:
    size_t limit_;
};

// The client sent nothing, or not all of a message, before the channel's deadline.
class ReadTimedOut : public std::runtime_error {
public:
    ReadTimedOut() : std::runtime_error("read deadline passed") {}
};

// The packet layer of one client socket: reassembles incoming messages and
// cuts outgoing replies into packets of the negotiated size. Owns the socket.
// Not thread-safe; one thread serves one channel.
class TdsChannel {
public:
    // The message limit starts at `messageLimit` bytes.
    TdsChannel(int socket, uint16_t spid, size_t messageLimit);
    ~TdsChannel();
    TdsChannel(const TdsChannel&) = delete;
    TdsChannel& operator=(const TdsChannel&) = delete;

    // Next complete message; false when the client closed the connection.
    // Throws ProtocolError on a malformed packet, RequestTooLarge beyond the
    // message limit, ReadTimedOut when the deadline passes first.
    bool readMessage(uint8_t& type, std::string& payload);

    using Clock = std::chrono::steady_clock;
    // Reads wait until this point at the latest; Clock::time_point::max() waits for ever.
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    void setMessageLimit(size_t bytes) { messageLimit_ = bytes; }

    // Appends reply bytes; full packets go out at once.
    void write(const std::string& bytes);
    // Sends what is left as the last packet of the reply.
    void endReply();
    // Sends what is buffered as a non-final packet (used before closing on purpose).
    void flushPartial();
    // Drops buffered, unsent reply bytes.
    void discardReply() { out_.clear(); }

    // True when the client has sent an attention since the last call that
    // consumed one; never blocks. Anything else the client sends mid-reply is a
    // protocol error.
    bool attentionPending();
    void clearAttention() { attention_ = false; }

    void setPacketSize(uint32_t size) { packetSize_ = size; }
    uint32_t packetSize() const { return packetSize_; }
    // Closes the socket now (the destructor does it otherwise).
    void close();
    bool isOpen() const { return socket_ >= 0; }

private:
    bool readFully(void* buf, size_t n);
    void sendPacket(const char* data, size_t n, bool last);

    int socket_;
    uint16_t spid_;
    uint32_t packetSize_ = 4096;
    uint8_t packetId_ = 1;
    std::string out_;
    bool attention_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
    size_t messageLimit_ = 0;
};

}  // namespace repo

#endif
