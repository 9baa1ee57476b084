#pragma once
// A compiled mustache template for the small subset the page uses:
//   {{name}}             the name's text, HTML-escaped (& < > " ' become references)
//   {{#name}}…{{/name}}  a flag: the body when true; a list: the body once per item, the item's
//                        names in scope and the outer names still visible
//   {{^name}}…{{/name}}  the body when the flag is false or the list is empty
// Line handling matches kainjow's mustache 4.1, the reference the tests compare with: a line on
// which a section renders (its body is entered, or it ends) and whose output is nothing but
// spaces and tabs is removed together with its line end. So a line holding only a section's
// opening or closing tag disappears whenever that section renders; when a section is skipped,
// the line end after its closing tag is kept.
//
// Every name is declared beforehand, with its kind and scope, in a template_schema; compiling
// resolves each tag to a slot, so a render looks nothing up by name. Anything else in the source
// (an unknown or misplaced name, a section that does not close, triple braces, comments, partials,
// padding inside a tag) is a programming error: compiling throws std::logic_error naming the line.
//
// A compiled template is immutable, so one may be shared by any number of threads at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vf {

// A scope of names: the top scope, or the items of one list.
struct template_scope {
  std::uint32_t id = 0;
};

struct text_slot {
  std::uint32_t scope, index;
};
struct flag_slot {
  std::uint32_t scope, index;
};
struct list_slot {
  std::uint32_t scope, index;
  template_scope items;  // the scope of each item's names
};

class template_schema {
 public:
  template_schema();

  // Declare a name in `in` (the top scope unless given). A name may be declared once per scope;
  // an item's name hides an outer one of the same name inside the list's body.
  text_slot text(std::string_view name, template_scope in = {});
  flag_slot flag(std::string_view name, template_scope in = {});
  list_slot list(std::string_view name, template_scope in = {});

 private:
  friend class compiled_template;
  friend class template_values;
  enum class kind : std::uint8_t { text, flag, list };
  struct name_entry {
    std::string name;
    kind what;
    std::uint32_t index;  // among the scope's names of that kind
    std::uint32_t items;  // a list's item scope
  };
  struct scope_entry {
    std::vector<name_entry> names;
    std::uint32_t texts = 0, flags = 0, lists = 0;
  };
  std::uint32_t declare(std::string_view name, kind what, template_scope in,
                        std::uint32_t items = 0);
  const name_entry* find(std::string_view name, std::uint32_t scope) const;

  std::vector<scope_entry> scopes_;
};

// The values of one scope for one render. A text given to `set` is the values' own: its bytes
// are copied into storage of the render's that never moves them (blocks shared by the top scope
// and every list item, freed with the top scope's values), so nothing the caller builds for a
// render has to outlive the call, and setting a text costs no allocation of its own. `set_view`
// holds only a view, for a long text that outlives the render anyway (the log), so that it is not
// copied. Values are moved, never copied.
//
// Every slot is meant to be given a value, even when it is empty or false: unset_names() names
// those that were not, so that the code that builds a page can refuse a render whose template
// gained or renamed a slot that nothing fills. An unset text renders empty, an unset flag as
// false, an unset list as empty.
class template_values {
 public:
  // Each throws std::logic_error when the slot belongs to another scope.
  void set(text_slot slot, std::string_view text);
  // `text` must outlive the render, and the pieces of render_pieces as long as they are used.
  void set_view(text_slot slot, std::string_view text);
  // Markup that is already escaped, in parts that are written one after the other as they are;
  // each part is viewed where it lies, as with set_view, and must live as long.
  void set_markup(text_slot slot, std::vector<std::string_view> parts);
  void set(flag_slot slot, bool on);
  // Appends an item to the list and returns its values; the reference stays valid until the
  // next add to the same list unless reserve made room first. Either sets the list.
  template_values& add(list_slot slot);
  void reserve(list_slot slot, std::size_t items);

  // The names of the slots of these values and of every list item's that were given no value,
  // in the order they were declared; an item's as "list[i].name". Empty when all were set.
  std::vector<std::string> unset_names() const;

 private:
  friend class compiled_template;
  // The memory of one render's values, in blocks freed all together with the store: the bytes
  // of the texts given to `set`, and the arrays of every scope's values. Keeping one thing
  // never moves another.
  class text_store {
   public:
    std::string_view keep(std::string_view text);
    void* take(std::size_t bytes, std::size_t align);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the unused end of the last block of the usual size
    std::size_t left_ = 0;
    std::size_t next_block_ = 32 * 1024;  // room for a page's values in the first
  };
  // Gives a container its memory from the store; what it frees returns with the whole store.
  template <class T>
  struct store_allocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    text_store* store;
    explicit store_allocator(text_store* s) : store(s) {}
    template <class U>
    store_allocator(const store_allocator<U>& o) : store(o.store) {}
    T* allocate(std::size_t n) { return static_cast<T*>(store->take(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) {}
    template <class U>
    bool operator==(const store_allocator<U>& o) const {
      return store == o.store;
    }
  };
  template <class T>
  using stored = std::vector<T, store_allocator<T>>;
  // A text's state: never set, held in the store (the values' own), viewed where it lies, or
  // escaped markup viewed in parts (in markups_).
  enum class text_state : std::uint8_t { unset, owned, viewed, markup };
  template_values(const template_schema& schema, std::uint32_t scope, text_store* store);
  std::uint32_t check(std::uint32_t scope, std::uint32_t index) const;
  void add_unset_names(const std::string& prefix, std::vector<std::string>& out) const;

  const template_schema* schema_;
  std::uint32_t scope_;
  std::unique_ptr<text_store> own_store_;  // the top scope's; a list's items share it
  text_store* store_;  // where the whole render's texts and arrays are kept; outlives them
  stored<std::string_view> texts_;
  stored<text_state> text_states_;
  std::vector<std::vector<std::string_view>> markups_;  // by text slot; sized at the first
  stored<char> flags_;
  stored<char> flags_set_;
  stored<stored<template_values>> lists_;
  stored<char> lists_set_;
};

class compiled_template {
 public:
  // Compiles `source` against the names of `schema` (copied); throws std::logic_error on any
  // construct outside the subset above.
  compiled_template(std::string_view source, template_schema schema);

  // Empty values for the top scope of a render.
  template_values values() const;

  // The output for `top` (values made by this template's values()), written in one pass into
  // an output reserved to the size of the last output (any thread's render, or render_pieces
  // with `large` SIZE_MAX) and grown as needed.
  std::string render(const template_values& top) const;

  // One piece of a render's output: `size` bytes at offset `at` of the pieces' own text when
  // `outside` is null, else the `size` bytes at `outside`, inside a text given to set_view.
  struct piece {
    const char* outside;
    std::size_t at, size;
  };
  struct pieces {
    std::string own;
    std::vector<piece> list;  // the output, in order
  };
  // The same output as render(), in pieces. What the template writes and every text the values
  // own (given to `set`) are copied into `own`, so the pieces never point into the values and
  // may outlive them. A text given to `set_view` of `large` bytes or more is escaped into `own`
  // only in its blocks that hold something to escape and is otherwise referenced where it lies,
  // and a part given to `set_markup` of `large` bytes or more is referenced where it lies: the
  // pieces are good for as long as those viewed texts are. A literal of the template of
  // `literals_from` bytes or more is referenced where it lies in the template, up to its last
  // line end, and is good for as long as the template is.
  pieces render_pieces(const template_values& top, std::size_t large,
                       std::size_t literals_from = SIZE_MAX) const;

 private:
  enum class op_kind : std::uint8_t { literal, line_end, text, flag, not_flag, list, not_list };
  struct op {
    op_kind kind;
    std::uint32_t up = 0;     // text and sections: how many list scopes outward the name lives
    std::uint32_t index = 0;  // text and sections: the slot in that scope
    std::uint32_t begin = 0, size = 0;  // literal and line_end: the characters in source_
    std::uint32_t tail = 0;  // literal: characters after its last line end, or no_line_end
    std::uint32_t end = 0;   // sections: the op after the body
  };
  static constexpr std::uint32_t no_line_end = UINT32_MAX;
  struct frame;
  struct measure;
  struct write;
  template <class Sink>
  void walk(std::uint32_t from, std::uint32_t to, const frame& scope, Sink& sink) const;

  // The size of the last output of render(), for the next one to reserve: only a hint, read
  // and written by any thread at once. Copied with the template.
  struct size_hint {
    std::atomic<std::size_t> bytes{0};
    size_hint() = default;
    size_hint(const size_hint& o) : bytes(o.bytes.load(std::memory_order_relaxed)) {}
    size_hint& operator=(const size_hint& o) {
      bytes.store(o.bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };

  std::string source_;
  template_schema schema_;
  std::vector<op> ops_;
  mutable size_hint last_size_;
};

}  // namespace vf
