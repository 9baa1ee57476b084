# Joins the style sheet and the script into the page template and writes it as a C++ source.
# Also writes SLOTS, the header that declares each name the template uses with the slot a render
# fills: a name inserted with {{name}} is a text, a section's name a flag, unless LISTS names it
# (then a list); a name used only inside a list's body belongs to the list's items.
cmake_minimum_required(VERSION 3.25)  # IN_LIST, in a script run with -P
string(REPLACE "," ";" LISTS "${LISTS}")
file(READ "${TEMPLATE}" page)
file(READ "${STYLE}" style)
file(READ "${SCRIPT}" script)

# ---- The slots, from the tags of the template alone (the style sheet and script hold none).
string(REGEX MATCHALL "{{[#^/]?[A-Za-z0-9_]+}}" tags "${page}")
set(open "")         # the sections open at a tag, innermost last
set(names "")        # every name, in the order first met
foreach(tag IN LISTS tags)
  string(REGEX REPLACE "^{{([#^/]?)([A-Za-z0-9_]+)}}$" "\\1" sigil "${tag}")
  string(REGEX REPLACE "^{{([#^/]?)([A-Za-z0-9_]+)}}$" "\\2" name "${tag}")
  if(sigil STREQUAL "/")
    list(POP_BACK open closed)
    if(NOT closed STREQUAL name)
      message(FATAL_ERROR "page template: {{/${name}}} does not close {{#${closed}}}")
    endif()
    continue()
  endif()
  # The innermost list open here is the scope the name is used in; none: the top scope.
  set(scope "")
  foreach(section IN LISTS open)
    if(section IN_LIST LISTS)
      set(scope "${section}")
    endif()
  endforeach()
  if(name STREQUAL "names")
    message(FATAL_ERROR "page template: \"names\" is the schema's own member; name it otherwise")
  endif()
  if(sigil STREQUAL "")
    set(kind text)
  elseif(name IN_LIST LISTS)
    set(kind list)
  else()
    set(kind flag)
  endif()
  if(DEFINED kind_${name} AND NOT kind_${name} STREQUAL kind)
    message(FATAL_ERROR "page template: \"${name}\" is used as a ${kind_${name}} and as a ${kind}")
  endif()
  set(kind_${name} ${kind})
  if(NOT name IN_LIST names)
    list(APPEND names "${name}")
    set(scope_${name} "${scope}")
  elseif(scope STREQUAL "")
    set(scope_${name} "")  # used in the top scope too: declared there, and seen in every list
  endif()
  if(NOT sigil STREQUAL "")
    list(APPEND open "${name}")
  endif()
endforeach()
if(open)
  message(FATAL_ERROR "page template: {{#${open}}} is not closed")
endif()
foreach(list_name IN LISTS LISTS)
  if(NOT kind_${list_name} STREQUAL "list")
    message(FATAL_ERROR "page template: the list \"${list_name}\" is not a section of the page")
  endif()
endforeach()

# A list before the names of its items, since each item name is declared in the list's scope.
set(members "")
set(declared "")
foreach(pass RANGE 8)
  foreach(name IN LISTS names)
    if(name IN_LIST declared)
      continue()
    endif()
    set(scope "${scope_${name}}")
    if(scope STREQUAL "")
      set(in "")
    elseif(scope IN_LIST declared)
      set(in ", ${scope}.items")
    else()
      continue()
    endif()
    string(APPEND members "  ${kind_${name}}_slot ${name} = names.${kind_${name}}(\"${name}\"${in});\n")
    list(APPEND declared "${name}")
  endforeach()
endforeach()

file(WRITE "${SLOTS}.tmp" "// Generated from src/web/page.mustache by cmake/embed_page.cmake.
#pragma once

#include \"web/template_engine.hpp\"

namespace vf {

// The names the page template uses, each with the slot a render fills.
struct page_slots {
  template_schema names;
${members}};

}  // namespace vf
")
file(COPY_FILE "${SLOTS}.tmp" "${SLOTS}" ONLY_IF_DIFFERENT)

# ---- The template with its style sheet and script.
string(REPLACE "@PAGE_STYLE@" "${style}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${script}" page "${page}")
string(FIND "${page}" ")VFPAGE\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "page template contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from src/web/page.mustache, page.css and page.js.\n#include \"web/page_template.hpp\"\n\nnamespace vf {\nconst std::string_view page_template = R\"VFPAGE(${page})VFPAGE\";\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
