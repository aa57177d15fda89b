/*
 * Carries a byte stream as sealed chunks over another Stream. Outgoing data passes through
 * SealBatch into one buffer, which Write sends whole and WriteSome sends through Flush as far as
 * the lower stream takes it. Incoming bytes are gathered by Fill and opened by Decode, and Read
 * runs the two in turn until it has something to return. Offsets and nonce counters persist
 * between calls, so chunks must be sealed, sent and opened strictly in order.
 */
#include "proxyengine/shadowsocks_stream.h"

#include <algorithm>
#include <cstring>

namespace vx::proxyengine {
namespace {

// How much of the peer's stream the input holds: one read of the peer
// fills what the piece not yet whole leaves of it. Two whole chunks and a
// part, and two chunks sealed into one send: a flow busy both ways then
// holds about 72 KiB here beside the relay's buffers, and larger batches
// saved no time against a peer that answers chunk by chunk.
constexpr std::size_t kReadBuffer = 40 * 1024;
// A sealed chunk is at most 2 + 16 + 16383 + 16 = 16417 bytes, so Fill has room behind any
// unfinished piece. With no room, a read of 0 bytes would pass for the end of the stream.
static_assert(kReadBuffer > 2 * kShadowsocksMaxSealedChunk);
constexpr std::size_t kChunksPerSend = 2;

}  // namespace

ShadowsocksStream::ShadowsocksStream(std::unique_ptr<Stream> under, const ShadowsocksMethod& m,
                                     std::string master_key, AeadCipher seal, std::string salt)
    : under_(std::move(under)),
      method_(m),
      key_(std::move(master_key)),
      seal_(std::move(seal)),
      salt_(std::move(salt)) {}

ShadowsocksStream::~ShadowsocksStream() { Abort(); }

// Writes from the start of the buffer, so the previous batch must be gone. Callers pass no empty
// `data`, which would spend a batch on the salt alone.
Result<std::size_t> ShadowsocksStream::SealBatch(std::span<const char> data) {
  const std::size_t capacity = method_.key_size + kChunksPerSend * kShadowsocksMaxSealedChunk;
  if (!out_) out_ = PageBuffer::Allocate(capacity);
  if (!out_) return MakeError("shadowsocks: no memory to seal into");
  std::size_t at = salt_.size();
  std::memcpy(out_.get(), salt_.data(), at);
  salt_.clear();
  std::size_t taken = 0;
  // Tests for a full chunk's space. Of 40000 bytes a batch takes two chunks, 32766 bytes, and
  // leaves 7234 for the next.
  while (taken < data.size() && at + kShadowsocksMaxSealedChunk <= capacity) {
    const std::size_t n = std::min(data.size() - taken, kShadowsocksMaxChunk);
    // High byte first: 1000 goes out as 03 e8. The length and the payload are sealed separately,
    // so a chunk takes two nonces.
    const char len[2] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
    if (Error err = seal_.SealInto(len, out_.get() + at)) return err;
    at += sizeof len + kAeadTagSize;
    if (Error err = seal_.SealInto(data.subspan(taken, n), out_.get() + at)) return err;
    at += n + kAeadTagSize;
    taken += n;
  }
  out_begin_ = 0;
  out_end_ = at;
  return taken;
}

Error ShadowsocksStream::Write(std::span<const char> data) {
  while (!data.empty()) {
    auto taken = SealBatch(data);
    if (!taken) return taken.error();
    data = data.subspan(*taken);
    if (Error err = under_->Write(std::span<const char>(out_.get(), out_end_))) return err;
    out_end_ = 0;
  }
  return {};
}

Error ShadowsocksStream::SetNonBlocking() {
  if (Error err = under_->SetNonBlocking()) return err;
  nonblocking_ = true;
  return {};
}

Result<std::size_t> ShadowsocksStream::WriteSome(std::span<const char> data) {
  auto waiting = Flush();
  if (!waiting) return waiting.error();
  // Returning 0 means nothing of `data` was taken, and the caller must offer it again.
  if (*waiting || data.empty()) return std::size_t{0};
  auto taken = SealBatch(data);
  if (!taken) return taken.error();
  // The sealed bytes count as taken even if part of them stays in the buffer; a later Flush or
  // WriteSome sends the rest.
  waiting = Flush();
  if (!waiting) return waiting.error();
  return *taken;
}

// True while sealed bytes still wait because the lower stream took none; false once the buffer is
// empty.
Result<bool> ShadowsocksStream::Flush() {
  while (out_begin_ < out_end_) {
    auto n =
        under_->WriteSome(std::span<const char>(out_.get() + out_begin_, out_end_ - out_begin_));
    if (!n) return n.error();
    if (*n == 0) return true;
    out_begin_ += *n;
  }
  out_begin_ = out_end_ = 0;
  if (nonblocking_) out_.reset();
  return false;
}

Result<std::size_t> ShadowsocksStream::Read(std::span<char> buf) {
  if (buf.empty()) return std::size_t{0};
  if (!in_) in_ = PageBuffer::Allocate(kReadBuffer);
  if (!in_) return MakeError("shadowsocks: no memory to read into");
  std::size_t out = 0;
  // What is left of a payload opened in place goes out first. It lies before `in_begin_`, where
  // Fill would move other bytes over it.
  if (plain_begin_ < plain_end_) {
    out = std::min(buf.size(), plain_end_ - plain_begin_);
    std::memcpy(buf.data(), in_.get() + plain_begin_, out);
    plain_begin_ += out;
    if (plain_begin_ < plain_end_) return out;
  }
  for (;;) {
    if (Error err = Decode(buf, &out)) return err;
    // Returns what is at hand before reading the peer, so that opened data does not wait for more
    // to arrive.
    if (out > 0) return out;
    auto n = Fill();
    if (!n) return n.error();
    if (*n == 0) {
      // The end is in order only between chunks. A leftover byte, or a length opened without its
      // payload, means the stream was cut off.
      if (in_begin_ == in_end_ && !length_) return std::size_t{0};
      return MakeError("shadowsocks: unexpected EOF inside a chunk");
    }
  }
}

// Takes the salt once, then a length and a payload in turn; `open_` and `length_` tell which is
// next.
Error ShadowsocksStream::Decode(std::span<char> buf, std::size_t* out) {
  whole_left_ = false;
  for (;;) {
    char* in = in_.get() + in_begin_;
    const std::size_t have = in_end_ - in_begin_;
    if (!open_) {
      if (have < method_.key_size) return {};
      auto subkey = ShadowsocksSubkey(method_, key_, std::string_view(in, method_.key_size));
      if (!subkey) return subkey.error();
      auto c = AeadCipher::New(method_, *subkey);
      if (!c) return c.error();
      open_.emplace(std::move(*c));
      in_begin_ += method_.key_size;
      continue;
    }
    if (!length_) {
      if (have < 2 + kAeadTagSize) return {};
      unsigned char len[2];
      if (Error err = open_->OpenInto(std::span<const char>(in, 2 + kAeadTagSize),
                                      reinterpret_cast<char*>(len))) {
        return err;
      }
      // The two high bits are reserved zero: a length with them set is no
      // chunk a peer sends, and dropping them would open the wrong bytes.
      const std::size_t n = std::size_t{len[0]} << 8 | len[1];
      if (n > kShadowsocksMaxChunk) return MakeError("shadowsocks: chunk length over 0x3FFF");
      // Kept across calls: opening the length spent its nonce, so it cannot be opened again while
      // the payload is still arriving.
      length_ = n;
      in_begin_ += 2 + kAeadTagSize;
      continue;
    }
    const std::size_t sealed = *length_ + kAeadTagSize;
    if (have < sealed) return {};
    const std::size_t room = buf.size() - *out;
    if (*length_ <= room) {
      if (Error err = open_->OpenInto(std::span<const char>(in, sealed), buf.data() + *out)) {
        return err;
      }
      *out += *length_;
    } else if (*out > 0) {
      // Makes Drained() false, since another read can return data without the peer sending
      // anything.
      whole_left_ = true;
      return {};  // the next read takes it
    } else {
      // With room for 1000 bytes and a payload of 1500, 1000 are copied now and the plain offsets
      // mark the other 500 for later reads.
      if (Error err = open_->OpenInto(std::span<const char>(in, sealed), in)) return err;
      std::memcpy(buf.data(), in, room);
      *out = room;
      plain_begin_ = in_begin_ + room;
      plain_end_ = in_begin_ + *length_;
    }
    in_begin_ += sealed;
    length_.reset();
    if (plain_begin_ < plain_end_) return {};
  }
}

Result<std::size_t> ShadowsocksStream::Fill() {
  // Moving the unfinished piece to the front gives the read all the remaining space.
  if (in_begin_ > 0) {
    std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  const std::size_t room = kReadBuffer - in_end_;
  auto n = under_->Read(std::span<char>(in_.get() + in_end_, room));
  if (n) {
    in_end_ += *n;
    // A short read suggests the lower stream had no more for now; Drained() builds on this.
    fill_short_ = *n < room;
  }
  // Nothing held while the peer is quiet: the buffer goes until it sends.
  if (!n && in_end_ == 0 && IsWouldBlock(n.error())) in_.reset();
  return n;
}

}  // namespace vx::proxyengine
