#include "web/template_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

#include "app/route_table.hpp"
#include "app/shipped_settings.hpp"
#include "support/html_text.hpp"
#include "web/page.hpp"
#include "web/page_template.hpp"

// kainjow's mustache, the reference these renders are checked against, where it is installed
// (the build defines VF_HAVE_KAINJOW then; Homebrew has no formula for it).
#if VF_HAVE_KAINJOW
#include <kainjow/mustache.hpp>

#include "support/kainjow_page.hpp"
#endif

namespace vf {
namespace {

using testing::HasSubstr;

// ---- Data for a test render, turned into both our values and kainjow's data.

struct entry;
using scope = std::vector<entry>;
struct entry {
  entry(std::string n, const char* text) : name(std::move(n)), value(std::string(text)) {}
  entry(std::string n, bool flag) : name(std::move(n)), value(flag) {}
  entry(std::string n, std::vector<scope> items) : name(std::move(n)), value(std::move(items)) {}
  std::string name;
  std::variant<std::string, bool, std::vector<scope>> value;
};

#if VF_HAVE_KAINJOW
namespace mu = kainjow::mustache;

mu::data to_kainjow(const scope& s) {
  mu::data d;
  for (const entry& e : s) {
    if (const auto* text = std::get_if<std::string>(&e.value)) {
      d.set(e.name, *text);
    } else if (const bool* flag = std::get_if<bool>(&e.value)) {
      d.set(e.name, *flag ? mu::data::type::bool_true : mu::data::type::bool_false);
    } else {
      mu::data list{mu::data::type::list};
      for (const scope& item : std::get<std::vector<scope>>(e.value))
        list.push_back(to_kainjow(item));
      d.set(e.name, std::move(list));
    }
  }
  return d;
}

std::string render_kainjow(const std::string& source, const scope& data) {
  mu::mustache tpl{source};
  std::string out = tpl.render(to_kainjow(data));
  if (!tpl.is_valid()) throw std::runtime_error("kainjow: " + tpl.error_message());
  return out;
}
#endif

// Declares every name of `data` (a list's item names: those of any of its items) and fills the
// values from it.
class our_render {
 public:
  our_render(std::string_view source, const scope& data) {
    declare(data, {});
    tpl_.emplace(source, schema_);
    template_values top = tpl_->values();
    fill(top, data, {});
    output_ = tpl_->render(top);
    // In pieces, with every text that is more than spaces and tabs referenced where it lies
    // (the texts are viewed: `data` outlives the pieces).
    const compiled_template::pieces p = tpl_->render_pieces(top, 1);
    for (const compiled_template::piece& at : p.list)
      pieces_output_.append(at.outside != nullptr ? at.outside : p.own.data() + at.at, at.size);
    // And with every literal of the template referenced where it lies as well.
    const compiled_template::pieces q = tpl_->render_pieces(top, 1, 1);
    for (const compiled_template::piece& at : q.list)
      literal_pieces_output_.append(at.outside != nullptr ? at.outside : q.own.data() + at.at,
                                    at.size);
  }
  const std::string& output() const { return output_; }
  const std::string& pieces_output() const { return pieces_output_; }
  const std::string& literal_pieces_output() const { return literal_pieces_output_; }

 private:
  using slot = std::variant<text_slot, flag_slot, list_slot>;

  void declare(const scope& s, template_scope in) {
    for (const entry& e : s) {
      auto [at, fresh] = slots_.try_emplace({in.id, e.name}, text_slot{});
      if (std::holds_alternative<std::string>(e.value)) {
        if (fresh) at->second = schema_.text(e.name, in);
      } else if (std::holds_alternative<bool>(e.value)) {
        if (fresh) at->second = schema_.flag(e.name, in);
      } else {
        if (fresh) at->second = schema_.list(e.name, in);
        const template_scope items = std::get<list_slot>(at->second).items;
        for (const scope& item : std::get<std::vector<scope>>(e.value)) declare(item, items);
      }
    }
  }

  void fill(template_values& v, const scope& s, template_scope in) const {
    for (const entry& e : s) {
      const slot& at = slots_.at({in.id, e.name});
      if (const auto* text = std::get_if<std::string>(&e.value)) {
        v.set_view(std::get<text_slot>(at), *text);
      } else if (const bool* flag = std::get_if<bool>(&e.value)) {
        v.set(std::get<flag_slot>(at), *flag);
      } else {
        const list_slot list = std::get<list_slot>(at);
        for (const scope& item : std::get<std::vector<scope>>(e.value))
          fill(v.add(list), item, list.items);
      }
    }
  }

  template_schema schema_;
  std::map<std::pair<std::uint32_t, std::string>, slot> slots_;
  std::optional<compiled_template> tpl_;
  std::string output_;
  std::string pieces_output_;
  std::string literal_pieces_output_;
};

std::vector<scope> rows(std::initializer_list<const char*> xs) {
  std::vector<scope> out;
  for (const char* x : xs) out.push_back({{"x", x}});
  return out;
}

// ---- Rendering: each expected output is also what kainjow gives for the same data.

struct render_case {
  const char* what;
  std::string source;
  scope data;
  std::string expected;
};

const std::vector<render_case>& render_cases() {
  static const std::vector<render_case> cases = {
      {"a text is escaped; other characters pass as they are",
       "<p title=\"{{v}}\">{{v}}</p>",
       {{"v", "& < > \" ' Песня"}},
       "<p title=\"&amp; &lt; &gt; &quot; &apos; Песня\">&amp; &lt; &gt; &quot; &apos; Песня</p>"},
      {"an unset text is empty", "[{{v}}]", {{"v", ""}}, "[]"},
      {"braces outside a tag are literal", "a } b }} c { d", {}, "a } b }} c { d"},
      {"a flag section renders only when true",
       "a{{#on}}[on]{{/on}}{{#off}}[off]{{/off}}b",
       {{"on", true}, {"off", false}},
       "a[on]b"},
      {"an inverted flag renders only when false",
       "a{{^on}}[on]{{/on}}{{^off}}[off]{{/off}}b",
       {{"on", true}, {"off", false}},
       "a[off]b"},
      {"a list renders once per item, in order",
       "{{#l}}<{{x}}>{{/l}}",
       {{"l", rows({"1", "2", "3"})}},
       "<1><2><3>"},
      {"an item sees the outer names",
       "{{#l}}{{x}}@{{where}};{{/l}}",
       {{"where", "here"}, {"l", rows({"1", "2"})}},
       "1@here;2@here;"},
      {"an item's name hides an outer one only inside the list",
       "{{#l}}{{x}}{{/l}}|{{x}}",
       {{"x", "outer"}, {"l", rows({"1", "2"})}},
       "12|outer"},
      {"an empty list renders nothing and its inverted section once",
       "{{#l}}item{{/l}}{{^l}}none{{/l}}",
       {{"l", std::vector<scope>{}}},
       "none"},
      {"a list with items skips its inverted section",
       "{{#l}}{{x}}{{/l}}{{^l}}none{{/l}}",
       {{"l", rows({"1"})}},
       "1"},
      {"a flag inside a list is the item's",
       "{{#l}}{{#hot}}!{{/hot}}{{x}} {{/l}}",
       {{"l", std::vector<scope>{{{"x", "a"}, {"hot", true}}, {{"x", "b"}, {"hot", false}}}}},
       "!a b "},
      {"a nested list sees its own item, the outer item and the top scope",
       "{{#groups}}{{g}}:{{#members}}{{m}}/{{g}}/{{top}} {{/members}};{{/groups}}",
       {{"top", "T"},
        {"groups",
         std::vector<scope>{
             {{"g", "A"}, {"members", std::vector<scope>{{{"m", "1"}}, {{"m", "2"}}}}},
             {{"g", "B"}, {"members", std::vector<scope>{{{"m", "3"}}}}}}}},
       "A:1/A/T 2/A/T ;B:3/B/T ;"},
      {"a line holding only a rendered section's tag is removed",
       "a\n{{#on}}\nin\n{{/on}}\nb\n",
       {{"on", true}},
       "a\nin\nb\n"},
      {"so is one with white space around the tag",
       "a\n  {{#on}}\t\nin\n  {{/on}}  \nb",
       {{"on", true}},
       "a\nin\nb"},
      {"list tag lines go, for every item",
       "<ul>\n{{#l}}\n  <li>{{x}}</li>\n{{/l}}\n</ul>\n",
       {{"l", rows({"1", "2"})}},
       "<ul>\n  <li>1</li>\n  <li>2</li>\n</ul>\n"},
      {"a rendered inverted section's tag lines go",
       "a\n{{^off}}\nyes\n{{/off}}\nb\n",
       {{"off", false}},
       "a\nyes\nb\n"},
      {"a skipped section leaves the line end after its closing tag",
       "a\n{{#off}}\nno\n{{/off}}\nb\n",
       {{"off", false}},
       "a\n\nb\n"},
      {"with the white space around its tags",
       "a\n  {{#off}}\nno\n  {{/off}} \nb\n",
       {{"off", false}},
       "a\n   \nb\n"},
      {"a skipped inverted section, likewise",
       "a\n{{^on}}\nno\n{{/on}}\nb\n",
       {{"on", true}},
       "a\n\nb\n"},
      {"an empty list likewise",
       "a\n{{#l}}\nitem\n{{/l}}\nb\n",
       {{"l", std::vector<scope>{}}},
       "a\n\nb\n"},
      {"a tag line with other text stays",
       "a {{#on}}\nx\n{{/on}} b\n",
       {{"on", true}},
       "a \nx\n b\n"},
      {"a line holding only a text tag stays", "a\n{{v}}\nb", {{"v", ""}}, "a\n\nb"},
      {"a line where a section rendered only white space goes",
       "a\n{{#on}}{{v}}{{/on}}\nb",
       {{"on", true}, {"v", " \t"}},
       "a\nb"},
      {"a line end inside a text is not a template line end",
       "a\n{{#on}}{{v}}{{/on}}\nb",
       {{"on", true}, {"v", "\n"}},
       "a\n\n\nb"},
      {"CRLF line ends", "a\r\n{{#on}}\r\nin\r\n{{/on}}\r\nb", {{"on", true}}, "a\r\nin\r\nb"},
      {"the last line, without a line end", "a\n{{#on}}\nin\n{{/on}}", {{"on", true}}, "a\nin\n"},
      {"tag lines of nested sections",
       "<p>\n{{#on}}\n{{#off}}\nno\n{{/off}}\n{{^off}}\nyes\n{{/off}}\n{{/on}}\n</p>",
       {{"on", true}, {"off", false}},
       "<p>\n\nyes\n</p>"},
  };
  return cases;
}

TEST(CompiledTemplate, RendersLikeKainjow) {
  for (const render_case& c : render_cases()) {
    SCOPED_TRACE(c.what);
    const our_render ours(c.source, c.data);
    EXPECT_EQ(ours.output(), c.expected);
    EXPECT_EQ(ours.pieces_output(), c.expected) << "rendered in pieces";
    EXPECT_EQ(ours.literal_pieces_output(), c.expected) << "rendered in pieces, literals too";
#if VF_HAVE_KAINJOW
    EXPECT_EQ(render_kainjow(c.source, c.data), c.expected) << "the reference disagrees";
#endif
  }
}

// A long text in pieces: its plain blocks are referenced, not copied, and the blocks that hold
// markup (at a block's edge too) are escaped; the output is render()'s, byte for byte.
TEST(CompiledTemplate, RendersALongTextInPiecesWithoutCopyingItsPlainBlocks) {
  std::string log(300 * 1024, 'x');
  for (std::size_t at : {std::size_t{0}, std::size_t{65535}, std::size_t{65536},
                         std::size_t{200000}, log.size() - 1})
    log[at] = "<&>\"'"[at % 5];
  const std::string source = "<pre>\n{{#on}}\n{{log}}\n{{/on}}\n</pre>{{short}}";
  template_schema schema;
  const text_slot log_slot = schema.text("log");
  const text_slot short_slot = schema.text("short");
  const flag_slot on = schema.flag("on");
  const compiled_template tpl(source, schema);
  template_values v = tpl.values();
  v.set_view(log_slot, log);  // viewed where it lies, as the page does with its log
  v.set(short_slot, "a<b");
  v.set(on, true);

  const compiled_template::pieces p = tpl.render_pieces(v, 1024);
  std::string joined;
  std::size_t referenced = 0;
  for (const compiled_template::piece& at : p.list) {
    if (at.outside != nullptr) {
      EXPECT_GE(at.outside, log.data());
      EXPECT_LE(at.outside + at.size, log.data() + log.size());
      referenced += at.size;
    }
    joined.append(at.outside != nullptr ? at.outside : p.own.data() + at.at, at.size);
  }
  EXPECT_EQ(joined, tpl.render(v));
  // Of the five blocks of 64 KiB, all but the third hold markup.
  EXPECT_EQ(referenced, 64u * 1024);
  EXPECT_LT(p.own.size(), log.size());
}

// Texts the values own are copied into the pieces, so the pieces stay whole after the values,
// and the texts in them, are gone; only a viewed text is referenced where it lies.
TEST(CompiledTemplate, PiecesOutliveTheValuesThatOwnedTheirTexts) {
  template_schema schema;
  const text_slot owned = schema.text("owned");
  const text_slot viewed = schema.text("viewed");
  const compiled_template tpl("<p>{{owned}}</p>{{viewed}}", schema);
  const std::string long_owned(4096, 'o');
  const std::string long_viewed(4096, 'v');
  compiled_template::pieces p;
  {
    template_values v = tpl.values();
    v.set(owned, long_owned);  // a copy, freed with `v`
    v.set_view(viewed, long_viewed);
    p = tpl.render_pieces(v, 1024);
  }
  std::string joined;
  std::size_t referenced = 0;
  for (const compiled_template::piece& at : p.list) {
    if (at.outside != nullptr) referenced += at.size;
    joined.append(at.outside != nullptr ? at.outside : p.own.data() + at.at, at.size);
  }
  EXPECT_EQ(joined, "<p>" + long_owned + "</p>" + long_viewed);
  EXPECT_EQ(referenced, long_viewed.size());
}

// Every slot left without a value is named, an item's with its list and place; a slot given an
// empty text, a false flag or an empty list counts as set.
TEST(TemplateValues, NamesEverySlotLeftUnset) {
  template_schema schema;
  const text_slot title = schema.text("title");
  const flag_slot on = schema.flag("on");
  const list_slot rows = schema.list("rows");
  const text_slot cell = schema.text("cell", rows.items);
  const flag_slot odd = schema.flag("odd", rows.items);
  const list_slot notes = schema.list("notes");
  const compiled_template tpl(
      "{{title}}{{#on}}{{/on}}{{#rows}}{{cell}}{{#odd}}{{/odd}}{{/rows}}{{#notes}}{{/notes}}",
      schema);

  template_values v = tpl.values();
  EXPECT_EQ(v.unset_names(), (std::vector<std::string>{"title", "on", "rows", "notes"}));

  v.set(title, "");
  v.set(on, false);
  v.add(rows).set(cell, "a");
  template_values& second = v.add(rows);
  second.set(odd, true);
  EXPECT_EQ(v.unset_names(), (std::vector<std::string>{"rows[0].odd", "rows[1].cell", "notes"}));

  v.reserve(notes, 0);
  second.set_view(cell, "b");
  EXPECT_EQ(v.unset_names(), (std::vector<std::string>{"rows[0].odd"}));
}

// Escaping finds each of the five wherever it stands in a text, at either edge of a block of
// 16 or 32 bytes, after Cyrillic or ASCII, alone or beside another; whole and in pieces alike.
TEST(CompiledTemplate, EscapesAMarkupCharacterAtEveryPlaceOfABlock) {
  for (const std::string& background :
       {std::string(70, 'a'), std::string("Благодать спасла меня, я был потерян, но найден")}) {
    for (std::size_t at = 0; at < background.size(); ++at) {
      for (const char* markup : {"&", "<", ">", "\"", "'", "&<", "'\""}) {
        std::string text = background;
        text.replace(at, std::strlen(markup), markup);
        SCOPED_TRACE(text);
        const our_render ours("[{{t}}]", {{"t", text.c_str()}});
        EXPECT_EQ(ours.output(), "[" + test::html_escape(text) + "]");
        EXPECT_EQ(ours.pieces_output(), ours.output()) << "rendered in pieces";
        EXPECT_EQ(ours.literal_pieces_output(), ours.output()) << "in pieces, literals too";
      }
    }
  }
}

// ---- Faults in a template: each throws at compile time, saying what and where.

TEST(CompiledTemplate, RejectsWhatItDoesNotSupport) {
  struct error_case {
    const char* source;
    const char* message;
  };
  const error_case cases[] = {
      {"{{nope}}", "template line 1: unknown name \"nope\""},
      {"a\nb\n  {{nope}}", "template line 3: unknown name"},
      {"{{x}}", "unknown name \"x\""},              // an item's name outside its list
      {"{{^l}}{{x}}{{/l}}", "unknown name \"x\""},  // an empty list has no item in view
      {"a\n{{#on}}x", "template line 2: {{#on}} is not closed"},
      {"{{#l}}{{^on}}{{/on}}", "{{#l}} is not closed"},
      {"{{/on}}", "{{/on}} closes no open section"},
      {"{{#on}}\n{{#l}}{{/on}}{{/l}}",
       "template line 2: {{/on}} does not close {{#l}}, opened on line 2"},
      {"{{{v}}}", "triple braces are not supported"},
      {"{{&v}}", "unsupported tag {{&v}}"},
      {"{{! a note }}", "unsupported tag"},
      {"{{>part}}", "unsupported tag"},
      {"{{=<% %>=}}", "unsupported tag"},
      {"{{ v }}", "unsupported tag {{ v }}"},
      {"{{}}", "unsupported tag {{}}"},
      {"{{#}}{{/}}", "unsupported tag {{#}}"},
      {"{{a.b}}", "unsupported tag"},
      {"{{.}}", "unsupported tag"},
      {"x {{v", "a tag opened here is not closed"},
      {"{{#v}}x{{/v}}", "{{#v}} opens a section on a text"},
      {"{{^v}}x{{/v}}", "{{^v}} opens a section on a text"},
      {"{{on}}", "{{on}} inserts a flag"},
      {"{{l}}", "{{l}} inserts a list"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.source);
    template_schema names;
    names.text("v");
    names.flag("on");
    names.text("x", names.list("l").items);
    try {
      compiled_template tpl(c.source, names);
      ADD_FAILURE() << "compiled";
    } catch (const std::logic_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(TemplateSchema, RejectsANameDeclaredTwiceInOneScopeAndANonName) {
  template_schema names;
  const list_slot l = names.list("l");
  names.text("x");
  EXPECT_NO_THROW(names.text("x", l.items));
  EXPECT_THROW(names.text("x"), std::logic_error);
  EXPECT_THROW(names.flag("l"), std::logic_error);
  EXPECT_THROW(names.text("a b"), std::logic_error);
}

// Texts made for one render, as a loop over the files makes them: the values keep their own, so
// neither a temporary nor a container of the caller's that grows (moving the short texts it
// holds) as items are added can leave the render reading freed memory.
TEST(TemplateValues, OwnTheTextsTheyAreGiven) {
  template_schema names;
  const list_slot items = names.list("items");
  const text_slot label = names.text("label", items.items);
  const text_slot link = names.text("link", items.items);
  const compiled_template tpl("{{#items}}[{{label}} {{link}}]{{/items}}", names);
  template_values top = tpl.values();
  std::vector<std::string> texts;  // no reserve: each emplace_back may move what it holds
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    template_values& item = top.add(items);
    item.set(label, texts.emplace_back("n" + std::to_string(i)));
    item.set(link, "/l/" + std::to_string(i));
    expected += "[n" + std::to_string(i) + " /l/" + std::to_string(i) + "]";
  }
  EXPECT_EQ(tpl.render(top), expected);
}

// A render reserves what the last one wrote: outputs larger and smaller than the one before,
// with texts that fill the values' first blocks and pass them, and one larger than any block,
// come out whole, from one thread after another and from several at once.
TEST(CompiledTemplate, RendersOutputsLargerAndSmallerThanTheLastWhole) {
  template_schema names;
  const text_slot title = names.text("title");
  const list_slot items = names.list("items");
  const text_slot label = names.text("label", items.items);
  const compiled_template tpl("<h1>{{title}}</h1>\n{{#items}}\n<li>{{label}}</li>\n{{/items}}\n",
                              names);
  const auto render = [&](std::size_t count, std::size_t label_size) {
    template_values top = tpl.values();
    std::string expected = "<h1>" + std::string(label_size, 't') + "&amp;</h1>\n";
    top.set(title, std::string(label_size, 't') + "&");
    for (std::size_t i = 0; i < count; ++i) {
      const std::string text = std::to_string(i) + std::string(label_size, 'x') + "<";
      top.add(items).set(label, text);
      expected += "<li>" + std::to_string(i) + std::string(label_size, 'x') + "&lt;</li>\n";
    }
    if (count == 0) expected += "\n";  // a skipped section keeps the line end after its close
    return std::pair{tpl.render(top), expected};
  };
  const struct {
    std::size_t count, label_size;
  } sizes[] = {{1, 3}, {500, 20}, {2, 1}, {3, 200000}, {0, 0}, {2000, 40}, {10, 5000}};
  for (const auto& z : sizes) {
    const auto [got, expected] = render(z.count, z.label_size);
    EXPECT_EQ(got, expected) << z.count << " items of " << z.label_size;
  }
  std::vector<std::string> wrong(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const auto& z = sizes[(t + static_cast<std::size_t>(i)) % std::size(sizes)];
        if (auto [got, expected] = render(z.count, z.label_size); got != expected)
          wrong[t] = std::to_string(z.count) + " items of " + std::to_string(z.label_size);
      }
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& w : wrong) EXPECT_EQ(w, "");
}

TEST(TemplateValues, RejectASlotOfAnotherScopeAndValuesOfAnotherTemplate) {
  template_schema names;
  const text_slot v = names.text("v");
  const list_slot l = names.list("l");
  const text_slot x = names.text("x", l.items);
  const compiled_template tpl("{{v}}{{#l}}{{x}}{{/l}}", names);
  template_values top = tpl.values();
  EXPECT_THROW(top.set(x, "item"), std::logic_error);
  EXPECT_THROW(top.add(l).set(v, "top"), std::logic_error);

  const compiled_template other("{{v}}", names);
  EXPECT_THROW((void)other.render(top), std::logic_error);
}

// ---- The real page, rendered by render_page and by kainjow from the same context.

#if VF_HAVE_KAINJOW
std::string kainjow_page(const page_context& ctx, const std::vector<std::string>& messages) {
  const mu::data d = test::kainjow_page_data(ctx, messages, ctx.log);
  mu::mustache tpl{std::string(page_template)};
  std::string html = tpl.render(d);
  if (!tpl.is_valid()) throw std::runtime_error("kainjow: " + tpl.error_message());
  return html;
}
#endif

struct page_case {
  const char* what;
  page_context ctx;
  std::vector<std::string> flashes;
};

std::vector<page_case> page_cases() {
  const settings s = make_settings("/nonexistent/base dir");
  std::vector<page_case> cases;

  page_case start{"the start page", {}, {}};
  start.ctx.routes = route_table();
  start.ctx.title = s.APP_TITLE;
  start.ctx.form = default_form(s.OUTPUT_DIR.string());
  start.ctx.log = "Готово к работе.";
  start.ctx.support = support_from(s);
  cases.push_back(start);

  page_case full{"everything shown, with characters to escape",
                 start.ctx,
                 {"<em>one</em> & 'two'", "\"three\""}};
  full.ctx.title = "A <b>&</b> \"B\"";
  full.ctx.form.query = "\"Песня\" & <b>'x'</b>";
  full.ctx.form.artist = "O'Neil";
  full.ctx.form.selection_mode = "manual";
  full.ctx.form.emit_placeholder_prop = true;
  full.ctx.log = "<script>alert(1)</script>\n  line 2\r\n\tline 3 & more\n";
  full.ctx.files = {{"a&b <c>.pro", "1.5", "2026-01-02 09:07"},
                    {"песня.pro", "0.0", "2026-01-01 10:00"},
                    {"x'y\".json", "12.3", "2025-12-31 23:59"}};
  full.ctx.support =
      support_values{true, "t<", "<i>text</i>", "label&", "https://x.example/?a=1&b=\"2\"", "n&"};
  cases.push_back(full);

  page_case bare{"log hidden, every box unticked, no support", start.ctx, {}};
  bare.ctx.form.show_log = false;
  bare.ctx.form.open_output = false;
  bare.ctx.form.open_in_propresenter = false;
  bare.ctx.form.selection_mode = "";
  bare.ctx.log = "not shown";
  bare.ctx.files = {{"only.pro", "2.0", "2026-01-02 10:00"}};
  bare.ctx.support.reset();
  cases.push_back(bare);

  page_case off{"support turned off, with a note but no link", start.ctx, {"single"}};
  off.ctx.support = support_values{false, "t", "x", "l", "", "note"};
  cases.push_back(off);

  page_case note{"support with a note and no link", start.ctx, {}};
  note.ctx.support = support_values{true, "t", "x", "l", "", "note"};
  cases.push_back(note);
  return cases;
}

#if VF_HAVE_KAINJOW
TEST(PageTemplate, RendersExactlyAsKainjowDid) {
  for (const page_case& c : page_cases()) {
    SCOPED_TRACE(c.what);
    flash_queue flashes("key");
    for (const std::string& m : c.flashes) push_flash(flashes, m);
    const std::string ours = render_page(c.ctx, flashes);
    EXPECT_EQ(ours, kainjow_page(c.ctx, c.flashes));
    EXPECT_TRUE(flashes.pending().empty());
  }
}
#endif

TEST(PageTemplate, RendersTheSameFromManyThreadsAtOnce) {
  const page_case c = page_cases()[1];
  const auto render = [&] {
    flash_queue flashes("key");
    for (const std::string& m : c.flashes) push_flash(flashes, m);
    return render_page(c.ctx, flashes);
  };
  const std::string expected = render();
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::string& out : got)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (std::string page = render(); page != expected) out = std::move(page);
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& out : got) EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace vf
