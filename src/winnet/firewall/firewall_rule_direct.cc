/*
 * Does the COM work on the firewall's rule collection for "ensure", "remove" and "inspect".
 * WithFirewallRulesDirect enters an apartment, reaches the collection and lends it to a callback
 * that does the actual work. Ensure and remove make their change in one such pass and inspect in a
 * second, so success rests on what is read back and not only on calls that returned well. Phase
 * names are set before the steps they stand for, so the last one tells how far a run got.
 */
#include "winnet/firewall/firewall_rule_direct.h"

#include "base/strcat.h"
#include "winnet/com/automation.h"
#include "winnet/com/com_apartment.h"
#include "winnet/com/com_errors.h"

namespace vx::winnet {
namespace {

constexpr std::string_view kEnsure = "ensure";
constexpr std::string_view kRemove = "remove";
constexpr std::string_view kInspect = "inspect";

void Phase(const PhaseSetter& set_phase, std::string_view name) {
  if (set_phase) set_phase(name);
}

// "Remove" by name; a rule that is not there is no failure.
Error RemoveByName(win::IDispatch* rules) {
  Variant name = Variant::Text(kVxDhcpRuleName);
  auto removed = CallMethod(rules, "Remove", {&name});
  if (removed.ok() || FirewallRuleItemNotFound(removed.error())) return {};
  return Wrap(removed.error(), StrCat("FwPolicy2.Rules.Remove ", kVxDhcpRuleName));
}

Variant PropertyVariant(const FirewallRuleProperty& p) {
  switch (p.kind) {
    case FirewallRuleProperty::Kind::kText:
      return Variant::Text(p.text);
    case FirewallRuleProperty::Kind::kInteger:
      return Variant::Int32(p.number);
    case FirewallRuleProperty::Kind::kBool:
      break;
  }
  // A boolean entry carries no value in the table; it stands for true, which is also what
  // FirewallPropertyMatches asks of it.
  return Variant::Bool(true);
}

}  // namespace

Error WithFirewallRulesDirect(const Context& ctx, const PhaseSetter& set_phase,
                              const std::function<Error(win::IDispatch*)>& action) {
  if (ctx.Done()) return ctx.Err();
  Phase(set_phase, "com_init");
  // Declared before the COM objects below so that it is destroyed after them: interfaces must be
  // released before their apartment is left.
  auto apartment = ComApartment::Enter("CoInitializeEx FwPolicy2");
  if (!apartment.ok()) return apartment.error();
  Phase(set_phase, "policy_create");
  auto policy = CreateObject(kFwPolicy2ProgID);
  if (!policy.ok()) return Wrap(policy.error(), "CreateObject FwPolicy2");
  Phase(set_phase, "policy_query");
  auto dispatch = QueryDispatch(policy->get());
  if (!dispatch.ok()) return Wrap(dispatch.error(), "QueryInterface FwPolicy2 IDispatch");
  Phase(set_phase, "rules");
  auto rules = GetProperty(dispatch->get(), "Rules");
  if (!rules.ok()) return Wrap(rules.error(), "FwPolicy2.Rules");
  if (rules->vt() == win::VT_EMPTY) return MakeError("FwPolicy2.Rules returned nil VARIANT");
  if (rules->vt() != win::VT_DISPATCH || rules->get().pdispVal == nullptr) {
    return MakeError(StrCat("FwPolicy2.Rules returned non-dispatch VT=", rules->vt()));
  }
  // The pointer is only lent: `rules` keeps the reference and drops it on return, so an action
  // must not hold on to it.
  if (Error err = action(rules->get().pdispVal)) return err;
  Phase(set_phase, "release");
  // A context that ended during the action fails the call even when the action succeeded, so an
  // error here does not mean that nothing was changed.
  return ctx.Err();
}

// Replaces the rule instead of editing it, so no property of the old one carries over. The new
// rule is filled in completely before "Add" puts it in the collection; a failure in between leaves
// the old rule removed and the new one not added.
Error ReplaceVXDHCPFirewallRuleDirect(const Context& ctx, const PhaseSetter& set_phase,
                                      win::IDispatch* rules) {
  Phase(set_phase, "remove");
  if (Error err = RemoveByName(rules)) return err;
  // The last look at the context until after "Add": once creation starts, the property writes run
  // through unless one of them fails.
  if (ctx.Done()) return ctx.Err();
  Phase(set_phase, "rule_create");
  auto object = CreateObject(kFwRuleProgID);
  if (!object.ok()) return Wrap(object.error(), "CreateObject FWRule");
  auto rule = QueryDispatch(object->get());
  if (!rule.ok()) return Wrap(rule.error(), "QueryInterface FWRule IDispatch");
  for (const FirewallRuleProperty& p : VxDhcpRuleProperties()) {
    Phase(set_phase, "rule_property");
    auto put = PutProperty(rule->get(), p.name, PropertyVariant(p));
    if (!put.ok()) return Wrap(put.error(), StrCat("FWRule.", p.name));
  }
  Phase(set_phase, "add");
  Variant added_rule = Variant::Dispatch(rule->get());
  auto added = CallMethod(rules, "Add", {&added_rule});
  if (!added.ok()) return Wrap(added.error(), StrCat("FwPolicy2.Rules.Add ", kVxDhcpRuleName));
  Phase(set_phase, "release");
  return ctx.Err();
}

Error RemoveVXDHCPFirewallRuleDirect(const PhaseSetter& set_phase, win::IDispatch* rules) {
  Phase(set_phase, "remove");
  return RemoveByName(rules);
}

Result<ComPropertyValue> GetBypassCOMProperty(win::IDispatch* object, std::string_view name) {
  auto value = GetProperty(object, name);
  if (!value.ok()) return Wrap(value.error(), StrCat("FWRule.", name));
  if (value->vt() == win::VT_EMPTY)
    return MakeError(StrCat("FWRule.", name, " returned nil VARIANT"));
  return ComPropertyValueOf(value->get());
}

// Goes through the table in order and stops at the first property that fails, so a rule wrong in
// both Protocol and Action is reported as "FWRule.Protocol mismatch".
Error VerifyVXDHCPFirewallRuleNative(win::IDispatch* rule) {
  for (const FirewallRuleProperty& p : VxDhcpRuleProperties()) {
    auto read = GetBypassCOMProperty(rule, p.name);
    if (!read.ok()) return read.error();
    if (!FirewallPropertyMatches(p, *read))
      return MakeError(StrCat("FWRule.", p.name, " mismatch"));
  }
  return {};
}

FirewallRuleState InspectVXDHCPFirewallRuleDirect(const Context& ctx,
                                                  const PhaseSetter& set_phase) {
  int named = 0, matching = 0;
  Error err = WithFirewallRulesDirect(ctx, set_phase, [&](win::IDispatch* rules) {
    Phase(set_phase, "enum");
    return ForEach(rules, [&](const win::VARIANT& item) -> Error {
      if (ctx.Done()) return ctx.Err();
      // An item that is no object has no name to compare, so it is passed over without failing the
      // enumeration.
      if (item.vt != win::VT_DISPATCH || item.pdispVal == nullptr) return {};
      Phase(set_phase, "verify");
      auto name = GetBypassCOMProperty(item.pdispVal, "Name");
      if (!name.ok()) return name.error();
      if (name->vt == win::VT_BSTR && name->text == kVxDhcpRuleName) {
        // Counted before the check, so a rule with the right name and a wrong property is still
        // present, just not exact.
        ++named;
        if (Error verify = VerifyVXDHCPFirewallRuleNative(item.pdispVal)) return verify;
        ++matching;
      }
      Phase(set_phase, "enum");
      return {};
    });
  });
  // Exact needs a single rule of the name that also verifies. Two correct copies give named 2 and
  // matching 2, which is present but not exact; no rule at all gives neither, and that alone is no
  // error.
  return {.present = named > 0, .exact = named == 1 && matching == 1, .error = err};
}

FirewallRuleState RunFirewallHelperActionDirect(const Context& ctx, std::string_view action,
                                                const PhaseSetter& set_phase) {
  if (action == kInspect) return InspectVXDHCPFirewallRuleDirect(ctx, set_phase);
  // Refused before any COM call, so an unknown action changes nothing.
  if (action != kEnsure && action != kRemove) {
    return {.error = MakeError("unsupported firewall helper action")};
  }
  Error err = WithFirewallRulesDirect(ctx, set_phase, [&](win::IDispatch* rules) {
    return action == kEnsure ? ReplaceVXDHCPFirewallRuleDirect(ctx, set_phase, rules)
                             : RemoveVXDHCPFirewallRuleDirect(set_phase, rules);
  });
  if (err) return {.error = err};
  FirewallRuleState found = InspectVXDHCPFirewallRuleDirect(ctx, set_phase);
  if (found.error) return found;
  // Catches what an inspection reports without an error: no rule of the name, or several that each
  // verify.
  if (action == kEnsure && !(found.present && found.exact)) {
    found.error = MakeError("installed vx-dhcp firewall rule is not exact");
  } else if (action == kRemove && found.present) {
    found.error = MakeError("vx-dhcp firewall rule still present");
  }
  return found;
}

}  // namespace vx::winnet
