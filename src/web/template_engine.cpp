#include "web/template_engine.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "web/markup_chars.hpp"

namespace vf {

namespace {

bool is_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The length of the line end starting at `at` ("\r\n", "\n" or "\r"), or 0 if there is none.
std::size_t line_end_at(std::string_view s, std::size_t at) {
  if (s[at] == '\n') return 1;
  if (s[at] == '\r') return at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
  return 0;
}

}  // namespace

// ---- template_schema

template_schema::template_schema() : scopes_(1) {}

const template_schema::name_entry* template_schema::find(std::string_view name,
                                                         std::uint32_t scope) const {
  for (const name_entry& e : scopes_[scope].names)
    if (e.name == name) return &e;
  return nullptr;
}

std::uint32_t template_schema::declare(std::string_view name, kind what, template_scope in,
                                       std::uint32_t items) {
  if (in.id >= scopes_.size()) throw std::logic_error("template schema: no such scope");
  if (!is_name(name))
    throw std::logic_error("template schema: \"" + std::string(name) +
                           "\" is not a name (letters, digits and _ only)");
  if (find(name, in.id))
    throw std::logic_error("template schema: \"" + std::string(name) +
                           "\" is declared twice in one scope");
  scope_entry& s = scopes_[in.id];
  std::uint32_t& count = what == kind::text ? s.texts : what == kind::flag ? s.flags : s.lists;
  s.names.push_back({std::string(name), what, count, items});
  return count++;
}

text_slot template_schema::text(std::string_view name, template_scope in) {
  return {in.id, declare(name, kind::text, in)};
}

flag_slot template_schema::flag(std::string_view name, template_scope in) {
  return {in.id, declare(name, kind::flag, in)};
}

list_slot template_schema::list(std::string_view name, template_scope in) {
  const auto items = static_cast<std::uint32_t>(scopes_.size());
  const list_slot slot{in.id, declare(name, kind::list, in, items), {items}};
  scopes_.emplace_back();
  return slot;
}

// ---- template_values

template_values::template_values(const template_schema& schema, std::uint32_t scope,
                                 text_store* store)
    : schema_(&schema),
      scope_(scope),
      own_store_(store ? nullptr : std::make_unique<text_store>()),
      store_(store ? store : own_store_.get()),
      texts_(schema.scopes_[scope].texts, store_allocator<std::string_view>(store_)),
      text_states_(schema.scopes_[scope].texts, text_state::unset,
                   store_allocator<text_state>(store_)),
      flags_(schema.scopes_[scope].flags, store_allocator<char>(store_)),
      flags_set_(schema.scopes_[scope].flags, store_allocator<char>(store_)),
      lists_(store_allocator<stored<template_values>>(store_)),
      lists_set_(schema.scopes_[scope].lists, store_allocator<char>(store_)) {
  lists_.reserve(schema.scopes_[scope].lists);
  for (std::uint32_t i = 0; i < schema.scopes_[scope].lists; ++i)
    lists_.emplace_back(store_allocator<template_values>(store_));
}

std::uint32_t template_values::check(std::uint32_t scope, std::uint32_t index) const {
  if (scope != scope_) throw std::logic_error("template values: a slot of another scope");
  return index;
}

void* template_values::text_store::take(std::size_t bytes, std::size_t align) {
  if (bytes == 0) return free_;
  // Something longer than a quarter of the usual block has a block of its own, so the rest of
  // the current one is not wasted. `align` is a power of 2.
  const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(free_)) & (align - 1);
  if (bytes + pad > left_ && bytes > next_block_ / 4)
    return blocks_.emplace_back(std::unique_ptr<char[]>(new char[bytes])).get();
  if (bytes + pad > left_) {
    free_ = blocks_.emplace_back(std::unique_ptr<char[]>(new char[next_block_])).get();
    left_ = next_block_;
    next_block_ = std::min<std::size_t>(next_block_ * 2, 256 * 1024);
  } else {
    free_ += pad;
    left_ -= pad;
  }
  char* const at = free_;
  free_ += bytes;
  left_ -= bytes;
  return at;
}

std::string_view template_values::text_store::keep(std::string_view text) {
  if (text.empty()) return {};
  char* const at = static_cast<char*>(take(text.size(), 1));
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

void template_values::set(text_slot slot, std::string_view text) {
  const std::uint32_t i = check(slot.scope, slot.index);
  texts_.at(i) = store_->keep(text);
  text_states_[i] = text_state::owned;
}

void template_values::set_view(text_slot slot, std::string_view text) {
  const std::uint32_t i = check(slot.scope, slot.index);
  texts_.at(i) = text;
  text_states_[i] = text_state::viewed;
}

void template_values::set_markup(text_slot slot, std::vector<std::string_view> parts) {
  const std::uint32_t i = check(slot.scope, slot.index);
  if (markups_.empty()) markups_.resize(texts_.size());
  markups_.at(i) = std::move(parts);
  texts_[i] = {};
  text_states_[i] = text_state::markup;
}

void template_values::set(flag_slot slot, bool on) {
  const std::uint32_t i = check(slot.scope, slot.index);
  flags_.at(i) = on;
  flags_set_[i] = 1;
}

template_values& template_values::add(list_slot slot) {
  const std::uint32_t i = check(slot.scope, slot.index);
  auto& items = lists_.at(i);
  lists_set_[i] = 1;
  items.push_back(template_values(*schema_, slot.items.id, store_));
  return items.back();
}

void template_values::reserve(list_slot slot, std::size_t items) {
  const std::uint32_t i = check(slot.scope, slot.index);
  lists_.at(i).reserve(items);
  lists_set_[i] = 1;
}

void template_values::add_unset_names(const std::string& prefix,
                                      std::vector<std::string>& out) const {
  using kind = template_schema::kind;
  for (const template_schema::name_entry& e : schema_->scopes_[scope_].names) {
    const bool set = e.what == kind::text   ? text_states_[e.index] != text_state::unset
                     : e.what == kind::flag ? flags_set_[e.index] != 0
                                            : lists_set_[e.index] != 0;
    if (!set) out.push_back(prefix + e.name);
    if (e.what != kind::list) continue;
    const stored<template_values>& items = lists_[e.index];
    for (std::size_t i = 0; i < items.size(); ++i)
      items[i].add_unset_names(prefix + e.name + "[" + std::to_string(i) + "].", out);
  }
}

std::vector<std::string> template_values::unset_names() const {
  std::vector<std::string> out;
  add_unset_names("", out);
  return out;
}

// ---- compiled_template

namespace {

std::size_t line_of(std::string_view src, std::size_t at) {
  return 1 + static_cast<std::size_t>(
                 std::count(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

[[noreturn]] void fail(std::string_view src, std::size_t at, const std::string& what) {
  throw std::logic_error("template line " + std::to_string(line_of(src, at)) + ": " + what);
}

}  // namespace

compiled_template::compiled_template(std::string_view source, template_schema schema)
    : source_(source), schema_(std::move(schema)) {
  if (source_.size() >= no_line_end) throw std::logic_error("template: source too long");
  const std::string_view src = source_;
  using kind = template_schema::kind;

  struct open_section {
    char sigil;  // '#' or '^'
    std::string_view name;
    std::size_t at;     // where its tag starts
    std::size_t op;     // its op, whose end is filled in when it closes
    bool enters_items;  // a list's body: the items' names come into view
    std::string tag() const { return "{{" + std::string(1, sigil) + std::string(name) + "}}"; }
  };
  std::vector<open_section> open;
  std::vector<std::uint32_t> scopes{0};  // the scopes in view, innermost last
  bool section_on_line = false;          // the current line holds a section tag

  const auto add_literal = [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    op o{op_kind::literal};
    o.begin = static_cast<std::uint32_t>(from);
    o.size = static_cast<std::uint32_t>(to - from);
    o.tail = no_line_end;
    for (std::size_t i = to; i > from; --i)
      if (src[i - 1] == '\n' || src[i - 1] == '\r') {
        o.tail = static_cast<std::uint32_t>(to - i);
        break;
      }
    ops_.push_back(o);
  };
  // Text between tags: literals, cut at the line ends of lines that hold a section tag. Those
  // line ends become ops of their own, where a render decides whether the line stays; no other
  // line can be removed.
  const auto add_text = [&](std::size_t from, std::size_t to) {
    std::size_t chunk = from;
    for (std::size_t i = from; i < to;) {
      const std::size_t n = line_end_at(src, i);
      if (n == 0) {
        ++i;
        continue;
      }
      if (section_on_line) {
        add_literal(chunk, i);
        op o{op_kind::line_end};
        o.begin = static_cast<std::uint32_t>(i);
        o.size = static_cast<std::uint32_t>(n);
        ops_.push_back(o);
        chunk = i + n;
      }
      section_on_line = false;
      i += n;
    }
    add_literal(chunk, to);
  };

  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = src.find("{{", pos);
    add_text(pos, at == std::string_view::npos ? src.size() : at);
    if (at == std::string_view::npos) break;
    if (at + 2 < src.size() && src[at + 2] == '{')
      fail(src, at, "triple braces are not supported; {{name}} inserts a text, escaped");
    const std::size_t close = src.find("}}", at + 2);
    if (close == std::string_view::npos) fail(src, at, "a tag opened here is not closed with }}");
    const std::string_view inside = src.substr(at + 2, close - at - 2);
    pos = close + 2;

    const char sigil = inside.empty() ? '\0' : inside[0];
    const bool is_section = sigil == '#' || sigil == '^' || sigil == '/';
    const std::string_view name = is_section ? inside.substr(1) : inside;
    if (!is_name(name))
      fail(src, at,
           "unsupported tag {{" + std::string(inside.substr(0, 40)) +
               "}}; only {{name}}, {{#name}}, {{^name}} and {{/name}} are, with names of letters, "
               "digits and _");

    if (sigil == '/') {
      if (open.empty()) fail(src, at, "{{/" + std::string(name) + "}} closes no open section");
      const open_section& s = open.back();
      if (s.name != name)
        fail(src, at,
             "{{/" + std::string(name) + "}} does not close " + s.tag() + ", opened on line " +
                 std::to_string(line_of(src, s.at)));
      ops_[s.op].end = static_cast<std::uint32_t>(ops_.size());
      if (s.enters_items) scopes.pop_back();
      open.pop_back();
      section_on_line = true;
      continue;
    }

    // The innermost scope in view that declares the name.
    const template_schema::name_entry* entry = nullptr;
    std::uint32_t up = 0;
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s, ++up)
      if ((entry = schema_.find(name, *s))) break;
    if (!entry) fail(src, at, "unknown name \"" + std::string(name) + "\" (none declared in view)");

    op o{op_kind::text};
    o.up = up;
    o.index = entry->index;
    if (!is_section) {
      if (entry->what != kind::text)
        fail(src, at,
             "{{" + std::string(name) + "}} inserts a " +
                 (entry->what == kind::flag ? "flag" : "list") + "; only texts can be inserted");
      ops_.push_back(o);
      continue;
    }
    if (entry->what == kind::text)
      fail(src, at,
           "{{" + std::string(inside) +
               "}} opens a section on a text; sections take a flag or a list");
    const bool inverted = sigil == '^';
    if (entry->what == kind::flag)
      o.kind = inverted ? op_kind::not_flag : op_kind::flag;
    else
      o.kind = inverted ? op_kind::not_list : op_kind::list;
    const bool enters_items = o.kind == op_kind::list;
    open.push_back({sigil, name, at, ops_.size(), enters_items});
    if (enters_items) scopes.push_back(entry->items);
    ops_.push_back(o);
    section_on_line = true;
  }
  if (!open.empty()) fail(src, open.back().at, open.back().tag() + " is not closed");
  if (section_on_line) {  // the last line holds a section tag and has no line end
    op o{op_kind::line_end};
    o.begin = static_cast<std::uint32_t>(src.size());
    ops_.push_back(o);
  }
}

template_values compiled_template::values() const { return template_values(schema_, 0, nullptr); }

// The values in view: the innermost scope's, then each outer one's.
struct compiled_template::frame {
  const template_values* values;
  const frame* outer;

  const template_values& at(std::uint32_t up) const {
    const frame* f = this;
    while (up--) f = f->outer;
    return *f->values;
  }
};

// Counts the most a render in pieces can write: every line end as if kept. Viewed texts of
// `large` bytes or more are left out (it writes at most a little of them itself).
struct compiled_template::measure {
  std::size_t large = SIZE_MAX;
  std::size_t literals_from = SIZE_MAX;
  std::size_t size = 0;
  void literal(std::string_view s, std::uint32_t tail) {
    size += s.size() < literals_from ? s.size() : tail == no_line_end ? 0 : tail;
  }
  void line_end(std::string_view s) { size += s.size(); }
  void text(std::string_view s, bool viewed) {
    if (!viewed || s.size() < large) size += escaped_size(s);
  }
  void markup(const std::vector<std::string_view>& parts) {
    for (std::string_view p : parts)
      if (p.size() < large) size += p.size();
  }
  void section() {}
};

// Writes the output, removing a line that a section rendered or ended on when nothing but
// spaces and tabs was written on it. With `outside` given, a viewed text of `large` bytes or
// more is not copied where it needs no escaping: its plain blocks are recorded as views into it, each
// at the place in `out` where it belongs.
struct compiled_template::write {
  struct insertion {
    std::size_t at;  // where in `out` it stands
    const char* data;
    std::size_t size;
  };
  static constexpr std::size_t block = 64 * 1024;

  std::string& out;
  std::vector<insertion>* outside = nullptr;
  std::size_t large = SIZE_MAX;
  std::size_t literals_from = SIZE_MAX;
  std::size_t line_start = 0;    // where the current line's output begins
  bool section_on_line = false;  // a section rendered or ended on the current line
  bool outside_on_line = false;  // a view with more than spaces and tabs is on the current line

  void literal(std::string_view s, std::uint32_t tail) {
    if (outside == nullptr || s.size() < literals_from ||
        (tail == no_line_end && s.find_first_not_of(" \t") == s.npos)) {
      // Written out when it is spaces and tabs only, so the line's test below sees it.
      out.append(s);
    } else if (tail == no_line_end) {
      outside->push_back({out.size(), s.data(), s.size()});
      outside_on_line = true;
    } else {
      // Referenced up to its last line end; what follows it starts the line, in `out`, so the
      // line's test sees it.
      outside->push_back({out.size(), s.data(), s.size() - tail});
      out.append(s.substr(s.size() - tail));
    }
    if (tail != no_line_end) {
      line_start = out.size() - tail;
      section_on_line = outside_on_line = false;
    }
  }
  void line_end(std::string_view s) {
    if (section_on_line && !outside_on_line &&
        out.find_first_not_of(" \t", line_start) == std::string::npos)
      out.resize(line_start);
    else
      out.append(s);
    line_start = out.size();
    section_on_line = outside_on_line = false;
  }
  void text(std::string_view s, bool viewed) {
    // A text of nothing but spaces and tabs is written out, so the line's test above sees it.
    // A text the values own is always copied: the values may be gone before the pieces are.
    if (outside == nullptr || !viewed || s.size() < large ||
        s.find_first_not_of(" \t") == s.npos) {
      append_escaped(out, s);
      return;
    }
    outside_on_line = true;
    for (std::size_t at = 0; at < s.size(); at += block) {
      const std::string_view part = s.substr(at, block);
      if (next_markup(part.data(), part.data() + part.size()) != part.data() + part.size()) {
        append_escaped(out, part);
      } else if (!outside->empty() && outside->back().at == out.size() &&
                 outside->back().data + outside->back().size == part.data()) {
        outside->back().size += part.size();
      } else {
        outside->push_back({out.size(), part.data(), part.size()});
      }
    }
  }
  void markup(const std::vector<std::string_view>& parts) {
    // Markup of nothing but spaces and tabs is written out, so the line's test above sees it.
    const bool blank = std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
      return p.find_first_not_of(" \t") == p.npos;
    });
    for (std::string_view p : parts) {
      if (outside == nullptr || p.size() < large || blank) {
        out.append(p);
        continue;
      }
      outside_on_line = true;
      outside->push_back({out.size(), p.data(), p.size()});
    }
  }
  void section() { section_on_line = true; }
};

template <class Sink>
void compiled_template::walk(std::uint32_t from, std::uint32_t to, const frame& scope,
                             Sink& sink) const {
  const char* const src = source_.data();
  for (std::uint32_t i = from; i < to;) {
    const op& o = ops_[i];
    switch (o.kind) {
      case op_kind::literal:
        sink.literal(std::string_view(src + o.begin, o.size), o.tail);
        ++i;
        continue;
      case op_kind::line_end:
        sink.line_end(std::string_view(src + o.begin, o.size));
        ++i;
        continue;
      case op_kind::text: {
        const template_values& values = scope.at(o.up);
        const template_values::text_state state = values.text_states_[o.index];
        if (state == template_values::text_state::markup)
          sink.markup(values.markups_[o.index]);
        else
          sink.text(values.texts_[o.index], state == template_values::text_state::viewed);
        ++i;
        continue;
      }
      case op_kind::flag:
      case op_kind::not_flag:
        if ((scope.at(o.up).flags_[o.index] != 0) == (o.kind == op_kind::flag)) {
          sink.section();
          walk(i + 1, o.end, scope, sink);
          sink.section();
        }
        break;
      case op_kind::list:
        for (const template_values& item : scope.at(o.up).lists_[o.index]) {
          sink.section();
          walk(i + 1, o.end, frame{&item, &scope}, sink);
          sink.section();
        }
        break;
      case op_kind::not_list:
        if (scope.at(o.up).lists_[o.index].empty()) {
          sink.section();
          walk(i + 1, o.end, scope, sink);
          sink.section();
        }
        break;
    }
    i = o.end;
  }
}

std::string compiled_template::render(const template_values& top) const {
  if (top.schema_ != &schema_ || top.scope_ != 0)
    throw std::logic_error("template render: values made by another template");
  const frame root{&top, nullptr};
  std::string out;
  out.reserve(last_size_.bytes.load(std::memory_order_relaxed));
  write w{out};
  walk(0, static_cast<std::uint32_t>(ops_.size()), root, w);
  last_size_.bytes.store(out.size(), std::memory_order_relaxed);
  return out;
}

compiled_template::pieces compiled_template::render_pieces(const template_values& top,
                                                           std::size_t large,
                                                           std::size_t literals_from) const {
  if (top.schema_ != &schema_ || top.scope_ != 0)
    throw std::logic_error("template render: values made by another template");
  const frame root{&top, nullptr};
  const auto count = static_cast<std::uint32_t>(ops_.size());
  pieces result;
  // With no viewed text left out, the last output's size is enough for this one's own text, as
  // for render(); otherwise what is left out can be most of it, and the own text is counted.
  if (large == SIZE_MAX) {
    result.own.reserve(last_size_.bytes.load(std::memory_order_relaxed));
  } else {
    measure m{large, literals_from};
    walk(0, count, root, m);
    result.own.reserve(m.size);
  }
  std::vector<write::insertion> outside;
  write w{result.own, &outside, large, literals_from};
  walk(0, count, root, w);
  if (large == SIZE_MAX) {
    std::size_t size = result.own.size();
    for (const write::insertion& i : outside) size += i.size;
    last_size_.bytes.store(size, std::memory_order_relaxed);
  }

  std::size_t done = 0;
  for (const write::insertion& i : outside) {
    if (i.at > done) result.list.push_back({nullptr, done, i.at - done});
    result.list.push_back({i.data, 0, i.size});
    done = i.at;
  }
  if (result.own.size() > done) result.list.push_back({nullptr, done, result.own.size() - done});
  return result;
}

}  // namespace vf
