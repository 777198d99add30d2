// Constructor options declared once: a class whose constructor only converts, checks and stores its
// arguments gives a table of options instead of a constructor function. One row per option names the
// Python parameter and its default, the member of the native state that holds the value, and the
// checks that accept it; the same row gives the property that reads the option back
// (`Class::option`). Groups of options that several classes share (the tree options of every
// booster) are declared once on a state of their own and embedded where a class keeps that state.
//
//   const auto& arima_options() {
//     static const auto table = options<ArimaState>(
//         option<&ArimaState::p>("p", 1).require(Stage::ranges, at_most_ten, "p must be at most 10"),
//         option<&ArimaState::method>("method", "css").parse_into<&ArimaState::fit_method>(Stage::names, parse_method),
//         embed<&ArimaState::run>(run_options()));
//     return table;
//   }
//
// Construction converts every argument first (TypeError naming the parameter), then runs the checks
// stage by stage (Stage), so the first failure a class reports does not depend on parameter order.
#pragma once

#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/convert.h"
#include "frame/errors.h"
#include "frame/members.h"

namespace vantrel::py {

// When a check runs. Every check of one stage runs before any of the next; within a stage the checks
// of embedded groups run first (in embedding order), then the class's own, each in declaration order.
enum class Stage {
  early,       // checks that come before all others (a worker count of zero)
  ranges,      // numbers within their ranges
  limits,      // numbers against limits set elsewhere (a tree depth that model files can hold)
  selections,  // texts that choose what is computed (a loss, an objective) and what depends on them
  names,       // texts of the shared option groups (splitter and kernel names)
  late,        // checks that build something from several options (a graph)
};

template <class State>
struct Option {
  struct Check {
    Stage stage;
    int depth;  // 0 for the class's own options, one more per level of embedding
    std::function<void(State&)> run;
  };

  Arg arg;
  // Brings the default to the parameter's type and gives it its text; false when it cannot.
  bool (*prepare)(Arg&) = nullptr;
  // Converts the given argument (null when omitted) and stores it in the state.
  std::function<void(State&, PyObject*, const Arg&)> load;
  // The stored value as the property returns it.
  std::function<Ref(const State&)> read;
  std::vector<Check> checks;

  // A check of the whole state (throw DeferredException, or let a component error escape).
  Option&& check(Stage stage, std::function<void(State&)> run) && {
    checks.push_back(Check{stage, 0, std::move(run)});
    return std::move(*this);
  }
};

template <class State>
using Options = std::vector<Option<State>>;

namespace detail {

template <class Member, class Param>
void store_option(Member& member, Param&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Param>, Member>) {
    member = std::forward<Param>(value);
  } else if constexpr (IsOptional<std::remove_cvref_t<Param>>::value) {
    // None leaves the state's own default (an empty list, the one splitter "auto").
    if (value) member = std::move(*value);
  } else {
    member = static_cast<Member>(std::forward<Param>(value));
  }
}

}  // namespace detail

// An option stored at a member path of State; `Param` is the type the argument is converted to.
template <class State, class Param, auto... Path>
class MemberOption : public Option<State> {
 public:
  using Member = typename detail::PathType<State, Path...>::type;

  explicit MemberOption(Arg arg) {
    this->arg = std::move(arg);
    this->prepare = &detail::ParamSlot<Param>::prepare;
    this->load = [](State& state, PyObject* given, const Arg& declared) {
      Member& member = detail::member_at<Path...>(state);
      if (given == nullptr) {
        if (declared.default_value.has_value()) {
          detail::store_option(member, Param(std::any_cast<const Param&>(declared.default_value)));
        }
        return;
      }
      detail::ParamSlot<Param> slot;
      slot.load(given, declared);
      detail::store_option(member, std::move(*slot.value));
    };
    this->read = [](const State& state) { return to_python(detail::member_at<Path...>(state)); };
  }

  // ValueError `message` unless `test(value)` holds.
  template <class Test>
  MemberOption&& require(Stage stage, Test test, const char* message) && {
    this->checks.push_back({stage, 0, [test, message](State& state) {
                              if (!test(detail::member_at<Path...>(state))) throw value_error_from_literal(message);
                            }});
    return std::move(*this);
  }

  // Stores `parse(value)` at the member path Target: the engine's value of an option given by name.
  template <auto... Target, class Parse>
  MemberOption&& parse_into(Stage stage, Parse parse) && {
    this->checks.push_back({stage, 0, [parse](State& state) {
                              detail::member_at<Target...>(state) = parse(detail::member_at<Path...>(state));
                            }});
    return std::move(*this);
  }

  MemberOption&& check(Stage stage, std::function<void(State&)> run) && {
    this->checks.push_back({stage, 0, std::move(run)});
    return std::move(*this);
  }
};

namespace detail {

template <class Param, auto... Path, class... Default>
auto make_member_option(const char* name, Default&&... value) {
  using State = PathOwner<Path...>;
  if constexpr (sizeof...(Default) == 1) {
    return MemberOption<State, Param, Path...>(((arg(name) = std::forward<Default>(value)), ...));
  } else {
    return MemberOption<State, Param, Path...>(arg(name));
  }
}

template <class Member, class... Default>
using DeducedParam =
    std::conditional_t<(std::is_same_v<std::decay_t<Default>, NoneDefault> || ...) && !IsOptional<Member>::value,
                       std::optional<Member>, Member>;

}  // namespace detail

// An option at a member path: option<&State::n_estimators>("n_estimators", 100). The argument is
// converted to the member's type; a None default takes an optional argument, and None (given or
// omitted) leaves the member as the state's default has it. Without a default the option is required.
template <auto... Path, class... Default>
  requires(detail::is_member_path<Path...> && sizeof...(Default) <= 1)
auto option(const char* name, Default&&... value) {
  using Member = typename detail::PathType<detail::PathOwner<Path...>, Path...>::type;
  return detail::make_member_option<detail::DeducedParam<Member, Default...>, Path...>(name,
                                                                                       std::forward<Default>(value)...);
}

// The same with the argument converted to `Param` first (a Flag for a bool member).
template <class Param, auto... Path, class... Default>
  requires(detail::is_member_path<Path...> && sizeof...(Default) <= 1)
auto option(const char* name, Default&&... value) {
  return detail::make_member_option<Param, Path...>(name, std::forward<Default>(value)...);
}

// A group of options declared on the state Sub, embedded in a state that keeps a Sub at `Member`.
template <auto Member, class Sub>
Options<detail::PathOwner<Member>> embed(const Options<Sub>& group) {
  using State = detail::PathOwner<Member>;
  Options<State> embedded;
  embedded.reserve(group.size());
  for (const Option<Sub>& inner : group) {
    Option<State>& outer = embedded.emplace_back();
    outer.arg = inner.arg;
    outer.prepare = inner.prepare;
    outer.load = [load = inner.load](State& state, PyObject* given, const Arg& declared) {
      load(state.*Member, given, declared);
    };
    outer.read = [read = inner.read](const State& state) { return read(state.*Member); };
    for (const auto& check : inner.checks) {
      outer.checks.push_back({check.stage, check.depth + 1, [run = check.run](State& state) { run(state.*Member); }});
    }
  }
  return embedded;
}

namespace detail {

template <class State>
void append_options(Options<State>& all, const Option<State>& one) {
  all.push_back(one);
}
template <class State>
void append_options(Options<State>& all, const Options<State>& group) {
  all.insert(all.end(), group.begin(), group.end());
}

}  // namespace detail

// The table of a class: options and embedded groups, in the order of the Python parameters.
template <class State, class... Items>
Options<State> options(Items&&... items) {
  Options<State> all;
  (detail::append_options<State>(all, std::forward<Items>(items)), ...);
  return all;
}

namespace detail {

// A new state from converted arguments (`given[i]` for option i, null when omitted): every
// conversion first, then the checks in stage order.
template <class State>
State construct_from_options(const Options<State>& table, const Signature& signature, PyObject** given) {
  State state{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i].load(state, given[i], signature.params[i]);
  struct Pending {
    Stage stage;
    int depth;
    std::size_t order;
    const std::function<void(State&)>* run;
  };
  std::vector<Pending> pending;
  for (const Option<State>& option : table) {
    for (const auto& check : option.checks) pending.push_back({check.stage, check.depth, pending.size(), &check.run});
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return std::tuple(a.stage, -a.depth, a.order) < std::tuple(b.stage, -b.depth, b.order);
  });
  for (const Pending& check : pending) (*check.run)(state);
  return state;
}

}  // namespace detail

}  // namespace vantrel::py
