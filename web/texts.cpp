/*
 * Fills the slots of a table text in one pass from left to right; only the pattern is searched, so
 * a value that itself holds "{}" appears as written.
 */
#include "web/texts.h"

namespace vorka::web {

std::string textWith(Text id, std::initializer_list<std::string_view> values) {
  constexpr std::string_view kSlot = "{}";
  const std::string_view pattern = text(id);
  std::string out;
  auto value = values.begin();
  std::size_t from = 0;
  for (std::size_t slot = pattern.find(kSlot); slot != std::string_view::npos;
       slot = pattern.find(kSlot, from)) {
    out.append(pattern.substr(from, slot - from));
    if (value != values.end()) out.append(*value++);
    from = slot + kSlot.size();
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace vorka::web
