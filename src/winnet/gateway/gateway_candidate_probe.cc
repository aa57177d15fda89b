/*
 * Probes a list of IPv4 addresses by ARP and reports which are in use. The probe first checks its
 * arguments, parses the addresses into a list without duplicates and makes sure the physical
 * interface is up, so bad input costs no network traffic. Worker threads then share one counter to
 * pick targets, and each writes into the result slot of the position it took. The slots are read
 * after the workers have been joined, and a single failed request fails the whole probe.
 */
#include "winnet/gateway/gateway_candidate_probe.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/text.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::winnet {
namespace {

std::optional<IpAddress> ParseIPv4(std::string_view text) {
  auto address = IpAddress::Parse(TrimSpace(text));
  if (!address) return std::nullopt;
  IpAddress unmapped = address->Unmap();
  if (!unmapped.Is4()) return std::nullopt;
  return unmapped;
}

Error ProbeFailed(std::string text) {
  return NewGatewayError(kGatewayCandidateProbeFailed, MakeError(std::move(text)));
}

struct ProbeResult {
  bool present = false;
  Error err;
};

}  // namespace

Result<bool> SendGatewayARPNative(const IpAddress& destination, const IpAddress& source) {
  std::uint8_t physical[8] = {};
  // In and out: the buffer's size going in, the number of address bytes written coming out.
  win::ULONG length = sizeof physical;
  win::DWORD rc = win::SendARP(destination.As4(), source.As4(), physical, &length);
  switch (rc) {
    case 0:
      return length != 0;
    // These three codes count as nobody holding the address, which is an answer and not a failure.
    case win::ERROR_BAD_NET_NAME:
    case win::ERROR_NOT_FOUND:
    case win::ERROR_TIMEOUT:
      return false;
    default:
      return Wrap(Win32Error(rc), "SendARP");
  }
}

Result<std::vector<std::string>> ProbeGatewayCandidates(const Context& ctx,
                                                        std::uint32_t physical_index,
                                                        std::string_view source,
                                                        const std::vector<std::string>& candidates,
                                                        const GatewayAdapterLister& list_adapters,
                                                        const GatewayArpSender& send_arp) {
  // The limit applies to the list as passed, before duplicates are dropped: 33 copies of one
  // address are refused.
  if (physical_index == 0 || candidates.empty() || candidates.size() > kGatewayProbeMaxCandidates) {
    return ProbeFailed("invalid candidate probe");
  }
  auto from = ParseIPv4(source);
  if (!from) return ProbeFailed("invalid source IPv4");
  std::vector<IpAddress> targets;
  for (const std::string& text : candidates) {
    auto address = ParseIPv4(text);
    if (!address) return ProbeFailed("invalid candidate IPv4");
    if (std::find(targets.begin(), targets.end(), *address) == targets.end()) {
      targets.push_back(*address);
    }
  }
  if (Error err = ctx.Err()) return err;
  auto adapters = list_adapters();
  if (!adapters.ok()) return NewGatewayError(kGatewayCandidateProbeFailed, adapters.error());
  bool up = std::any_of(adapters->begin(), adapters->end(),
                        [&](const Adapter& a) { return a.index == physical_index && a.up; });
  if (!up) return ProbeFailed("physical interface is not up");

  // Each worker takes the next position until none is left and files its
  // result under it, so the answer keeps the list's order whoever finishes
  // first. A request under way is not interrupted by the context.
  std::vector<ProbeResult> results(targets.size());
  // fetch_add hands each position to exactly one worker, so the slots of `results` need no lock.
  // The counter runs past the end, as each worker stops on its first position out of range: 10
  // targets and 8 workers leave it at 18.
  std::atomic<std::size_t> next{0};
  {
    // The jthreads join when this block ends. That must stay before the reads below, and
    // `results`, `next` and `targets` must outlive the block because the workers hold references
    // to them.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < std::min(targets.size(), kGatewayProbeWorkers); ++i) {
      workers.emplace_back([&] {
        for (std::size_t at; (at = next.fetch_add(1)) < targets.size();) {
          if (Error err = ctx.Err()) {
            results[at].err = err;
            // The worker goes on taking positions without sending, so the remaining targets drain
            // quickly once the context is done.
            continue;
          }
          auto answered = send_arp(targets[at], *from);
          if (answered.ok()) {
            results[at].present = *answered;
          } else {
            results[at].err = answered.error();
          }
        }
      });
    }
  }
  if (Error err = ctx.Err()) return err;
  std::vector<std::string> taken;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // An address whose request failed may still be taken, so it must not pass as free by being
    // left out of the answer.
    if (results[i].err) return NewGatewayError(kGatewayCandidateProbeFailed, results[i].err);
    if (results[i].present) taken.push_back(targets[i].ToString());
  }
  return taken;
}

}  // namespace vx::winnet
