// Paths of data members (&State::model, &Model::metadata): what a getter or an option reads and
// writes, written as the member pointers themselves.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace vantrel::py::detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class M, class C>
C member_owner(M C::*);

template <auto... Path>
struct FirstMember;
template <auto First, auto... Rest>
struct FirstMember<First, Rest...> {
  using owner = decltype(member_owner(First));
};

// The class a path of members starts at.
template <auto... Path>
using PathOwner = typename FirstMember<Path...>::owner;

template <auto... Path>
inline constexpr bool is_member_path = sizeof...(Path) > 0 && (std::is_member_object_pointer_v<decltype(Path)> && ...);

template <class V>
struct Unwrapped {
  using type = V;
};
template <class V>
struct Unwrapped<std::optional<V>> {
  using type = V;
};

// The type of the member a path ends at, starting from an object of type C; an optional member on
// the way is looked through.
template <class C, auto... Path>
struct PathType;
template <class C, auto M>
struct PathType<C, M> {
  using type = std::remove_cvref_t<decltype(std::declval<const C&>().*M)>;
};
template <class C, auto M, auto Next, auto... Rest>
struct PathType<C, M, Next, Rest...> {
  using type = typename PathType<typename Unwrapped<typename PathType<C, M>::type>::type, Next, Rest...>::type;
};

// Calls `use` with the member the path ends at; when an absent optional lies on the way, with a
// default-constructed member instead (None for an optional member, zero or empty otherwise), which
// is what a property of an unfitted object reports.
template <auto M, auto... Rest, class C, class Use>
decltype(auto) visit_member(const C& object, Use&& use) {
  const auto& member = object.*M;
  if constexpr (sizeof...(Rest) == 0) {
    return use(member);
  } else if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
    if (!member) return use(typename PathType<C, M, Rest...>::type{});
    return visit_member<Rest...>(*member, std::forward<Use>(use));
  } else {
    return visit_member<Rest...>(member, std::forward<Use>(use));
  }
}

// The member itself, for writing (no optional on the way).
template <auto M, auto... Rest, class C>
auto& member_at(C& object) {
  if constexpr (sizeof...(Rest) == 0) {
    return object.*M;
  } else {
    return member_at<Rest...>(object.*M);
  }
}

}  // namespace vantrel::py::detail
