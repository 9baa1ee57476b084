"""10. The UTF-8 check and the escape's scan against the scans they replaced.
"""

import os
import shutil
import subprocess
import tempfile

from harness import BENCH, Row, kv
from rows.large_output import LARGE_CONVERTERS


def m10_text_scan(ctx):
    """The UTF-8 check and the escape's scan on the large run's output, each against the one it
    replaced, in the same run (bench/text_scan)."""
    exe = os.path.join(os.path.dirname(ctx.program), "bench", "text_scan")
    if not os.path.exists(exe):
        ctx.rows.append(Row("10. UTF-8 check and escape scan", "n/a (text_scan not built)", "", "", "(reported)", ""))
        return
    # The large run's standard output, made again here (3. keeps none of it).
    made = tempfile.mkdtemp(prefix="scan-", dir=ctx.work)
    files = []
    for label, converter in LARGE_CONVERTERS:
        path = os.path.join(made, converter)
        with open(path, "wb") as o:
            subprocess.run([ctx.tools.interpreter, os.path.join(BENCH, "converters", converter)], stdout=o,
                           stderr=subprocess.DEVNULL, check=True, timeout=120)
        files.append((label, path))
    rounds = max(7, ctx.rounds)
    lines = ctx.tools.run([exe, str(rounds)] + [f for _, f in files], timeout=600).strip().splitlines()
    for (label, _), line in zip(files, lines):
        v = kv(line)
        mb = v["bytes"] / 1e6
        for key, what, before in (("utf8", "UTF-8 check", "utf8proc per character (before)"),
                                  ("markup", "the escape's search for `& < > \" '`",
                                   "byte by byte after a 32-byte test (before)")):
            new, old = v[f"{key}_new_ms"], v[f"{key}_old_ms"]
            ctx.rows.append(Row(f"10. {what}, {mb:.0f} MB of {label}: ms",
                                f"{new:.1f} ({v[f'{key}_new_min_ms']:.1f}–{v[f'{key}_new_max_ms']:.1f}), "
                                f"{mb / new:.2f} GB/s",
                                f"{before} {old:.1f} ({v[f'{key}_old_min_ms']:.1f}–{v[f'{key}_old_max_ms']:.1f})",
                                f"{new / old:.2f}", "(reported)", ""))
        ctx.detail(f"10. {label}: {line}")
        if int(v.get("agree", 0)) != 1:
            ctx.notes.append(f"10. {label}: the old and the new scans DISAGREED on these bytes.")
    ctx.notes.append(f"10. text_scan reads the large run's standard output into memory and times each scan "
                     f"{rounds} times against the one it replaced, in turn, the first alternating; medians with "
                     f"the range. Ratios are new ÷ old.")
    shutil.rmtree(made, ignore_errors=True)
