// A journal store that runs an action at one stage: right after the write
// of that stage, or right before it (the step the stage would have
// recorded done, its record never written). The dying one kills its
// process there, for crash tests run in child processes.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "modernhotspot/journal_store.h"

namespace vx::modernhotspot::testing {

class StageHookJournal : public JournalStore {
 public:
  enum class When { kAfterWrite, kBeforeWrite };

  StageHookJournal(std::shared_ptr<JournalStore> inner, std::string stage, When when,
                   std::function<void()> action)
      : inner_(std::move(inner)),
        stage_(std::move(stage)),
        when_(when),
        action_(std::move(action)) {}

  Error Create(const Journal& j) override {
    Before(j.stage);
    Error err = inner_->Create(j);
    if (!err) After(j.stage);
    return err;
  }
  Error DeleteStopped(uint64_t generation) override { return inner_->DeleteStopped(generation); }
  Result<std::optional<Journal>> Load() override { return inner_->Load(); }
  Result<Journal> ResolveProfile(uint64_t generation, const OwnedArtifacts& owned,
                                 const std::string& hash, WallTime now) override {
    Before(kStageProfileResolved);
    auto j = inner_->ResolveProfile(generation, owned, hash, now);
    if (j.ok()) After(j->stage);
    return j;
  }
  Result<Journal> Transition(uint64_t generation, const Stage& stage, WallTime now) override {
    Before(stage);
    auto j = inner_->Transition(generation, stage, now);
    if (j.ok()) After(j->stage);
    return j;
  }
  Error ForceDelete() override { return inner_->ForceDelete(); }

 private:
  void Before(const Stage& stage) const {
    if (when_ == When::kBeforeWrite && stage.str() == stage_) action_();
  }
  void After(const Stage& stage) const {
    if (when_ == When::kAfterWrite && stage.str() == stage_) action_();
  }
  std::shared_ptr<JournalStore> inner_;
  std::string stage_;
  When when_;
  std::function<void()> action_;
};

class DyingJournal final : public StageHookJournal {
 public:
  DyingJournal(std::shared_ptr<JournalStore> inner, std::string stage,
               When when = When::kAfterWrite)
      : StageHookJournal(std::move(inner), std::move(stage), when, [] { std::raise(SIGKILL); }) {}
};

}  // namespace vx::modernhotspot::testing
