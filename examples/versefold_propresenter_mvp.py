#!/usr/bin/env python3
"""Demo converter for Versefold Web.

It accepts the real converter's command line, prints a few progress lines and writes a small
plain-text placeholder named after the song title into --output-dir. It finds no song, makes
no ProPresenter presentation and opens nothing. Put the real converter in place of this file,
under the same name, beside the program; the first line that the demo prints names that place.
Everything it prints or writes is in Russian, as the page is.
"""

import argparse
import os
import re
import sys


VALUE_OPTIONS = ("--artist", "--presentation-title", "--output-dir", "--lines-per-slide",
                 "--max-line-length", "--propresenter-app")


def parse_args(argv):
    """Reads the command line: the title first, then the options. A title or an option value
    that begins with "-" is still read as text, not as an option."""
    p = argparse.ArgumentParser(description="Демонстрационный конвертер Versefold (пишет только заглушку)")
    p.add_argument("title", help="название песни")
    p.add_argument("--artist")
    p.add_argument("--presentation-title")
    p.add_argument("--manual-song-selection", action="store_true")
    p.add_argument("--output-dir")
    p.add_argument("--lines-per-slide", default="2")
    p.add_argument("--max-line-length", default="30")
    p.add_argument("--open-output", action="store_true")
    p.add_argument("--open-in-propresenter", action="store_true")
    p.add_argument("--propresenter-app")
    p.add_argument("--emit-placeholder-prop", action="store_true")
    if not argv:
        return p.parse_args(argv)  # reports the missing title and exits
    options = []
    rest = iter(argv[1:])
    for arg in rest:
        if arg in VALUE_OPTIONS:
            arg = arg + "=" + next(rest, "")
        options.append(arg)
    return p.parse_args(options + ["--", argv[0]])


def safe_file_name(text):
    """A file name made from `text`: path separators, control characters and characters that
    some file systems refuse become "_"; leading dots are dropped; at most 100 characters."""
    name = re.sub(r'[\x00-\x1f\x7f/\\:*?"<>|]', "_", text).strip().lstrip(".-")
    return name[:100] or "song"


def main(argv):
    args = parse_args(argv)
    here = os.path.realpath(__file__)
    print("ДЕМО: это демонстрационный конвертер, а не настоящий Versefold. "
          f"Настоящий конвертер положите на место этого файла, под тем же именем: {here}")
    print(f"Песня: {args.title}" + (f" — {args.artist}" if args.artist else ""))
    print(f"Строк на слайд: {args.lines_per_slide}, макс. длина строки: {args.max_line_length}")
    print("демо: песня не ищется, презентация не создаётся", file=sys.stderr)

    out_dir = args.output_dir or os.getcwd()
    os.makedirs(out_dir, exist_ok=True)
    name = safe_file_name(args.presentation_title or args.title) + ".demo.txt"
    path = os.path.join(out_dir, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("Заглушка демонстрационного конвертера Versefold\n")
        f.write(f"Песня: {args.title}\n")
        if args.artist:
            f.write(f"Исполнитель: {args.artist}\n")
        f.write("Настоящий конвертер пишет сюда презентацию ProPresenter.\n")
    print(f"Записан файл-заглушка: {path}")

    if args.open_output or args.open_in_propresenter:
        print("демо: открытие пропущено, демо ничего не открывает", file=sys.stderr)
    print("Готово (демо).")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
