#include "net/curl_transfer.h"

#include <stop_token>

#include "net/curl_handles.h"

namespace vx::net {
namespace {

// Upper bound of one wait; libcurl shortens it to its own timers, and the
// context's end interrupts it.
constexpr int kPollMs = 1000;

class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi, easy) == CURLM_OK;
  }
  ~MultiMembership() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

CURLcode DoneResult(CURLM* multi, CURL* easy) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) return msg->data.result;
  }
  return CURLE_GOT_NOTHING;  // not expected: no result for a finished transfer
}

}  // namespace

CurlTransferOutcome RunCurlTransfer(const Context& ctx, CURL* easy) {
  CurlMulti multi(curl_multi_init());
  if (!multi) return {CURLE_OUT_OF_MEMORY};
  MultiMembership membership(multi.get(), easy);
  if (!membership.added()) return {CURLE_FAILED_INIT};

  // Declared last so that it is gone before the multi handle it wakes.
  auto wake = [m = multi.get()] { curl_multi_wakeup(m); };
  std::stop_callback<decltype(wake)> on_context_end(ctx.StopToken(), wake);

  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return {CURLE_FAILED_INIT};
    if (running == 0) return {DoneResult(multi.get(), easy)};
    if (ctx.Done()) return {.context_ended = true};
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      return {CURLE_FAILED_INIT};
    }
    if (ctx.Done()) return {.context_ended = true};
  }
}

}  // namespace vx::net
