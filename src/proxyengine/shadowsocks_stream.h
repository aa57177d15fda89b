// A shadowsocks AEAD stream over another stream: what is written leaves as
// a salt and then sealed chunks (a sealed two-byte length, a sealed payload
// of at most 0x3FFF bytes); what is read is the peer's salt and chunks,
// opened.
//
// Both directions work in buffers allocated at first use and never
// cleared: a read opens every whole chunk it holds straight into the
// caller's buffer (as many as fit) and reads the peer again only when it
// has none; a write seals several chunks into one send. Driven without
// waiting, the stream lets go of a buffer once it holds nothing, so an
// idle flow holds none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "proxyengine/page_buffer.h"
#include "proxyengine/shadowsocks_cipher.h"
#include "proxyengine/stream.h"

namespace vx::proxyengine {

// The largest sealed piece of a stream: a sealed length and its payload.
inline constexpr std::size_t kShadowsocksMaxChunk = 0x3FFF;
inline constexpr std::size_t kShadowsocksMaxSealedChunk =
    2 + kAeadTagSize + kShadowsocksMaxChunk + kAeadTagSize;

class ShadowsocksStream final : public Stream {
 public:
  // `seal` is the cipher under `salt`, which leads the first write.
  ShadowsocksStream(std::unique_ptr<Stream> under, const ShadowsocksMethod& m,
                    std::string master_key, AeadCipher seal, std::string salt);
  ~ShadowsocksStream() override;

  Result<std::size_t> Read(std::span<char> buf) override;
  Error Write(std::span<const char> data) override;
  void CloseWrite() override { under_->CloseWrite(); }
  void Abort() override { under_->Abort(); }
  std::size_t WriteUnit() const override { return kShadowsocksMaxChunk; }

  std::uintptr_t WaitSocket() const override { return under_->WaitSocket(); }
  Error SetNonBlocking() override;
  Result<std::size_t> WriteSome(std::span<const char> data) override;
  Result<bool> Flush() override;
  bool Drained() const override {
    return fill_short_ && !whole_left_ && plain_begin_ == plain_end_;
  }

 private:
  // Seals the front of `data` (as many chunks as one send takes, the salt
  // first if it is still to go) into the output: the bytes taken.
  Result<std::size_t> SealBatch(std::span<const char> data);
  // Opens the whole pieces at the front of the input into `buf` from
  // `*out` on; stops at a piece that is not whole or a payload that does
  // not fit. A payload larger than all of `buf` is opened in place and
  // handed out over several reads.
  Error Decode(std::span<char> buf, std::size_t* out);
  // Moves the piece not yet whole to the front and reads the peer after
  // it: the byte count (0 at the end of the peer's stream).
  Result<std::size_t> Fill();

  std::unique_ptr<Stream> under_;
  ShadowsocksMethod method_;
  std::string key_;

  bool nonblocking_ = false;

  AeadCipher seal_;
  std::string salt_;  // not yet sent
  PageBuffer out_;
  std::size_t out_begin_ = 0, out_end_ = 0;  // sealed, not yet sent

  std::optional<AeadCipher> open_;  // once the peer's salt came
  PageBuffer in_;
  std::size_t in_begin_ = 0, in_end_ = 0;
  std::optional<std::size_t> length_;            // of the payload next, once opened
  std::size_t plain_begin_ = 0, plain_end_ = 0;  // opened in place, not yet handed out
  bool fill_short_ = false;  // the last read of the peer took less than there was room for
  bool whole_left_ = false;  // the last decode left a whole piece that did not fit
};

}  // namespace vx::proxyengine
