// The firewall automation objects: the policy, its rules collection and
// rule objects. A rule made with CreateObject lives in memory until it is
// added; rules the collection hands out are bound to the stored rule and
// read and write the machine's firewall file.
#include <optional>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/sim/com/com_classes.h"
#include "win/sim/com/com_object.h"
#include "win/sim/com/firewall_state.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

constexpr std::int64_t kTcp = 6;
constexpr std::int64_t kUdp = 17;

// InvokeMember receives these numbers after Members() has paired them with names, and Get and Put
// switch on them. Counting starts at 1 because automation reserves 0 for the default member and
// negative numbers for standard ones such as DISPID_NEWENUM.
enum RuleProperty : DISPID {
  kName = 1,
  kDescription,
  kProtocol,
  kLocalPorts,
  kRemotePorts,
  kDirection,
  kAction,
  kProfiles,
  kEnabled,
};

// Joins the two error styles used here: StateFileStatus turns the text into a Win32 code, zero
// becomes S_OK, and any other code is wrapped. Code 2, for one, becomes 0x80070002.
HRESULT FileStatus(const std::string& error) {
  DWORD err = StateFileStatus(error);
  return err == 0 ? S_OK : HRESULT_FROM_WIN32(err);
}

// A rule object: detached until added, or bound to a stored rule by id.
class FwRuleObject final : public DispatchObject<FwRuleObject, IDispatch> {
 public:
  FwRuleObject() = default;
  // Keeps the id and no copy of the rule, so a property access on a bound object goes back to the
  // file.
  explicit FwRuleObject(std::int64_t id) : bound_(id) {}

  static std::span<const DispatchMember> Members() {
    static constexpr DispatchMember kMembers[] = {
        {"Name", kName},
        {"Description", kDescription},
        {"Protocol", kProtocol},
        {"LocalPorts", kLocalPorts},
        {"RemotePorts", kRemotePorts},
        {"Direction", kDirection},
        {"Action", kAction},
        {"Profiles", kProfiles},
        {"Enabled", kEnabled},
    };
    return kMembers;
  }
  std::string ObjectName() const override { return "HNetCfg.FWRule"; }

  // A put is tested first and goes through Change, which picks the rule to edit; a get goes
  // through Read and then Get. A call with neither flag, such as a plain method call, ends in
  // DISP_E_MEMBERNOTFOUND.
  HRESULT InvokeMember(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                       EXCEPINFO* excep) {
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      const VARIANT* value = PutValue(params);
      if (value == nullptr) return DISP_E_BADPARAMCOUNT;
      return Change([&](FirewallRuleState& rule) { return Put(rule, member, *value, excep); });
    }
    if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (!params.rgvarg.empty()) return DISP_E_BADPARAMCOUNT;
    FirewallRuleState rule;
    // The whole rule is loaded to answer one property. Two gets on a bound object are therefore
    // two separate reads, and a change made between them shows in the second.
    if (HRESULT hr = Read(&rule, excep); FAILED(hr)) return hr;
    Get(rule, member, result);
    return S_OK;
  }

  // The rule as it stands now.
  HRESULT Read(FirewallRuleState* out, EXCEPINFO* excep) {
    // A detached rule is answered from memory, with no session opened and no file read.
    if (!bound_) {
      *out = detached_;
      return S_OK;
    }
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    FirewallState state;
    if (HRESULT hr = FileStatus(LoadFirewall(s.machine(), &state)); FAILED(hr)) return hr;
    // The id may have left the store since this object was handed out, for example through Remove
    // on the collection. That is reported as a missing file, not as an empty rule.
    FirewallRuleState* rule = state.Find(*bound_);
    if (rule == nullptr) return Gone(excep);
    *out = *rule;
    return S_OK;
  }

 private:
  static HRESULT Gone(EXCEPINFO* excep) {
    return RaiseException(excep, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                          u"The system cannot find the file specified.");
  }

  // Runs the edit on whichever rule the object stands for. For a bound rule it is a load, edit and
  // store inside one session, and the edit works on the loaded copy, so a failed edit returns
  // before StoreFirewall and leaves the file as it was.
  template <class F>
  HRESULT Change(F change) {
    if (!bound_) return change(detached_);
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    FirewallState state;
    if (HRESULT hr = FileStatus(LoadFirewall(s.machine(), &state)); FAILED(hr)) return hr;
    FirewallRuleState* rule = state.Find(*bound_);
    if (rule == nullptr) return Gone(nullptr);
    if (HRESULT hr = change(*rule); FAILED(hr)) return hr;
    return FileStatus(StoreFirewall(s.machine(), state));
  }

  // The numbers are held in 64 bits but handed out as 32-bit VT_I4 values, hence the casts. The
  // default profiles value, 0x7FFFFFFF, is the largest that fits. An unknown member leaves the
  // result untouched.
  static void Get(const FirewallRuleState& rule, DISPID member, VARIANT* result) {
    switch (member) {
      case kName:
        return SetBstr(result, rule.name);
      case kDescription:
        return SetBstr(result, rule.description);
      case kProtocol:
        return SetI4(result, static_cast<std::int32_t>(rule.protocol));
      case kLocalPorts:
        return SetBstr(result, rule.local_ports);
      case kRemotePorts:
        return SetBstr(result, rule.remote_ports);
      case kDirection:
        return SetI4(result, static_cast<std::int32_t>(rule.direction));
      case kAction:
        return SetI4(result, static_cast<std::int32_t>(rule.action));
      case kProfiles:
        return SetI4(result, static_cast<std::int32_t>(rule.profiles));
      case kEnabled:
        return SetBool(result, rule.enabled);
      default:
        return;
    }
  }

  // Each branch converts the value before it assigns, so a value of the wrong type leaves the rule
  // unchanged. Change relies on the returned HRESULT to decide whether to store.
  static HRESULT Put(FirewallRuleState& rule, DISPID member, const VARIANT& value,
                     EXCEPINFO* excep) {
    std::string text;
    std::int64_t number = 0;
    bool flag = false;
    switch (member) {
      case kName:
      case kDescription:
      case kLocalPorts:
      case kRemotePorts:
        if (!VariantText(value, &text)) return DISP_E_TYPEMISMATCH;
        // Ports mean something only for TCP and UDP; Windows refuses them
        // on a rule of any other protocol.
        if ((member == kLocalPorts || member == kRemotePorts) && rule.protocol != kTcp &&
            rule.protocol != kUdp) {
          // This makes the order of puts matter. A new rule has protocol 256, so setting
          // LocalPorts to "67-68" fails here until Protocol has been set to 6 or 17.
          return RaiseException(excep, E_INVALIDARG, u"The parameter is incorrect.");
        }
        (member == kName          ? rule.name
         : member == kDescription ? rule.description
         : member == kLocalPorts  ? rule.local_ports
                                  : rule.remote_ports) = text;
        return S_OK;
      case kEnabled:
        if (!VariantBool(value, &flag)) return DISP_E_TYPEMISMATCH;
        rule.enabled = flag;
        return S_OK;
      // The remaining members are the four numeric ones: protocol, direction, action and profiles.
      // A new property that is not a number needs a case of its own above.
      default:
        if (!VariantInteger(value, &number)) return DISP_E_TYPEMISMATCH;
        (member == kProtocol    ? rule.protocol
         : member == kDirection ? rule.direction
         : member == kAction    ? rule.action
                                : rule.profiles) = number;
        return S_OK;
    }
  }

  // Chooses the mode of the object: with an id, Read and Change use the store and ignore
  // detached_; without one, detached_ is the rule. It is set by the constructor alone.
  std::optional<std::int64_t> bound_;
  FirewallRuleState detached_;
};

// The rules as they were when the enumeration began.
class FwRulesEnum final : public ComObject<IEnumVARIANT> {
 public:
  // The ids are a snapshot. A rule added later is not enumerated, and one removed later still
  // yields an object, whose reads then fail because its id is no longer found.
  explicit FwRulesEnum(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {}
  std::string ObjectName() const override { return "HNetCfg.FwRulesEnum"; }

  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (items == nullptr) return E_POINTER;
    {
      // The session lives only for this block, so it has ended before the rule objects are made.
      // Its error is cast as it stands, where errors from OpenSession are wrapped with
      // HRESULT_FROM_WIN32.
      Session call = BeginCall("IEnumVARIANT::Next", "HNetCfg.FwRules");
      if (call.error()) return static_cast<HRESULT>(call.error());
    }
    // With three ids and a count of 2, the first call gives two items and S_OK, the second gives
    // one and S_FALSE, and the third gives none and S_FALSE. A caller must use the fetched count,
    // since S_FALSE can still bring items.
    ULONG n = 0;
    for (; n < count && next_ < ids_.size(); ++n) {
      SetDispatch(&items[n], new FwRuleObject(ids_[next_++]));
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    // Goes back to the start of the same snapshot; the store is not read again.
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<std::int64_t> ids_;
  std::size_t next_ = 0;
};

class FwRulesObject final : public DispatchObject<FwRulesObject, IDispatch> {
 public:
  static constexpr DISPID kRemove = 1, kAdd = 2, kCount = 3;
  static std::span<const DispatchMember> Members() {
    static constexpr DispatchMember kMembers[] = {
        {"Remove", kRemove}, {"Add", kAdd}, {"Count", kCount}, {"_NewEnum", DISPID_NEWENUM}};
    return kMembers;
  }
  std::string ObjectName() const override { return "HNetCfg.FwRules"; }

  HRESULT InvokeMember(DISPID member, WORD flags, const DISPPARAMS& params, VARIANT* result,
                       EXCEPINFO* excep) {
    // Add is kept out of the shared path below because it has to read the rule it was given before
    // WithRules loads the store.
    if (member == kAdd) return Add(flags, params, excep);
    return WithRules([&](FirewallState& state, bool& changed) -> HRESULT {
      switch (member) {
        case kRemove: {
          const VARIANT* name = Argument(params, 1, 0);
          std::string text;
          if (name == nullptr || (flags & DISPATCH_METHOD) == 0) return DISP_E_BADPARAMCOUNT;
          if (!VariantText(*name, &text)) return DISP_E_TYPEMISMATCH;
          // Names may repeat, so this takes the first match in stored order and stops. Two rules
          // with one name need two calls. Returning straight after erase also matters because the
          // iterator is no longer valid.
          for (auto it = state.rules.begin(); it != state.rules.end(); ++it) {
            if (it->name == text) {
              state.rules.erase(it);
              changed = true;
              return S_OK;
            }
          }
          return RaiseException(excep, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                u"The system cannot find the file specified.");
        }
        case kCount:
          SetI4(result, static_cast<std::int32_t>(state.rules.size()));
          return S_OK;
        // Reached for _NewEnum. Only ids are copied out, so the enumerator does not depend on this
        // loaded state, which ends with the call.
        default: {
          std::vector<std::int64_t> ids;
          for (const FirewallRuleState& r : state.rules) ids.push_back(r.id);
          SetUnknown(result, (new FwRulesEnum(std::move(ids)))->Unknown());
          return S_OK;
        }
      }
    });
  }

 private:
  // Loads the rules, runs the step and stores them again only if the step succeeded and set
  // changed. Count and _NewEnum leave changed false and so cause no write; a new step that edits
  // the rules must set it or its edit is lost.
  template <class F>
  static HRESULT WithRules(F step) {
    Session s = OpenSession();
    if (s.error()) return HRESULT_FROM_WIN32(s.error());
    FirewallState state;
    if (HRESULT hr = FileStatus(LoadFirewall(s.machine(), &state)); FAILED(hr)) return hr;
    bool changed = false;
    HRESULT hr = step(state, changed);
    if (SUCCEEDED(hr) && changed) hr = FileStatus(StoreFirewall(s.machine(), state));
    return hr;
  }

  static HRESULT Add(WORD flags, const DISPPARAMS& params, EXCEPINFO* excep) {
    const VARIANT* rule = Argument(params, 1, 0);
    if (rule == nullptr || (flags & DISPATCH_METHOD) == 0) return DISP_E_BADPARAMCOUNT;
    // Only this file's own rule objects can be added. The cast gives null for another class and
    // for a null pointer alike, so both end as a type mismatch.
    auto* object = rule->vt == VT_DISPATCH ? dynamic_cast<FwRuleObject*>(rule->pdispVal) : nullptr;
    if (object == nullptr) return DISP_E_TYPEMISMATCH;
    // Read before the store is opened: a bound rule reads it itself.
    FirewallRuleState added;
    if (HRESULT hr = object->Read(&added, excep); FAILED(hr)) return hr;
    if (added.name.empty()) {
      return RaiseException(excep, E_INVALIDARG, u"The parameter is incorrect.");
    }
    return WithRules([&](FirewallState& state, bool& changed) {
      // The id that came with the rule is replaced, so adding a bound rule stores a second,
      // separate rule. With next_id at 5 the rule gets 5 and 6 is stored for the next, so ids of
      // removed rules are not handed out again.
      added.id = state.next_id++;
      state.rules.push_back(added);
      changed = true;
      return S_OK;
    });
  }
};

class FwPolicy2Object final : public DispatchObject<FwPolicy2Object, IDispatch> {
 public:
  static constexpr DISPID kRules = 1;
  static std::span<const DispatchMember> Members() {
    static constexpr DispatchMember kMembers[] = {{"Rules", kRules}};
    return kMembers;
  }
  std::string ObjectName() const override { return "HNetCfg.FwPolicy2"; }

  // The DISPID is not looked at because Rules is the only member. Each get makes a new collection
  // object, which holds no rules itself, so several of them see the same stored rules.
  HRESULT InvokeMember(DISPID, WORD flags, const DISPPARAMS& params, VARIANT* result, EXCEPINFO*) {
    if ((flags & DISPATCH_PROPERTYGET) == 0 || !params.rgvarg.empty()) return DISP_E_BADPARAMCOUNT;
    SetDispatch(result, new FwRulesObject);
    return S_OK;
  }
};

}  // namespace

IUnknown* NewFwPolicy2() { return (new FwPolicy2Object)->Unknown(); }
IUnknown* NewFwRule() { return (new FwRuleObject)->Unknown(); }

}  // namespace vx::win::sim
